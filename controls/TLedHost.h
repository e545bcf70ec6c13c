// TLedHost: paints LEDs on their parent's surface, all of them in one pass of
// the parent's own paint event, as a control without a window of its own is
// painted by the window it sits on. A grid of 256 LEDs then costs one paint
// event and one painter, not 256 of each; the LEDs stay widgets of their own
// for their geometry, mouse events and tooltips, and lie beneath the parent's
// other child widgets.
#pragma once

#include <QObject>

class QEvent;
class QRegion;
class QWidget;

class TLedHost : public QObject {
    Q_OBJECT

public:
    // The host of the user-interface thread, made on first use and owned by
    // the application object.
    static TLedHost& Instance();

    // Has `parent` paint its LED children from now on.
    void Attach(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TLedHost(QObject* owner);
    static void PaintLeds(QWidget* parent, const QRegion& region);
};
