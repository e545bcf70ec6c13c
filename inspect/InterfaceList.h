// The HID device interfaces present, as the device-setup services list them:
// also those that no device object could be made of (a device that cannot be
// opened at all), which a controller leaves out of its list. No Qt.
#pragma once

#include "platform/win32types.h"

#include <vector>

namespace kinspect {

struct PresentInterface {
    WideString path;
    DWORD deviceId = 0; // the device instance number
    // Vendor and product ID as the hardware IDs name them ("HID\VID_1234&PID_0001...").
    bool hasIds = false;
    USHORT vendorId = 0;
    USHORT productId = 0;
};

// In the setup services' order. Needs the device-setup services bound (a live
// controller); empty without them.
std::vector<PresentInterface> PresentInterfaces(const GUID& hidGuid);

// The first "VID_xxxx&PID_xxxx" of the hardware IDs.
bool IdsFromHardwareIds(const std::vector<WideString>& hardwareIds, USHORT& vendorId,
                        USHORT& productId);

} // namespace kinspect
