// ToxLed: one LED, a filled square in an "on" or "off" colour on a background
// with an optional border. It shows an off-screen image of its own size, taken
// from two cached looks (lit and dark) that are drawn again only when a colour,
// the border, the margin or the size changes. On a parent it has no paint
// event of its own: the parent paints it (TLedHost), as a control without a
// window is painted by the window it sits on. Its repaints go through the frame
// pacer: a grid of LEDs that flips at every input report is painted at most
// once per display frame, in its last state.
#pragma once

#include "controls/TColor.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>

class QPainter;

enum TBorderType : std::uint8_t { btNone = 0, btRaised = 1, btLowered = 2, btSingle = 3 };

class ToxLed : public QWidget {
    Q_OBJECT

public:
    explicit ToxLed(QWidget* anOwner = nullptr);
    ~ToxLed() override;

    // Moves and sizes the control and replaces its image by a blank one of the
    // new size, also when only the position changes. Does not paint.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    // Redraws the image (from the cached looks, when it is next used) and has
    // it copied onto the screen at the next display frame.
    void Paint();

    TColor BGColor() const { return FBGColor; }
    void SetBGColor(TColor value);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor value);
    TColor LedOnColor() const { return FLedOnColor; }
    void SetLedOnColor(TColor value);
    TColor LedOffColor() const { return FLedOffColor; }
    void SetLedOffColor(TColor value);
    TBorderType Border() const { return FBorder; }
    void SetBorder(TBorderType value);
    int BorderMargin() const { return FBorderMargin; }
    void SetBorderMargin(int value);
    bool LedOn() const { return FLedOn; }
    void SetLedOn(bool value);

    int Tag() const { return FTag; }
    void SetTag(int value) { FTag = value; }
    // The tooltip; a carriage return in it starts a new line.
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& value) { setToolTip(value); }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool value) { FShowHint = value; }

    // Copies the image onto the parent's surface at the control's place, with
    // a painter of the parent's paint event: the parent paints its LEDs.
    void PaintOnParent(QPainter& painter);

    // The off-screen image, always of the control's current size.
    const QImage& Buffer();
    // How many redraws were asked for (Paint, and each property change):
    // shows that an unchanged property value causes none. The copies onto the
    // screen are fewer: at most one per display frame.
    int PaintCount() const { return FPaintCount; }
    // How many times the image was copied onto the screen (or onto an image of
    // the parent or of the control, when one is rendered).
    int ScreenPaintCount() const { return FScreenPaintCount; }
    // How many times the lit and dark looks were drawn.
    int LookBuildCount() const { return FLookBuildCount; }

signals:
    void Click();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool Hosted() const;
    void FollowParent();
    void RepaintParent(const QRect& before);
    const QImage& ImageToCopy();
    void DrawLook(QImage& image, bool lit) const;
    void BuildLooks();
    void PaintBuffer();
    void RecreateBuffer();
    void FollowBounds();
    // Stores a changed value and repaints; `looks` when the value is part of
    // the lit and dark looks (all but LedOn).
    template <typename T> void Store(T& field, T value, bool looks);

    QImage FBmpBuffer;
    TColor FBGColor = clSilver;
    TColor FBorderColor = clBlack;
    TColor FLedOnColor = clLime;
    TColor FLedOffColor = clGreen;
    TBorderType FBorder = btRaised;
    int FBorderMargin = 3;
    bool FLedOn = false;

    int FTag = 0;
    bool FShowHint = false;
    QRect FBufferBounds;        // the bounds the image was made for
    bool FBufferDrawn = false;  // else blank since the last bounds change
    bool FPaintPending = false; // Paint was asked for; the image follows when used
    bool FInSetBounds = false;
    int FPaintCount = 0;
    int FScreenPaintCount = 0;

    // The dark and the lit look, of the size they were drawn for.
    QImage FLooks[2];
    bool FLooksStale = true;
    int FLookBuildCount = 0;
};
