// Registry values in their stored form, and the GUID text of the registry.
#include "platform/substitute/devicesource.h"

#include "platform/hidparse/hidparse.h"
#include "platform/setupapitypes.h"
#include "platform/substitute/hidguids.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kplat {

namespace {

// Writes each UTF-16 unit low byte first, then a two-byte terminator: u"HID" becomes 48 00 49 00
// 44 00 00 00.
void AppendUnits(std::vector<BYTE>& out, const WideString& text) {
    for (WCHAR unit : text) {
        out.push_back(static_cast<BYTE>(unit & 0xFF));
        out.push_back(static_cast<BYTE>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// The map is const, and std::map nodes never move, so a pointer returned by Find stays valid as
// long as the table.
class FixedTable final : public RegistryProperties {
public:
    explicit FixedTable(std::map<DWORD, RegistryProperty> properties)
        : FProperties(std::move(properties)) {}
    const RegistryProperty* Find(DWORD code) const override {
        auto it = FProperties.find(code);
        return it == FProperties.end() ? nullptr : &it->second;
    }

private:
    const std::map<DWORD, RegistryProperty> FProperties;
};

} // namespace

std::shared_ptr<const RegistryProperties>
FixedProperties(std::map<DWORD, RegistryProperty> properties) {
    return std::make_shared<FixedTable>(std::move(properties));
}

RegistryProperty TextProperty(const WideString& text) {
    RegistryProperty p{REG_SZ, {}};
    AppendUnits(p.Data, text);
    return p;
}

// Each string brings its own terminator and the final empty string adds one more. {"A", "B"} gives
// 41 00 00 00 42 00 00 00 00 00, and an empty list gives only 00 00.
RegistryProperty MultiTextProperty(const std::vector<WideString>& strings) {
    RegistryProperty p{REG_MULTI_SZ, {}};
    for (const auto& s : strings)
        AppendUnits(p.Data, s);
    AppendUnits(p.Data, WideString());
    return p;
}

// Stored little-endian: 0xA0 becomes A0 00 00 00.
RegistryProperty NumberProperty(DWORD value) {
    return RegistryProperty{REG_DWORD,
                            {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                             static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)}};
}

RegistryProperty BinaryProperty(std::vector<BYTE> bytes) {
    return RegistryProperty{REG_BINARY, std::move(bytes)};
}

// Copies the GUID's in-memory layout byte for byte, with no reordering of fields.
RegistryProperty GuidProperty(const GUID& guid) {
    std::vector<BYTE> bytes(sizeof(GUID));
    std::memcpy(bytes.data(), &guid, sizeof(GUID));
    return BinaryProperty(std::move(bytes));
}

// vsnprintf truncates the result to 159 characters. Each char then becomes one WCHAR, with no
// decoding.
WideString FormatText(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return WideString(text, text + std::strlen(text));
}

// Parses the descriptor only to read the page and usage from its caps, and frees the parse at
// once.
std::optional<CollectionUsage> TopLevelUsage(const std::vector<BYTE>& descriptor) {
    if (descriptor.empty())
        return std::nullopt;
    PHIDP_PREPARSED_DATA parsed =
        hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size());
    if (!parsed)
        return std::nullopt;
    HIDP_CAPS caps{};
    hidparse::HidP_GetCaps(parsed, &caps);
    hidparse::FreePreparsedData(parsed);
    return CollectionUsage{caps.UsagePage, caps.Usage};
}

void AddHidCollectionIds(USHORT vendorId, USHORT productId, std::optional<USHORT> version,
                         const std::vector<BYTE>& reportDescriptor,
                         std::map<DWORD, RegistryProperty>& properties) {
    AddHidCollectionIds(vendorId, productId, version, TopLevelUsage(reportDescriptor), properties);
}

// Overwrites any hardware or compatible IDs already in the map. For example, with vendor 0x1234,
// product 0x5678, no version and usage page 0xFF00 with usage 1, the hardware IDs are
// HID\VID_1234&PID_5678 and HID\VID_1234&UP:FF00_U:0001. The compatible IDs are
// HID_DEVICE_UP:FF00_U:0001, HID_DEVICE_UP:FF00 and HID_DEVICE.
void AddHidCollectionIds(USHORT vendorId, USHORT productId, std::optional<USHORT> version,
                         std::optional<CollectionUsage> usage,
                         std::map<DWORD, RegistryProperty>& properties) {
    const unsigned vid = vendorId, pid = productId;
    std::vector<WideString> hardwareIds;
    if (version)
        hardwareIds.push_back(
            FormatText("HID\\VID_%04X&PID_%04X&REV_%04X", vid, pid, unsigned{*version}));
    hardwareIds.push_back(FormatText("HID\\VID_%04X&PID_%04X", vid, pid));
    std::vector<WideString> compatibleIds;
    if (usage) {
        const unsigned up = usage->Page, u = usage->Usage;
        hardwareIds.push_back(FormatText("HID\\VID_%04X&UP:%04X_U:%04X", vid, up, u));
        compatibleIds.push_back(FormatText("HID_DEVICE_UP:%04X_U:%04X", up, u));
        compatibleIds.push_back(FormatText("HID_DEVICE_UP:%04X", up));
    }
    compatibleIds.push_back(u"HID_DEVICE");
    properties[SPDRP_HARDWAREID] = MultiTextProperty(hardwareIds);
    properties[SPDRP_COMPATIBLEIDS] = MultiTextProperty(compatibleIds);
}

// Lowercase hex with braces, 38 characters, which fit in the 40-byte buffer with the terminator.
WideString GuidToRegistryString(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return WideString(text, text + std::char_traits<char>::length(text));
}

} // namespace kplat
