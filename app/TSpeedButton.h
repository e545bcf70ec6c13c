// A latching button without keyboard focus. Buttons of the same parent that
// share a non-zero GroupIndex latch as a group: pressing one releases the
// others, and with AllowAllUp a pressed button can also be released.
// GroupIndex 0 makes a plain push button that does not latch.
//
// It draws its own classic frame, whatever the desktop's theme: raised with a
// light face when up, sunken with a darker face when down (latched or held
// by the mouse), so the state shows at a glance, enabled or disabled.
#pragma once

#include <QToolButton>

class QPainter;

class TSpeedButton : public QToolButton {
    Q_OBJECT

public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    int Tag() const { return FTag; }
    void SetTag(int value) { FTag = value; }
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool value) { FAllowAllUp = value; }
    bool Down() const { return isChecked(); }
    void SetDown(bool value);

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* e) override;

private:
    void ReleaseGroup();
    void DrawFrame(QPainter& painter, bool sunken) const;
    void DrawCaption(QPainter& painter, bool sunken) const;

    int FTag = 0;
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
};
