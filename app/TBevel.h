// A lowered line along the top edge of its area, as a separator.
#pragma once

#include <QWidget>

class TBevel : public QWidget {
    Q_OBJECT

public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
