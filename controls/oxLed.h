// ToxLed: one LED, a filled square in an "on" or "off" colour on a background
// with an optional border. It always draws into an off-screen image of its own
// size, rebuilt completely on each paint, and then copies that image.
#pragma once

#include "controls/TColor.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>

enum TBorderType : std::uint8_t { btNone = 0, btRaised = 1, btLowered = 2, btSingle = 3 };

class ToxLed : public QWidget {
    Q_OBJECT

public:
    explicit ToxLed(QWidget* anOwner = nullptr);
    ~ToxLed() override;

    // Moves and sizes the control and replaces its image by a blank one of the
    // new size, also when only the position changes. Does not paint.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    // Draws the image and has it copied onto the control.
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

    // The off-screen image, always of the control's current size.
    const QImage& Buffer();
    // How many times the image has been drawn: shows that an unchanged
    // property value causes no redraw.
    int PaintCount() const { return FPaintCount; }

signals:
    void Click();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void PaintBuffer();
    void PaintBufferSafely();
    void RecreateBuffer();
    void FollowBounds();
    template <typename T> void Store(T& field, T value);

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
    QRect FBufferBounds; // the bounds the image was made for
    bool FBufferDrawn = false;
    bool FInSetBounds = false;
    int FPaintCount = 0;
};
