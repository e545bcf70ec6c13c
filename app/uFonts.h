// The faces of the design: Tahoma (main window, command buttons) and MS Sans
// Serif (the about box's thanks line). Debian has neither; its fonts-wine
// package has free faces made to the same metrics under the same names, in a
// folder that fontconfig does not search. They are loaded for this program
// only, so that other programs keep their own choice of fonts.
#pragma once

#include <QFont>
#include <QStringList>

class QWidget;

// Loads the metric-compatible faces that are installed and maps the design's
// names to the nearest free faces where they are not, so text keeps about
// the width it was laid out for; the hints take the main window's face.
// Safe to call more than once; needs the application object.
void InstallDesignFonts();

// The main window's face, Tahoma 8 pt: the tool windows, the menu bar and
// the hints use it too, so that the program reads as one.
QFont DesignFont();
// The fixed-pitch face of the output report's dump, Courier New 8 pt (a
// monospaced face where it is missing): columns of bytes and descriptors.
QFont DesignFixedFont();
// Gives a tool window and its controls the main window's face. A window does
// not take its parent's font, so each tool window asks for it.
void ApplyToolWindowFont(QWidget* window);

// The font files that InstallDesignFonts() found and loaded (tests, support).
QStringList LoadedDesignFontFiles();
