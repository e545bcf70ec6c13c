#include "app/TSpeedButton.h"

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
