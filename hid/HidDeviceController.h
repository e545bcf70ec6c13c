// The HID device controller: the ordered list of the devices found, the
// three counters that account for them, and the default handlers and sleep
// time that new devices take.
//
// This is the part of the controller that the devices rely on. The service
// binding, the hidden notification window, the scans, the enumeration and
// the check-out operations build on these fields.
#pragma once

#include "hid/HidEvents.h"
#include "platform/win32types.h"

#include <cstdint>
#include <vector>

class THidDevice;

class THidDeviceController : public TObject {
public:
    THidDeviceController();
    // Leaves the checked-out devices to their holders, unplugged (their
    // OnUnplug fires once) and detached, and releases the others.
    ~THidDeviceController() override;
    THidDeviceController(const THidDeviceController&) = delete;
    THidDeviceController& operator=(const THidDeviceController&) = delete;

    const GUID& HidGuid() const { return FHidGuid; }
    std::int32_t NumCheckedInDevices() const { return FNumCheckedInDevices; }
    std::int32_t NumCheckedOutDevices() const { return FNumCheckedOutDevices; }
    std::int32_t NumUnpluggedDevices() const { return FNumUnpluggedDevices; }

    // Default read-thread sleep time of new devices, in milliseconds.
    std::int32_t DevThreadSleepTime() const { return FDevThreadSleepTime; }
    void SetDevThreadSleepTime(std::int32_t Value) { FDevThreadSleepTime = Value; }
    const WideString& Version() const { return FVersion; }
    // The version text is fixed: writes land in a field that is never read.
    void SetVersion(const WideString& Value) { FDummy = Value; }

    const THidPlugEvent& OnArrival() const { return FArrivalEvent; }
    void SetOnArrival(const THidPlugEvent& Value) { FArrivalEvent = Value; }
    const TNotifyEvent& OnDeviceChange() const { return FDeviceChangeEvent; }
    void SetOnDeviceChange(const TNotifyEvent& Value) { FDeviceChangeEvent = Value; }
    const THidEnumerateEvent& OnEnumerate() const { return FEnumerateEvent; }
    void SetOnEnumerate(const THidEnumerateEvent& Value) { FEnumerateEvent = Value; }
    const THidDataEvent& OnDeviceData() const { return FDevDataEvent; }
    void SetOnDeviceData(const THidDataEvent& Value) { FDevDataEvent = Value; }
    const THidDataErrorEvent& OnDeviceDataError() const { return FDevDataErrorEvent; }
    void SetOnDeviceDataError(const THidDataErrorEvent& Value) { FDevDataErrorEvent = Value; }
    const THidPlugEvent& OnDeviceUnplug() const { return FDevUnplugEvent; }
    void SetOnDeviceUnplug(const THidPlugEvent& Value) { FDevUnplugEvent = Value; }
    const THidPlugEvent& OnRemoval() const { return FRemovalEvent; }
    void SetOnRemoval(const THidPlugEvent& Value) { FRemovalEvent = Value; }

private:
    friend class THidDevice;
    // Tests reach the fields through this peer, declared only by the tests.
    friend struct THidTestPeer;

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
    std::int32_t FNumCheckedInDevices = 0;
    std::int32_t FNumCheckedOutDevices = 0;
    std::int32_t FNumUnpluggedDevices = 0;
    bool FInDeviceChange = false;
    std::int32_t FLParam = 0;
    HWND FHWnd = nullptr;
};
