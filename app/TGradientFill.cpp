/*
 * Paints a top-to-bottom gradient between two colours. Each setter stores its colour and schedules
 * a repaint, and paintEvent fills the whole rectangle, so the widget is marked opaque and Qt does
 * not erase it first.
 */
#include "app/TGradientFill.h"

#include <QLinearGradient>
#include <QPainter>

TGradientFill::TGradientFill(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientFill::SetStartColor(TColor value) {
    FStartColor = value;
    update();
}

void TGradientFill::SetEndColor(TColor value) {
    FEndColor = value;
    update();
}

void TGradientFill::paintEvent(QPaintEvent*) {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, ToQColor(FStartColor));
    gradient.setColorAt(1, ToQColor(FEndColor));
    QPainter(this).fillRect(rect(), gradient);
}
