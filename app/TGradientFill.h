// Fills its area with a colour gradient, from StartColor at the top to
// EndColor at the bottom.
#pragma once

#include "controls/TColor.h"

#include <QWidget>

class TGradientFill : public QWidget {
    Q_OBJECT

public:
    explicit TGradientFill(QWidget* parent = nullptr);

    TColor StartColor() const { return FStartColor; }
    void SetStartColor(TColor value);
    TColor EndColor() const { return FEndColor; }
    void SetEndColor(TColor value);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    TColor FStartColor = clAqua;
    TColor FEndColor = clBlue;
};
