/*
 * Paints FText on one line at FPosition and lets FTimer move it: each timeout subtracts FStep and
 * repaints, and Start puts the text back at the widget's height.
 */
#include "app/TScrollText.h"

#include <QPainter>

TScrollText::TScrollText(QWidget* parent)
    : QWidget(parent), FTextColor(ToQColor(clAqua)), FBackColor(ToQColor(clBlue)) {
    FTimer.setInterval(100);
    connect(&FTimer, &QTimer::timeout, this, &TScrollText::Tick);
}

void TScrollText::SetText(const QString& value) {
    FText = value;
    update();
}

void TScrollText::SetTextColor(TColor value) {
    FTextColor = ToQColor(value);
    update();
}

void TScrollText::SetBackColor(TColor value) {
    FBackColor = ToQColor(value);
    update();
}

void TScrollText::Start() {
    FPosition = StartPosition();
    FTimer.start();
    update();
}

void TScrollText::Stop() {
    FTimer.stop();
}

void TScrollText::Tick() {
    FPosition -= FStep;
    // The text has left once its top is a full line height above the edge; with a height of 30, a
    // 15-pixel line and a step of 1, that takes 46 ticks.
    if (FPosition < -fontMetrics().height())
        FPosition = StartPosition();
    update();
}

void TScrollText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), FBackColor);
    painter.setPen(FTextColor);
    painter.setFont(font());
    painter.drawText(QRect(0, FPosition, width(), fontMetrics().height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FText);
}
