#include "controls/TFramePacer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Beyond this many areas on one surface, their bounding rectangle is cheaper
// to repaint than a region made of them.
constexpr std::size_t kMaxAreas = 8;

} // namespace

TFramePacer& TFramePacer::Instance() {
    static QPointer<TFramePacer> pacer;
    if (!pacer)
        pacer = new TFramePacer(QCoreApplication::instance());
    return *pacer;
}

TFramePacer::TFramePacer(QObject* parent) : QObject(parent) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TFramePacer::Frame);
}

std::chrono::nanoseconds TFramePacer::FramePeriod(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
    qreal hertz = screen != nullptr ? screen->refreshRate() : 0;
    if (!(hertz >= 20 && hertz <= 1000))
        hertz = 60; // unknown, or not a display's rate
    return std::chrono::nanoseconds(std::llround(1e9 / hertz));
}

TFramePacer::Surface& TFramePacer::SurfaceOf(QWidget* widget) {
    // Nearly always one surface: the panel that holds the LEDs.
    for (auto it = FSurfaces.rbegin(); it != FSurfaces.rend(); ++it)
        if (it->widget == widget)
            return *it;
    FSurfaces.push_back(Surface{widget, {}, {}, false});
    return FSurfaces.back();
}

void TFramePacer::Schedule(QWidget* widget) {
    if (widget == nullptr || !widget->isVisible())
        return;
    QWidget* parent = widget->parentWidget();
    Surface& surface = SurfaceOf(parent != nullptr ? parent : widget);
    const QRect area = parent != nullptr ? widget->geometry() : widget->rect();
    surface.bounds |= area;
    if (surface.areas.size() < kMaxAreas)
        surface.areas.push_back(area);
    else
        surface.overflowed = true;
    if (FTimer.isActive())
        return;
    // The first frame after a quiet spell comes at the next turn of the loop,
    // so that every change made before it returns is painted together.
    using namespace std::chrono;
    const nanoseconds period = FramePeriod(widget);
    const nanoseconds since =
        FSinceFrame.isValid() ? nanoseconds(FSinceFrame.nsecsElapsed()) : period;
    const nanoseconds wait = std::max(period - since, nanoseconds(0));
    FTimer.start(ceil<milliseconds>(wait));
}

void TFramePacer::Flush() {
    Frame();
}

void TFramePacer::Frame() {
    FTimer.stop();
    if (FSurfaces.empty())
        return;
    FSinceFrame.start();
    ++FFrameCount;
    std::vector<Surface> surfaces;
    surfaces.swap(FSurfaces);
    for (const Surface& surface : surfaces) {
        if (!surface.widget)
            continue; // destroyed since
        if (surface.overflowed) {
            surface.widget->update(surface.bounds);
        } else {
            for (const QRect& area : surface.areas)
                surface.widget->update(area);
        }
    }
}
