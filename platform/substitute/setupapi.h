// The device-setup substitute ("SetupApi.dll") over a device source. Only
// what the HID layer asks of the system is offered: the set of present HID
// device interfaces, their paths and their devices' registry properties.
//
// Documented behaviour kept:
// - SetupDiGetClassDevsW gives the HID interfaces for the HID interface class
//   GUID (or DIGCF_ALLCLASSES) with DIGCF_DEVICEINTERFACE, a snapshot taken
//   at the call; any other class, a set without DIGCF_DEVICEINTERFACE, or an
//   enumerator other than "HID" gives an empty set. Only present devices are
//   known, so DIGCF_PRESENT changes nothing. A null GUID without
//   DIGCF_ALLCLASSES fails with ERROR_INVALID_PARAMETER.
// - Output records whose cbSize is wrong fail with ERROR_INVALID_USER_BUFFER,
//   input records with ERROR_INVALID_PARAMETER; an unknown set handle fails
//   with ERROR_INVALID_HANDLE; enumeration ends with ERROR_NO_MORE_ITEMS.
// - The interface detail answers a query without a buffer with
//   ERROR_INSUFFICIENT_BUFFER and the required size, and fills the
//   SP_DEVINFO_DATA (DevInst = the instance number) on both calls.
// - A registry property the device lacks fails with ERROR_INVALID_DATA and
//   leaves the caller's buffer as it was; a buffer too small for it fails
//   with ERROR_INSUFFICIENT_BUFFER, with the type and required size set and
//   the buffer untouched; codes beyond the last defined property fail with
//   ERROR_INVALID_REG_PROPERTY.
#pragma once

#include "platform/setupapitypes.h"
#include "platform/substitute/devicesource.h"

#include <cstddef>
#include <memory>

#ifndef _WIN32
#define ERROR_INVALID_DATA 13u
#define ERROR_INVALID_REG_PROPERTY 0x209u
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define SPINT_ACTIVE 0x00000001u
#define SPDRP_MAXIMUM_PROPERTY 0x00000025u
#endif

namespace kplat::substitute {

// The fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_W, its cbSize: 8 on
// 64-bit builds, 6 on 32-bit ones.
inline constexpr DWORD kDetailFixedSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
inline constexpr std::size_t kDetailPathOffset =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

// The source behind every set made from now on (empty: every set is empty).
void SetDeviceSource(std::shared_ptr<DeviceSource> source);

// The entries of platform/serviceentries.h.
KPLAT_SETUP_ENTRIES(KPLAT_ENTRY_FUNCTION)

} // namespace kplat::substitute
