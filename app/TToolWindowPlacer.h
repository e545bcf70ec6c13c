// Places a tool window beside its owner when it is first shown: the window
// manager would put it anywhere, often at the screen's corner.
#pragma once

#include <QObject>

class QWidget;

class TToolWindowPlacer : public QObject {
    Q_OBJECT

public:
    // Watches window (and belongs to it); owner is the window it goes beside.
    TToolWindowPlacer(QWidget* window, const QWidget* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FWindow;
    const QWidget* FOwner;
    bool FPlaced = false;
};
