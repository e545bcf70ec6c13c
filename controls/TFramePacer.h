// TFramePacer: holds back the repaints that small controls ask for and issues
// them at most once per display frame. A control that changes a thousand times
// between two frames is painted once, in its last state; a change after a quiet
// spell is painted at the next turn of the event loop.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <vector>

class TFramePacer : public QObject {
    Q_OBJECT

public:
    // The pacer of the user-interface thread, made on first use and owned by
    // the application object.
    static TFramePacer& Instance();

    // Asks for the area of `widget` to be repainted at the next frame. Nothing
    // is asked for a hidden widget: it is painted in full when shown.
    void Schedule(QWidget* widget);
    // Issues the repaints asked for so far at once, as the frame would.
    void Flush();

    // Whether repaints are waiting for the next frame.
    bool Pending() const { return !FSurfaces.empty(); }
    // How many frames issued repaints so far.
    int FrameCount() const { return FFrameCount; }
    // The time between two frames on `widget`'s screen (or the primary one).
    static std::chrono::nanoseconds FramePeriod(const QWidget* widget);

private:
    explicit TFramePacer(QObject* parent);

    // A widget that others paint on (their parent), and the areas asked for,
    // in its coordinates: a few rectangles, or beyond that their bounding one.
    struct Surface {
        QPointer<QWidget> widget;
        QRect bounds;
        std::vector<QRect> areas;
        bool overflowed = false;
    };
    Surface& SurfaceOf(QWidget* widget);
    void Frame();

    std::vector<Surface> FSurfaces;
    QTimer FTimer;
    QElapsedTimer FSinceFrame; // since the start of the last frame
    int FFrameCount = 0;
};
