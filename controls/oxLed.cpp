#include "controls/oxLed.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Drawing with the conventions of the platform the layouts were made for:
// a rectangle covers its left and top edge but not its right and bottom edge,
// outlined by a one-pixel pen and filled by a solid brush; a line leaves out
// its end point.
class Canvas {
public:
    explicit Canvas(QImage& image) : FImage(image) {}

    void Rectangle(int left, int top, int right, int bottom, QRgb pen, QRgb brush) {
        if (right < left)
            std::swap(left, right);
        if (bottom < top)
            std::swap(top, bottom);
        Fill(left, top, right, bottom, pen);
        Fill(left + 1, top + 1, right - 1, bottom - 1, brush);
    }

    void MoveTo(int x, int y) {
        FX = x;
        FY = y;
    }

    // Bresenham from the current position, end point excluded.
    void LineTo(int x, int y, QRgb pen) {
        const int dx = std::abs(x - FX);
        const int dy = -std::abs(y - FY);
        const int sx = FX < x ? 1 : -1;
        const int sy = FY < y ? 1 : -1;
        int err = dx + dy;
        int cx = FX;
        int cy = FY;
        while (cx != x || cy != y) {
            Pixel(cx, cy, pen);
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                cx += sx;
            }
            if (e2 <= dx) {
                err += dx;
                cy += sy;
            }
        }
        MoveTo(x, y);
    }

private:
    void Pixel(int x, int y, QRgb color) {
        if (x >= 0 && y >= 0 && x < FImage.width() && y < FImage.height())
            Row(y)[x] = color;
    }

    // Rows are written through their pointers: QImage::setPixel checks and
    // detaches at every call, which made repainting a full LED grid slow.
    QRgb* Row(int y) { return reinterpret_cast<QRgb*>(FImage.scanLine(y)); }

    // Fills [left, right) x [top, bottom), clipped to the image.
    void Fill(int left, int top, int right, int bottom, QRgb color) {
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, FImage.width());
        bottom = std::min(bottom, FImage.height());
        for (int y = top; y < bottom; ++y)
            if (left < right)
                std::fill(Row(y) + left, Row(y) + right, color);
    }

    QImage& FImage;
    int FX = 0;
    int FY = 0;
};

QRgb Rgb(TColor color) {
    return ToQColor(color).rgb();
}

} // namespace

ToxLed::ToxLed(QWidget* anOwner) : QWidget(anOwner) {
    SetBounds(x(), y(), 13, 13);
}

ToxLed::~ToxLed() = default;

void ToxLed::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    FInSetBounds = true;
    setGeometry(ALeft, ATop, AWidth, AHeight);
    FInSetBounds = false;
    RecreateBuffer();
}

void ToxLed::RecreateBuffer() {
    FBmpBuffer = QImage(std::max(width(), 0), std::max(height(), 0), QImage::Format_RGB32);
    FBmpBuffer.fill(Qt::white); // blank until painted
    FBufferBounds = geometry();
    FBufferDrawn = false;
}

// Qt moves and sizes a hidden widget without telling it until it is shown, so
// the image also catches up wherever it is used.
void ToxLed::FollowBounds() {
    if (geometry() != FBufferBounds)
        RecreateBuffer();
}

const QImage& ToxLed::Buffer() {
    FollowBounds();
    return FBmpBuffer;
}

void ToxLed::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (!FInSetBounds)
        FollowBounds();
}

void ToxLed::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (!FInSetBounds)
        FollowBounds();
}

void ToxLed::PaintBuffer() {
    ++FPaintCount;
    FBufferDrawn = true;
    const int w = width();
    const int h = height();
    const int m = FBorderMargin;
    Canvas canvas(FBmpBuffer);

    const QRgb background = Rgb(FBGColor);
    canvas.Rectangle(0, 0, w, h, FBorder == btSingle ? Rgb(FBorderColor) : background, background);

    const QRgb led = Rgb(FLedOn ? FLedOnColor : FLedOffColor);
    canvas.Rectangle(m, m, w - m, h - m, led, led);

    if (FBorder == btRaised || FBorder == btLowered) {
        const QRgb white = Rgb(clWhite);
        const QRgb gray = Rgb(clGray);
        canvas.MoveTo(0, h - 1);
        canvas.LineTo(0, 0, FBorder == btRaised ? white : gray);
        canvas.LineTo(w - 1, 0, FBorder == btRaised ? white : gray);
        canvas.LineTo(w - 1, h - 1, FBorder == btRaised ? gray : white);
        canvas.LineTo(0, h - 1, FBorder == btRaised ? gray : white);
    }
}

void ToxLed::PaintBufferSafely() {
    try {
        FollowBounds();
        PaintBuffer();
    } catch (...) {
        // A failed drawing leaves the rest undone; the next paint starts over.
    }
}

void ToxLed::Paint() {
    PaintBufferSafely();
    try {
        update(); // the copy onto the control; nothing to do without a parent
    } catch (...) {
    }
}

void ToxLed::paintEvent(QPaintEvent*) {
    if (!FBufferDrawn || geometry() != FBufferBounds)
        PaintBufferSafely();
    try {
        QPainter painter(this);
        painter.drawImage(0, 0, FBmpBuffer);
    } catch (...) {
    }
}

template <typename T> void ToxLed::Store(T& field, T value) {
    if (field == value)
        return;
    field = value;
    Paint();
}

void ToxLed::SetBGColor(TColor value) {
    Store(FBGColor, value);
}
void ToxLed::SetBorderColor(TColor value) {
    Store(FBorderColor, value);
}
void ToxLed::SetLedOnColor(TColor value) {
    Store(FLedOnColor, value);
}
void ToxLed::SetLedOffColor(TColor value) {
    Store(FLedOffColor, value);
}
void ToxLed::SetBorder(TBorderType value) {
    Store(FBorder, value);
}
void ToxLed::SetBorderMargin(int value) {
    Store(FBorderMargin, value);
}
void ToxLed::SetLedOn(bool value) {
    Store(FLedOn, value);
}

bool ToxLed::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QWidget::event(e);
    const QString hint = toolTip();
    if (!FShowHint || hint.isEmpty()) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    QString lines = hint;
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), lines, this, rect());
    return true;
}

void ToxLed::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit Click();
    QWidget::mouseReleaseEvent(e);
}
