#include "controls/oxLed.h"

#include "controls/TFramePacer.h"
#include "controls/TLedHost.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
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
    FollowParent();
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
    if (FBmpBuffer.size() != FLooks[0].size())
        FLooksStale = true;
    FBufferBounds = geometry();
    FBufferDrawn = false;
    FPaintPending = false;
}

// Qt moves and sizes a hidden widget without telling it until it is shown, so
// the image also catches up wherever it is used.
void ToxLed::FollowBounds() {
    if (geometry() != FBufferBounds)
        RecreateBuffer();
}

const QImage& ToxLed::Buffer() {
    FollowBounds();
    if (FPaintPending)
        PaintBuffer();
    return FBmpBuffer;
}

bool ToxLed::Hosted() const {
    return parentWidget() != nullptr && !isWindow();
}

// On a parent, the LED is painted by the parent's paint event (TLedHost), not
// by one of its own; alone, it is a window and paints itself.
void ToxLed::FollowParent() {
    const bool hosted = Hosted();
    setUpdatesEnabled(!hosted);
    if (hosted)
        TLedHost::Instance().Attach(parentWidget());
}

// The parent repaints what the LED covered and what it covers now: Qt does not
// for a widget that it does not paint itself.
void ToxLed::RepaintParent(const QRect& before) {
    if (!Hosted() || !isVisible())
        return;
    parentWidget()->update(before);
    parentWidget()->update(geometry());
}

void ToxLed::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    RepaintParent(QRect(e->oldPos(), size()));
    if (!FInSetBounds)
        FollowBounds();
}

void ToxLed::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    RepaintParent(QRect(pos(), e->oldSize()));
    if (!FInSetBounds)
        FollowBounds();
}

void ToxLed::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    RepaintParent(geometry());
}

void ToxLed::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (Hosted())
        parentWidget()->update(geometry());
}

// The whole image of the LED, lit or dark, at the control's size.
void ToxLed::DrawLook(QImage& image, bool lit) const {
    const int w = image.width();
    const int h = image.height();
    const int m = FBorderMargin;
    Canvas canvas(image);

    const QRgb background = Rgb(FBGColor);
    canvas.Rectangle(0, 0, w, h, FBorder == btSingle ? Rgb(FBorderColor) : background, background);

    const QRgb led = Rgb(lit ? FLedOnColor : FLedOffColor);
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

void ToxLed::BuildLooks() {
    ++FLookBuildCount;
    for (const bool lit : {false, true}) {
        // A new image each time: the buffer may still share the old one.
        QImage look(FBmpBuffer.size(), QImage::Format_RGB32);
        DrawLook(look, lit);
        FLooks[lit ? 1 : 0] = look;
    }
    FLooksStale = false;
}

// The image is the cached look of the current state; the looks are drawn
// again first when something they show has changed.
void ToxLed::PaintBuffer() {
    FPaintPending = false;
    try {
        if (FLooksStale)
            BuildLooks();
        FBmpBuffer = FLooks[FLedOn ? 1 : 0];
        FBufferDrawn = true;
    } catch (...) {
        // A failed drawing leaves the image as it was; the next paint starts over.
        FLooksStale = true;
    }
}

void ToxLed::Paint() {
    ++FPaintCount;
    FPaintPending = true;
    try {
        TFramePacer::Instance().Schedule(this); // the copy onto the screen
    } catch (...) {
    }
}

// The image as it is to be copied: drawn first when a paint is pending or the
// bounds changed since.
const QImage& ToxLed::ImageToCopy() {
    ++FScreenPaintCount;
    FollowBounds();
    if (FPaintPending || !FBufferDrawn)
        PaintBuffer();
    return FBmpBuffer;
}

void ToxLed::PaintOnParent(QPainter& painter) {
    try {
        painter.drawImage(pos(), ImageToCopy());
    } catch (...) {
    }
}

void ToxLed::paintEvent(QPaintEvent*) {
    try {
        QPainter painter(this);
        painter.drawImage(0, 0, ImageToCopy());
    } catch (...) {
    }
}

template <typename T> void ToxLed::Store(T& field, T value, bool looks) {
    if (field == value)
        return;
    field = value;
    if (looks)
        FLooksStale = true;
    Paint();
}

void ToxLed::SetBGColor(TColor value) {
    Store(FBGColor, value, true);
}
void ToxLed::SetBorderColor(TColor value) {
    Store(FBorderColor, value, true);
}
void ToxLed::SetLedOnColor(TColor value) {
    Store(FLedOnColor, value, true);
}
void ToxLed::SetLedOffColor(TColor value) {
    Store(FLedOffColor, value, true);
}
void ToxLed::SetBorder(TBorderType value) {
    Store(FBorder, value, true);
}
void ToxLed::SetBorderMargin(int value) {
    Store(FBorderMargin, value, true);
}
void ToxLed::SetLedOn(bool value) {
    Store(FLedOn, value, false);
}

bool ToxLed::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange)
        FollowParent();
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
