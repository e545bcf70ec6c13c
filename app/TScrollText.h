// A line of text that scrolls upwards: it enters from the bottom edge, moves
// Step pixels every Delay milliseconds, and starts again from the bottom once
// it has left through the top.
#pragma once

#include "controls/TColor.h"

#include <QTimer>
#include <QWidget>

class TScrollText : public QWidget {
    Q_OBJECT

public:
    explicit TScrollText(QWidget* parent = nullptr);

    QString Text() const { return FText; }
    void SetText(const QString& value);
    void SetTextColor(TColor value);
    void SetBackColor(TColor value);
    void SetDelay(int milliseconds) { FTimer.setInterval(milliseconds); }
    int Delay() const { return FTimer.interval(); }
    void SetStep(int pixels) { FStep = pixels; }

    // Starts from the bottom edge, also when it was running.
    void Start();
    void Stop();
    bool Active() const { return FTimer.isActive(); }
    // Top of the text, relative to the control's top edge.
    int Position() const { return FPosition; }
    int StartPosition() const { return height(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void Tick();

    QTimer FTimer;
    QString FText;
    QColor FTextColor;
    QColor FBackColor;
    int FStep = 1;
    int FPosition = 0;
};
