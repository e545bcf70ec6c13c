// Registers the substitute "SetupApi.dll" and "HID.dll" in the module
// registry, under the export names the binding looks up, and the version
// block of "HID.dll".
#include "platform/hidparse/hidparse.h"
#include "platform/services/modules.h"
#include "platform/substitute/devicesource.h"
#include "platform/substitute/hidclass.h"
#include "platform/substitute/setupapi.h"
#include "platform/version/versioninfo.h"

namespace kplat {

namespace {

// Each substitute function is exported under its entry's name, as a function
// of the entry's type (a function that does not match does not compile).
#define KPLAT_SUBSTITUTE_EXPORT(name, ...)                                                         \
    ModuleExport{#name, reinterpret_cast<FARPROC>(static_cast<PFN_##name>(&substitute::name))},
#define KPLAT_HIDPARSE_EXPORT(name, ...)                                                           \
    ModuleExport{#name, reinterpret_cast<FARPROC>(static_cast<PFN_##name>(&hidparse::name))},

std::vector<ModuleExport> SetupExports() {
    return {KPLAT_SETUP_ENTRIES(KPLAT_SUBSTITUTE_EXPORT)};
}

std::vector<ModuleExport> HidExports() {
    return {KPLAT_HIDD_ENTRIES(KPLAT_SUBSTITUTE_EXPORT) KPLAT_HIDP_ENTRIES(KPLAT_HIDPARSE_EXPORT)};
}

#undef KPLAT_SUBSTITUTE_EXPORT
#undef KPLAT_HIDPARSE_EXPORT

std::vector<BYTE> HidVersionBlock() {
    constexpr WORD kLang = 0x0409;
    constexpr WORD kCodePage = 0x04E4;
    VersionBlockBuilder builder;
    builder.SetFileVersion(10, 0, 0, 1)
        .SetProductVersion(10, 0, 0, 1)
        .SetFileType(VFT_DLL)
        .AddString(kLang, kCodePage, u"CompanyName", u"Kestrine-256")
        .AddString(kLang, kCodePage, u"FileDescription", u"Services de classe HID (substitut)")
        .AddString(kLang, kCodePage, u"FileVersion", u"10.0.0.1")
        .AddString(kLang, kCodePage, u"InternalName", u"hid")
        .AddString(kLang, kCodePage, u"OriginalFilename", u"HID.DLL")
        .AddString(kLang, kCodePage, u"ProductName", u"Kestrine-256")
        .AddString(kLang, kCodePage, u"ProductVersion", u"10.0.0.1");
    return builder.Build();
}

} // namespace

void RegisterSubstituteServices(std::shared_ptr<DeviceSource> source) {
    substitute::SetDeviceSource(std::move(source));
    RegisterModule(u"SetupApi.dll", SetupExports());
    RegisterModule(u"HID.dll", HidExports());
    RegisterVersionBlock(u"HID.dll", HidVersionBlock());
}

void UnregisterSubstituteServices() {
    UnregisterModule(u"HID.dll");
    UnregisterModule(u"SetupApi.dll");
    UnregisterVersionBlock(u"HID.dll");
    substitute::SetDeviceSource(nullptr);
}

} // namespace kplat
