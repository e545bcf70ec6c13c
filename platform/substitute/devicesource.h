// The present HID interfaces, as the device-setup substitute sees them.
//
// A device source lists the HID device interfaces that are present now: the
// instance number of each device, the interface path that CreateFileW opens,
// and the device's registry properties (SPDRP_* code -> type and data, as
// SetupDiGetDeviceRegistryPropertyW hands them out). The Linux source (udev)
// and the simulated bus implement it; the SetupApi substitute is written once
// over it. A source announces every change of its set itself, with
// kplat::BroadcastDeviceChange(), as the system broadcasts a device change.
//
// A source may work a property out only when it is first asked for: listing
// the interfaces is then cheap, and a caller pays for what it reads.
#pragma once

#include "platform/win32types.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kplat {

struct RegistryProperty {
    DWORD Type = 0; // REG_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY...
    std::vector<BYTE> Data;
};

// The registry properties of one device, by SPDRP_* code.
class RegistryProperties {
public:
    virtual ~RegistryProperties() = default;
    // The property, or null when the device lacks it. Any thread. The answer
    // for a code never changes, and a property handed out stays valid as
    // long as this object.
    virtual const RegistryProperty* Find(DWORD code) const = 0;
};

// Properties known in full beforehand.
std::shared_ptr<const RegistryProperties>
FixedProperties(std::map<DWORD, RegistryProperty> properties);

struct DeviceInterface {
    // Stable while the device stays plugged in, new when it comes back.
    DWORD InstanceNumber = 0;
    WideString Path;
    std::shared_ptr<const RegistryProperties> Properties; // null: none
};

class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // A snapshot of the present HID interfaces, in a stable order. Any thread.
    virtual std::vector<DeviceInterface> PresentInterfaces() = 0;
};

// Registry values in their stored form: UTF-16 text with its terminator, a
// multi-string with one terminator per string and a final empty one, a 32-bit
// little-endian number, raw bytes.
RegistryProperty TextProperty(const WideString& text);
RegistryProperty MultiTextProperty(const std::vector<WideString>& strings);
RegistryProperty NumberProperty(DWORD value);
RegistryProperty BinaryProperty(std::vector<BYTE> bytes);
RegistryProperty GuidProperty(const GUID& guid); // the 16 bytes of the record

// printf-style ASCII text (at most 159 characters) as a wide string.
__attribute__((format(printf, 1, 2))) WideString FormatText(const char* format, ...);

// SPDRP_HARDWAREID and SPDRP_COMPATIBLEIDS as Windows gives them to a HID
// collection: HID\VID_vvvv&PID_pppp&REV_rrrr (when the version is known),
// HID\VID_vvvv&PID_pppp, and the usage forms of the top-level collection
// (HID\VID_vvvv&UP:uuuu_U:nnnn; HID_DEVICE_UP:uuuu_U:nnnn, HID_DEVICE_UP:uuuu)
// when the report descriptor parses; HID_DEVICE last.
void AddHidCollectionIds(USHORT vendorId, USHORT productId, std::optional<USHORT> version,
                         const std::vector<BYTE>& reportDescriptor,
                         std::map<DWORD, RegistryProperty>& properties);

// The usage page and usage of a report descriptor's top-level collection;
// none when the descriptor is empty or does not parse.
struct CollectionUsage {
    USHORT Page = 0;
    USHORT Usage = 0;
};
std::optional<CollectionUsage> TopLevelUsage(const std::vector<BYTE>& reportDescriptor);

// AddHidCollectionIds with the top-level usage already worked out.
void AddHidCollectionIds(USHORT vendorId, USHORT productId, std::optional<USHORT> version,
                         std::optional<CollectionUsage> usage,
                         std::map<DWORD, RegistryProperty>& properties);

// Registers the substitute "SetupApi.dll" (over source) and "HID.dll" (over
// the device files of the handles it is given) in the module registry, and the
// version block of "HID.dll". A later call replaces the source. Unregister
// removes both modules and the version block; handles already bound stay
// harmless but find no devices.
void RegisterSubstituteServices(std::shared_ptr<DeviceSource> source);
void UnregisterSubstituteServices();

} // namespace kplat
