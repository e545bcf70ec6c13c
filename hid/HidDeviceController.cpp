#include "hid/HidDeviceController.h"

#include "hid/HidDevice.h"

namespace {

// The published HID device-interface class, used while the HID class
// services are not bound: {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID kHidGuidFallback = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

} // namespace

THidDeviceController::THidDeviceController() : FHidGuid(kHidGuidFallback), FVersion(KW("1.0.35")) {}

THidDeviceController::~THidDeviceController() {
    // The devices keep the unplug handlers they carry.
    FDeviceChangeEvent = {};
    FDevUnplugEvent = {};
    FEnumerateEvent = {};

    // A checked-out device goes to its holder; detached first, so that a
    // check-in from its unplug handler releases it without touching the list.
    const std::size_t count = FList.size();
    for (std::size_t i = 0; i < count && i < FList.size(); ++i) {
        THidDevice* device = FList[i];
        device->FMyController = nullptr;
        if (device->FIsCheckedOut)
            device->DoUnplug();
        else
            delete device;
    }
    FList.clear();
}
