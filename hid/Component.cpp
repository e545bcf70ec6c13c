/*
 * Keeps an ownership tree. A component built with an owner joins that owner's list. Destroying one
 * first marks its whole subtree csDestroying, then deletes its children from the back, each
 * leaving the list in its own destructor, and finally leaves its own owner.
 */
#include "hid/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Each owned component leaves this list in its own destructor.
    while (!FComponents.empty())
        delete FComponents.back();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::Loaded() {
    FComponentState.Exclude(csLoading);
}

void TComponent::Destroying() {
    // Stops at a component already marked, so each child's own destructor returns here at once
    // instead of walking its subtree again.
    if (FComponentState.Contains(csDestroying))
        return;
    FComponentState.Include(csDestroying);
    for (TComponent* component : FComponents)
        component->Destroying();
}

void TComponent::InsertComponent(TComponent* AComponent) {
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    const auto entry = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (entry != FComponents.end())
        FComponents.erase(entry);
    AComponent->FOwner = nullptr;
}
