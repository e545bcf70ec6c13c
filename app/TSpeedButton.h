// A latching button without keyboard focus. Buttons of the same parent that
// share a non-zero GroupIndex latch as a group: pressing one releases the
// others, and with AllowAllUp a pressed button can also be released.
// GroupIndex 0 makes a plain push button that does not latch.
#pragma once

#include <QToolButton>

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

private:
    void ReleaseGroup();

    int FTag = 0;
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
};
