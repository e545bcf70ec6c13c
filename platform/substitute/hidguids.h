// The GUIDs that the HID and device-setup substitutes hand out.
#pragma once

#include "platform/win32types.h"

namespace kplat {

// The HID device-interface class {4D1E55B2-F16F-11CF-88CB-001111000030}.
inline constexpr GUID kHidInterfaceGuid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// The HIDClass setup class {745A17A0-74D3-11D0-B6FE-00A0C90F57DA}.
inline constexpr GUID kHidClassGuid{
    0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
// The HID bus type {EEAF37D0-1963-47C4-AA48-72476DB7CF49}.
inline constexpr GUID kHidBusTypeGuid{
    0xEEAF37D0, 0x1963, 0x47C4, {0xAA, 0x48, 0x72, 0x47, 0x6D, 0xB7, 0xCF, 0x49}};

// "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}": braces, lower case, as the
// registry stores class GUIDs.
WideString GuidToRegistryString(const GUID& guid);

} // namespace kplat
