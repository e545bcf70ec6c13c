#include "app/uToolWindows.h"

#include "app/TToolWindowPlacer.h"
#include "app/uFonts.h"

#include <QAction>
#include <QKeySequence>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int kGap = 8; // between the two frames

// How far a window's frame reaches beyond its client area, once the window
// manager has framed it.
QMargins Borders(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

// The size a window will have when shown: a window never resized takes its
// size hint as it is shown.
QSize ClientSize(const QWidget* window) {
    if (window->isVisible() || window->testAttribute(Qt::WA_Resized))
        return window->size();
    return window->sizeHint().expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
}

int Clamp(int value, int low, int high) {
    return std::clamp(value, low, std::max(low, high));
}

} // namespace

QPoint ToolWindowPosition(const QRect& ownerFrame, const QSize& frameSize, const QRect& room) {
    QPoint at(ownerFrame.right() + 1 + kGap, ownerFrame.top());
    if (at.x() + frameSize.width() > room.right() + 1) {
        at.setX(ownerFrame.left() - kGap - frameSize.width());
        if (at.x() < room.left()) // no room on either side
            at = ownerFrame.topLeft() + QPoint((ownerFrame.width() - frameSize.width()) / 2,
                                               (ownerFrame.height() - frameSize.height()) / 2);
    }
    // The top left last: a window taller or wider than the room keeps its
    // title bar on the screen.
    return QPoint(Clamp(at.x(), room.left(), room.right() + 1 - frameSize.width()),
                  Clamp(at.y(), room.top(), room.bottom() + 1 - frameSize.height()));
}

void PlaceToolWindow(QWidget* window, const QWidget* owner) {
    const QRect ownerFrame = owner->frameGeometry();
    const QScreen* screen = owner->screen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : ownerFrame;
    const QMargins own = Borders(window);
    const QMargins borders = own.isNull() && !window->isVisible() ? Borders(owner) : own;
    const QSize frameSize = ClientSize(window).grownBy(borders);
    // A window's position is that of its frame, title bar included.
    window->move(ToolWindowPosition(ownerFrame, frameSize, room));
}

void AddCloseShortcuts(QWidget* window) {
    auto* close = new QAction(window);
    close->setObjectName(QStringLiteral("ActCloseWindow"));
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
}

void SetUpToolWindow(QWidget* window) {
    ApplyToolWindowFont(window);
    AddCloseShortcuts(window);
    if (const QWidget* parent = window->parentWidget())
        new TToolWindowPlacer(window, parent->window());
}
