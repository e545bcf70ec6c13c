#include "app/TToolWindowPlacer.h"

#include "app/uToolWindows.h"

#include <QEvent>
#include <QWidget>

TToolWindowPlacer::TToolWindowPlacer(QWidget* window, const QWidget* owner)
    : QObject(window), FWindow(window), FOwner(owner) {
    window->installEventFilter(this);
}

// The first Show comes before the window is mapped, so the window manager
// takes the place asked for. Once placed, the window stays where the user
// puts it, also when it is closed and opened again.
bool TToolWindowPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWindow && event->type() == QEvent::Show && !FPlaced && FOwner->isVisible()) {
        FPlaced = true;
        PlaceToolWindow(FWindow, FOwner);
    }
    return QObject::eventFilter(watched, event);
}
