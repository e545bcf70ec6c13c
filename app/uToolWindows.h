// The windows around the main window (the journal, the test, the device
// properties, the demo's control window): in front of the main window,
// placed beside it, in its face, closed from the keyboard.
#pragma once

class QPoint;
class QRect;
class QSize;
class QWidget;

// Where a window whose frame is frameSize goes next to ownerFrame: on its
// right, else on its left, top edges level; else centred on it. Kept inside
// room as far as it fits there, title bar first.
QPoint ToolWindowPosition(const QRect& ownerFrame, const QSize& frameSize, const QRect& room);

// Moves window there for owner as it stands now, on owner's screen. Before
// window is first mapped its borders are not known yet: owner's are taken.
void PlaceToolWindow(QWidget* window, const QWidget* owner);

// Échap and Ctrl+W close the window, wherever its focus is.
void AddCloseShortcuts(QWidget* window);

// Everything a tool window of the main window needs, called once from its
// constructor: the main window's face, Échap and Ctrl+W, and its place
// beside its parent's window when it is first shown (then it stays where the
// user puts it). Its parent makes it transient for the main window, so that
// it never falls behind it.
void SetUpToolWindow(QWidget* window);
