// Method references for the HID layer's events: an operation together with the
// object it belongs to.
//
// The controller passes a new default handler on only to the devices whose
// handler has the same code as its previous one, whatever object that handler
// is bound to. So the code part must be comparable on its own, which
// std::function cannot offer: TMethod keeps the bound member-function pointer
// (as bytes) and the trampoline that calls it, and compares both.
#pragma once

#include "platform/win32types.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// The root of the HID layer's classes; the sender of a TNotifyEvent.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

template <class Signature> class TMethod;

template <class R, class... Args> class TMethod<R(Args...)> {
public:
    // Unassigned.
    TMethod() = default;

    template <class T> TMethod(T* object, R (T::*method)(Args...)) {
        Bind<T, R (T::*)(Args...)>(object, method);
    }
    template <class T> TMethod(const T* object, R (T::*method)(Args...) const) {
        Bind<const T, R (T::*)(Args...) const>(object, method);
    }

    // An event counts as assigned when its code part is set.
    bool Assigned() const { return FInvoke != nullptr; }
    explicit operator bool() const { return Assigned(); }

    R operator()(Args... args) const { return FInvoke(FData, FCode, args...); }

    // Same operation, whatever object it is bound to.
    bool SameCode(const TMethod& other) const {
        return FInvoke == other.FInvoke && std::memcmp(FCode, other.FCode, sizeof FCode) == 0;
    }
    // Same operation on the same object.
    bool operator==(const TMethod& other) const { return SameCode(other) && FData == other.FData; }
    bool operator!=(const TMethod& other) const { return !(*this == other); }

    // The object part.
    const void* Data() const { return FData; }

private:
    // Large enough for a member-function pointer under every ABI in use
    // (two words on Itanium, up to three with MSVC's virtual inheritance).
    static constexpr std::size_t kCodeSize = 4 * sizeof(void*);
    using Invoker = R (*)(void* object, const unsigned char* code, Args... args);

    template <class T, class Method> void Bind(T* object, Method method) {
        static_assert(sizeof(Method) <= kCodeSize, "member-function pointer too large");
        static_assert(std::is_trivially_copyable_v<Method>);
        if (!method)
            return; // a null operation leaves the event unassigned
        FData = const_cast<std::remove_const_t<T>*>(object);
        std::memcpy(FCode, &method, sizeof method);
        FInvoke = &Call<T, Method>;
    }

    template <class T, class Method>
    static R Call(void* object, const unsigned char* code, Args... args) {
        Method method;
        std::memcpy(&method, code, sizeof method);
        return (static_cast<T*>(object)->*method)(args...);
    }

    void* FData = nullptr;
    Invoker FInvoke = nullptr;
    alignas(void*) unsigned char FCode[kCodeSize] = {};
};

// MakeMethod(this, &TfmMain::HidCtl1DeviceData)
template <class T, class R, class... Args>
TMethod<R(Args...)> MakeMethod(T* object, R (T::*method)(Args...)) {
    return TMethod<R(Args...)>(object, method);
}
template <class T, class R, class... Args>
TMethod<R(Args...)> MakeMethod(const T* object, R (T::*method)(Args...) const) {
    return TMethod<R(Args...)>(object, method);
}

class THidDevice;

// The device that was plugged in, pulled out or unplugged.
using THidPlugEvent = TMethod<void(THidDevice* HidDev)>;
// A device and its list position; answers true to go on.
using THidEnumerateEvent = TMethod<bool(THidDevice* HidDev, std::int32_t Idx)>;
// One input report: its ID, the data after the ID and the data size. Data is
// valid only during the call.
using THidDataEvent = TMethod<void(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size)>;
// A read that could not be started, with the read thread's last-error code
// (never 0), or a report whose OnData handler threw, with
// kHidDataHandlerFailed.
using THidDataErrorEvent = TMethod<void(THidDevice* HidDev, DWORD Error)>;
// The Error of OnDataError for a report whose OnData handler let an
// exception out: the system's ERROR_UNHANDLED_EXCEPTION.
constexpr DWORD kHidDataHandlerFailed = 574;
using TNotifyEvent = TMethod<void(TObject* Sender)>;
// A plain function, not bound to an object: true for the device wanted.
using THidCheckCallback = bool (*)(THidDevice* HidDev);
