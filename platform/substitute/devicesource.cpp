// Registry values in their stored form, and the GUID text of the registry.
#include "platform/substitute/devicesource.h"

#include "platform/setupapitypes.h"
#include "platform/substitute/hidguids.h"

#include <cstdio>

namespace kplat {

namespace {

void AppendUnits(std::vector<BYTE>& out, const WideString& text) {
    for (WCHAR unit : text) {
        out.push_back(static_cast<BYTE>(unit & 0xFF));
        out.push_back(static_cast<BYTE>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

} // namespace

RegistryProperty TextProperty(const WideString& text) {
    RegistryProperty p{REG_SZ, {}};
    AppendUnits(p.Data, text);
    return p;
}

RegistryProperty MultiTextProperty(const std::vector<WideString>& strings) {
    RegistryProperty p{REG_MULTI_SZ, {}};
    for (const auto& s : strings)
        AppendUnits(p.Data, s);
    AppendUnits(p.Data, WideString());
    return p;
}

RegistryProperty NumberProperty(DWORD value) {
    return RegistryProperty{REG_DWORD,
                            {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                             static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)}};
}

RegistryProperty BinaryProperty(std::vector<BYTE> bytes) {
    return RegistryProperty{REG_BINARY, std::move(bytes)};
}

WideString GuidToRegistryString(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return WideString(text, text + std::char_traits<char>::length(text));
}

} // namespace kplat
