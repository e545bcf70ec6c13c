#include "app/TSpeedButton.h"

#include <QPainter>

namespace {

// Fixed colours of the classic three-dimensional look.
const QColor kHighlight(255, 255, 255);
const QColor kLight(227, 227, 227);
const QColor kShadow(160, 160, 160);
const QColor kDarkShadow(105, 105, 105);
const QColor kUpFace(240, 240, 240);
const QColor kDownFace(180, 180, 180);
const QColor kText(0, 0, 0);
const QColor kDisabledText(128, 128, 128);

// One rectangle's edges, one pixel wide: the top and left edges (with the
// top-left corner) in one colour, the bottom and right edges in the other.
void DrawEdges(QPainter& painter, const QRect& r, const QColor& topLeft,
               const QColor& bottomRight) {
    painter.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), topLeft);
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), topLeft);
    painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

} // namespace

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TSpeedButton::SetGroupIndex(int value) {
    FGroupIndex = value;
    setCheckable(value != 0);
    if (value == 0)
        setChecked(false);
}

void TSpeedButton::SetDown(bool value) {
    if (FGroupIndex == 0)
        return;
    setChecked(value);
    if (value)
        ReleaseGroup();
}

// Runs on a click, before the clicked signal: the click handler already sees
// the new state.
void TSpeedButton::nextCheckState() {
    if (FGroupIndex == 0)
        return;
    if (isChecked()) {
        if (FAllowAllUp)
            setChecked(false);
        return;
    }
    setChecked(true);
    ReleaseGroup();
}

void TSpeedButton::ReleaseGroup() {
    if (parentWidget() == nullptr)
        return;
    const auto siblings =
        parentWidget()->findChildren<TSpeedButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (TSpeedButton* other : siblings)
        if (other != this && other->FGroupIndex == FGroupIndex)
            other->setChecked(false);
}

void TSpeedButton::paintEvent(QPaintEvent* /*e*/) {
    QPainter painter(this);
    const bool sunken = isDown() || isChecked();
    painter.fillRect(rect(), sunken ? kDownFace : kUpFace);
    DrawFrame(painter, sunken);
    DrawCaption(painter, sunken);
}

// Two lines on each side: light above and left, dark below and right when
// raised; the other way round when sunken.
void TSpeedButton::DrawFrame(QPainter& painter, bool sunken) const {
    const QRect outer = rect();
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    if (sunken) {
        DrawEdges(painter, outer, kShadow, kHighlight);
        DrawEdges(painter, inner, kDarkShadow, kLight);
    } else {
        DrawEdges(painter, outer, kLight, kDarkShadow);
        DrawEdges(painter, inner, kHighlight, kShadow);
    }
}

// A sunken caption moves one pixel right and down; a disabled one is grey,
// embossed with a white shadow.
void TSpeedButton::DrawCaption(QPainter& painter, bool sunken) const {
    QRect area = rect().adjusted(2, 2, -2, -2);
    if (sunken)
        area.translate(1, 1);
    painter.setFont(font());
    if (!isEnabled()) {
        painter.setPen(kHighlight);
        painter.drawText(area.translated(1, 1), Qt::AlignCenter, text());
    }
    painter.setPen(isEnabled() ? kText : kDisabledText);
    painter.drawText(area, Qt::AlignCenter, text());
}
