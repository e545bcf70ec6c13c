// TComponent: a component with an owner. The owner destroys the components it
// owns when it is destroyed; a component destroyed on its own leaves its
// owner's list first. The component state tells a component whether it is
// being loaded with its form (its stored properties are being assigned) or
// destroyed, since some property setters and message procedures must not act
// then.
#pragma once

#include "hid/HidEvents.h"

#include <cstdint>
#include <vector>

enum class TComponentStateFlag : std::uint8_t {
    csLoading = 1u << 0,    // stored properties are being assigned, until Loaded()
    csDestroying = 1u << 1, // the destructor has begun
};
constexpr TComponentStateFlag csLoading = TComponentStateFlag::csLoading;
constexpr TComponentStateFlag csDestroying = TComponentStateFlag::csDestroying;

// A set of TComponentStateFlag.
class TComponentState {
public:
    bool Contains(TComponentStateFlag flag) const { return (FBits & Bit(flag)) != 0; }
    void Include(TComponentStateFlag flag) { FBits |= Bit(flag); }
    void Exclude(TComponentStateFlag flag) { FBits &= static_cast<std::uint8_t>(~Bit(flag)); }
    bool Empty() const { return FBits == 0; }

private:
    static std::uint8_t Bit(TComponentStateFlag flag) { return static_cast<std::uint8_t>(flag); }
    std::uint8_t FBits = 0;
};

class TComponent : public TObject {
public:
    // AOwner may be null: the component is then destroyed by whoever made it.
    explicit TComponent(TComponent* AOwner);
    // Destroys the owned components, last made first, and leaves the owner.
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const TComponentState& ComponentState() const { return FComponentState; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const {
        return FComponents.at(static_cast<std::size_t>(Index));
    }

    // What a form does for each component it loads: BeginLoading right after
    // construction, then the stored properties are assigned, then Loaded.
    void BeginLoading() { FComponentState.Include(csLoading); }
    // Ends loading; descendants that override it call this first.
    virtual void Loaded();

    // Marks this component and the ones it owns as being destroyed. Every
    // destructor of a descendant calls it first, so the state holds while
    // the descendant's own destruction runs.
    void Destroying();

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    TComponentState FComponentState;
};
