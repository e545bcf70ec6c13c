// THidDeviceController: the component through which the application reaches
// HID devices. It keeps the ordered list of the devices found, follows the
// system's device-change broadcasts through a hidden window of its own and
// rescans on each, reports removals, arrivals and changes through its events,
// enumerates its devices to a handler, hands devices out to holders
// (check-out) and takes them back (check-in).
//
// Everything here runs on the user-interface thread. Handlers fired from a
// scan or a walk may call back into the controller: check devices out and
// in, enumerate, even scan again. A check-in of an unplugged device releases
// it and takes its entry out of the list, so every walk goes over a copy of
// the list taken at its start and looks each device up again (by identity)
// before it uses it; and a device released while any walk is running is
// freed only when the outermost walk ends, so that no walk ever mistakes a
// new device for one that was released at the same address.
#pragma once

#include "hid/Component.h"
#include "hid/HidEvents.h"
#include "platform/messages.h"
#include "platform/setupapitypes.h"
#include "platform/win32types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class THidDevice;

class THidDeviceController : public TComponent {
public:
    // Binds the device-setup and HID class services; with them it makes its
    // hidden notification window and posts itself the first notification, so
    // the first scan runs when the message loop next dispatches. Without them
    // the controller stays inert: fallback GUID, no window, no devices.
    explicit THidDeviceController(TComponent* AOwner = nullptr);
    // Clears its handlers, closes the window, unplugs the checked-out devices
    // (their OnUnplug fires once) and leaves them to their holders, releases
    // the others and the services.
    ~THidDeviceController() override;
    THidDeviceController(const THidDeviceController&) = delete;
    THidDeviceController& operator=(const THidDeviceController&) = delete;

    // One scan: brings the list up to date with the interfaces present,
    // firing OnUnplug/OnRemoval for vanished devices (last entry first),
    // OnArrival for new ones (in the setup services' order) and OnDeviceChange
    // when anything changed.
    void DeviceChange();
    // Hands each plugged-in device with its list position to OnEnumerate, in
    // list order, until the handler answers false; the number handed out.
    std::int32_t Enumerate();
    // The file version text of "HID.dll" from the string table that its
    // VarFileInfo\Translation lists first, else from an English (US) one;
    // empty when it has none.
    WideString HidVersion() const;

    // --- Check-out and check-in ---
    // Each check-out sets HidDev to none first, then to the device it checks
    // out; true when it checked one out.
    bool CheckOut(THidDevice*& HidDev);
    bool CheckOutByIndex(THidDevice*& HidDev, std::int32_t Idx);
    // Pid -1 matches any product ID; Vid has no such value.
    bool CheckOutByID(THidDevice*& HidDev, std::int32_t Vid, std::int32_t Pid);
    // Names compare exactly, code unit by code unit; an empty name finds none.
    // A free device compares the string that was read while it was
    // accessible (in an event or a callback), empty if never read.
    bool CheckOutByProductName(THidDevice*& HidDev, const WideString& ProductName);
    bool CheckOutByVendorName(THidDevice*& HidDev, const WideString& VendorName);
    bool CheckOutByClass(THidDevice*& HidDev, const WideString& ClassName);
    // Calls Check with each free device, made accessible for the call.
    bool CheckOutByCallback(THidDevice*& HidDev, THidCheckCallback Check);
    // Stops the read thread and closes the handles. A plugged-in device goes
    // back to the free devices; an unplugged one is released. HidDev is none
    // afterwards.
    void CheckIn(THidDevice*& HidDev);
    // Counts of the plugged-in devices, checked out or not, that match.
    std::int32_t CountByID(std::int32_t Vid, std::int32_t Pid);
    std::int32_t CountByProductName(const WideString& ProductName);
    std::int32_t CountByVendorName(const WideString& VendorName);
    std::int32_t CountByClass(const WideString& ClassName);
    std::int32_t CountByCallback(THidCheckCallback Check);

    // --- Public read-only properties ---
    const GUID& HidGuid() const { return FHidGuid; }
    std::int32_t NumCheckedInDevices() const { return FCounts.Of(TCounts::CheckedIn); }
    std::int32_t NumCheckedOutDevices() const { return FCounts.Of(TCounts::CheckedOut); }
    std::int32_t NumUnpluggedDevices() const { return FCounts.Of(TCounts::Unplugged); }

    // --- Published properties ---
    // Default read-thread sleep time of the devices, in milliseconds. A new
    // value reaches the devices that still have the previous one.
    std::int32_t DevThreadSleepTime() const { return FDevThreadSleepTime; }
    void SetDevThreadSleepTime(std::int32_t Value);
    const WideString& Version() const { return FVersion; }
    // The version text is fixed: writes land in a field that is never read.
    void SetVersion(const WideString& Value) { FDummy = Value; }

    const THidPlugEvent& OnArrival() const { return FArrivalEvent; }
    void SetOnArrival(const THidPlugEvent& Value) { FArrivalEvent = Value; }
    const TNotifyEvent& OnDeviceChange() const { return FDeviceChangeEvent; }
    // A handler with other code than the current one is stored and, unless
    // the component is loading, a scan runs at once.
    void SetOnDeviceChange(const TNotifyEvent& Value);
    const THidEnumerateEvent& OnEnumerate() const { return FEnumerateEvent; }
    void SetOnEnumerate(const THidEnumerateEvent& Value) { FEnumerateEvent = Value; }
    // The three default device handlers: a handler with other code than the
    // current one reaches the devices whose own handler has the current
    // one's code (whatever object it is bound to), then is stored.
    const THidDataEvent& OnDeviceData() const { return FDevDataEvent; }
    void SetOnDeviceData(const THidDataEvent& Value);
    const THidDataErrorEvent& OnDeviceDataError() const { return FDevDataErrorEvent; }
    void SetOnDeviceDataError(const THidDataErrorEvent& Value);
    const THidPlugEvent& OnDeviceUnplug() const { return FDevUnplugEvent; }
    void SetOnDeviceUnplug(const THidPlugEvent& Value);
    const THidPlugEvent& OnRemoval() const { return FRemovalEvent; }
    void SetOnRemoval(const THidPlugEvent& Value) { FRemovalEvent = Value; }

    // --- Called by its devices only: THidDevice alone can make the key ---
    class TDeviceKey {
        friend class THidDevice;
        TDeviceKey() = default;
    };
    // One of its devices is being destroyed, its handlers (passed here)
    // already taken off: a present device leaves a fresh one for the same
    // interface in its place, an unplugged one leaves the list, and the
    // counters follow.
    void DeviceDestroyed(TDeviceKey, THidDevice* HidDev, const THidDataEvent& KeptData,
                         const THidPlugEvent& KeptUnplug);
    // THidDevice::CheckOut of a free, listed device of this controller.
    void CheckOutDevice(TDeviceKey, THidDevice* HidDev) { MarkCheckedOut(HidDev); }
    // A device left to its holder by a destroyed controller gives back the
    // HID class services it kept.
    static void ReleaseHidServices(TDeviceKey) { ReleaseHidServices(); }

private:
    // Tests reach the fields through this peer, declared only by the tests.
    friend struct THidTestPeer;
    friend struct THidControllerTestPeer;

    class TWalk;
    class TAccessScope;
    class TScanState;

    // The three counters, changed only here. Between scans a check-out, a
    // check-in or a release moves one device from one counter to another (or
    // out of them); each scan sets them from the list. So handlers inside a
    // scan still see the values from before it.
    class TCounts {
    public:
        enum TState { None, CheckedIn, CheckedOut, Unplugged };
        std::int32_t Of(TState State) const { return FCount[State]; }
        void Move(TState From, TState To) {
            if (From != None)
                --FCount[From];
            if (To != None)
                ++FCount[To];
        }
        void Recount(const std::vector<THidDevice*>& List);

    private:
        std::array<std::int32_t, 4> FCount{}; // by state; None stays 0
    };

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The hidden window's procedure.
    void DeviceChangePipe(kplat::TMessage& Message);
    bool DoEnumerate(THidDevice* HidDev, std::size_t Idx);

    // The scan's steps.
    void CollectDevices(std::vector<THidDevice*>& NewList);
    void CollectInterface(HDEVINFO PnPHandle, SP_DEVICE_INTERFACE_DATA& Interface,
                          std::vector<THidDevice*>& NewList);
    void RemovalPass(const std::vector<THidDevice*>& NewList, bool& Changed);
    void DuplicatePass(std::vector<THidDevice*>& NewList);
    void ArrivalPass(std::vector<THidDevice*>& NewList, std::uint64_t Scan, bool& Changed);
    static void TraceScanDecision(const char* What, const THidDevice* HidDev);
    void DoArrival(THidDevice* HidDev, std::size_t Idx);
    void DoRemoval(THidDevice* HidDev, std::size_t Idx);
    void DoDeviceChange();
    // After a handler failed in the middle of a scan: no free unplugged
    // device stays listed, and the counters match the list again.
    void SettleAfterFailedScan();

    // The common last step of every check-out.
    bool CheckOutAt(THidDevice*& HidDev, std::size_t Idx, bool Test);
    // Marks a free, listed device checked out and starts its read thread.
    void MarkCheckedOut(THidDevice* HidDev);
    // Calls Step(device, position) for each device listed when the walk
    // starts, at its position now; a device that left the list meanwhile is
    // passed over. Stops when Step answers false.
    template <class Step> void WalkListed(Step step);
    template <class Test> bool CheckOutFirst(THidDevice*& HidDev, Test test);
    template <class Test> std::int32_t CountPlugged(Test test);
    std::size_t IndexOf(const THidDevice* HidDev, std::size_t Hint) const;
    bool IsPendingRelease(const THidDevice* HidDev) const;
    // Releases a device that left the list: at once outside walks, at the
    // end of the outermost walk otherwise.
    void ReleaseDevice(THidDevice* HidDev);
    // Takes a device's entry (at Idx, npos when unlisted) out of the list and
    // clears its back reference, so that its release touches no list.
    void Detach(THidDevice* HidDev, std::size_t Idx);
    // Detaches a listed device and releases it.
    void DetachAndRelease(THidDevice* HidDev, std::size_t Idx);
    // A fresh device of a scan that never joins the list: deleted at once.
    void DiscardFresh(THidDevice* HidDev);
    void ReleasePending();
    static void CloseAllHandles(THidDevice* HidDev);
    void ReleaseDevicesOnDestroy();
    // The HID class services stay bound while a live controller or a device
    // left to its holder by a destroyed one may call them; the last of them
    // to go unbinds them.
    static void HoldHidServices();
    static void ReleaseHidServices();

    GUID FHidGuid;
    THidPlugEvent FArrivalEvent;
    TNotifyEvent FDeviceChangeEvent;
    THidEnumerateEvent FEnumerateEvent;
    THidDataEvent FDevDataEvent;
    THidDataErrorEvent FDevDataErrorEvent;
    THidPlugEvent FDevUnplugEvent;
    THidPlugEvent FRemovalEvent;
    std::int32_t FDevThreadSleepTime = 100;
    WideString FVersion;
    WideString FDummy;
    std::vector<THidDevice*> FList;
    TCounts FCounts;
    bool FInDeviceChange = false;
    std::int32_t FLParam = 0;
    HWND FHWnd = nullptr;

    // Whether this controller holds one use of the device-setup services.
    bool FSetupBound = false;
    // Whether the HID class services were bound when it was made; the last
    // such controller to go unbinds them.
    bool FHoldsHid = false;
    // Walks running now (scans, enumerations, callbacks, check-ins), and the
    // devices released during them, freed when the outermost one ends.
    int FWalkDepth = 0;
    std::vector<THidDevice*> FPendingRelease;
    // Scans started so far: an arrival pass that sees it move knows that a
    // handler ran a scan of its own, which may have listed the same devices.
    std::uint64_t FScanCount = 0;
};
