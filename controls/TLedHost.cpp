#include "controls/TLedHost.h"

#include "controls/oxLed.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <optional>

TLedHost& TLedHost::Instance() {
    static QPointer<TLedHost> host;
    if (!host)
        host = new TLedHost(QCoreApplication::instance());
    return *host;
}

TLedHost::TLedHost(QObject* owner) : QObject(owner) {}

void TLedHost::Attach(QWidget* parent) {
    parent->installEventFilter(this); // once: installing again only moves it first
}

bool TLedHost::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    // The parent paints itself first: the LEDs lie on it.
    watched->event(event);
    PaintLeds(static_cast<QWidget*>(watched), static_cast<QPaintEvent*>(event)->region());
    return true;
}

void TLedHost::PaintLeds(QWidget* parent, const QRegion& region) {
    const QRect bounds = region.boundingRect();
    std::optional<QPainter> painter;
    // In stacking order, the way the parent's child widgets would be painted.
    for (QObject* child : parent->children()) {
        auto* led = qobject_cast<ToxLed*>(child);
        if (led == nullptr || led->isHidden() || !led->geometry().intersects(bounds))
            continue;
        if (!painter)
            painter.emplace(parent); // clipped to the region being painted
        led->PaintOnParent(*painter);
    }
}
