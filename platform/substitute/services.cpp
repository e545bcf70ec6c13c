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

template <class F> ModuleExport Export(const char* name, F* entry) {
    return ModuleExport{name, reinterpret_cast<FARPROC>(entry)};
}

std::vector<ModuleExport> SetupExports() {
    namespace s = substitute;
    return {
        Export("SetupDiGetClassDevsW", &s::SetupDiGetClassDevsW),
        Export("SetupDiEnumDeviceInterfaces", &s::SetupDiEnumDeviceInterfaces),
        Export("SetupDiGetDeviceInterfaceDetailW", &s::SetupDiGetDeviceInterfaceDetailW),
        Export("SetupDiGetDeviceRegistryPropertyW", &s::SetupDiGetDeviceRegistryPropertyW),
        Export("SetupDiDestroyDeviceInfoList", &s::SetupDiDestroyDeviceInfoList),
    };
}

std::vector<ModuleExport> HidExports() {
    namespace s = substitute;
    namespace p = hidparse;
    return {
        Export("HidD_Hello", &s::HidD_Hello),
        Export("HidD_GetHidGuid", &s::HidD_GetHidGuid),
        Export("HidD_GetPreparsedData", &s::HidD_GetPreparsedData),
        Export("HidD_FreePreparsedData", &s::HidD_FreePreparsedData),
        Export("HidD_GetConfiguration", &s::HidD_GetConfiguration),
        Export("HidD_SetConfiguration", &s::HidD_SetConfiguration),
        Export("HidD_FlushQueue", &s::HidD_FlushQueue),
        Export("HidD_GetFeature", &s::HidD_GetFeature),
        Export("HidD_SetFeature", &s::HidD_SetFeature),
        Export("HidD_GetInputReport", &s::HidD_GetInputReport),
        Export("HidD_SetOutputReport", &s::HidD_SetOutputReport),
        Export("HidD_GetNumInputBuffers", &s::HidD_GetNumInputBuffers),
        Export("HidD_SetNumInputBuffers", &s::HidD_SetNumInputBuffers),
        Export("HidD_GetAttributes", &s::HidD_GetAttributes),
        Export("HidD_GetManufacturerString", &s::HidD_GetManufacturerString),
        Export("HidD_GetProductString", &s::HidD_GetProductString),
        Export("HidD_GetSerialNumberString", &s::HidD_GetSerialNumberString),
        Export("HidD_GetPhysicalDescriptor", &s::HidD_GetPhysicalDescriptor),
        Export("HidD_GetIndexedString", &s::HidD_GetIndexedString),
        Export("HidP_GetCaps", &p::HidP_GetCaps),
        Export("HidP_GetLinkCollectionNodes", &p::HidP_GetLinkCollectionNodes),
        Export("HidP_GetSpecificButtonCaps", &p::HidP_GetSpecificButtonCaps),
        Export("HidP_GetButtonCaps", &p::HidP_GetButtonCaps),
        Export("HidP_GetSpecificValueCaps", &p::HidP_GetSpecificValueCaps),
        Export("HidP_GetValueCaps", &p::HidP_GetValueCaps),
        Export("HidP_GetData", &p::HidP_GetData),
        Export("HidP_SetData", &p::HidP_SetData),
        Export("HidP_MaxDataListLength", &p::HidP_MaxDataListLength),
        Export("HidP_GetUsages", &p::HidP_GetUsages),
        Export("HidP_SetUsages", &p::HidP_SetUsages),
        Export("HidP_UnsetUsages", &p::HidP_UnsetUsages),
        Export("HidP_GetUsagesEx", &p::HidP_GetUsagesEx),
        Export("HidP_GetUsageValue", &p::HidP_GetUsageValue),
        Export("HidP_GetScaledUsageValue", &p::HidP_GetScaledUsageValue),
        Export("HidP_SetUsageValue", &p::HidP_SetUsageValue),
        Export("HidP_SetScaledUsageValue", &p::HidP_SetScaledUsageValue),
        Export("HidP_GetUsageValueArray", &p::HidP_GetUsageValueArray),
        Export("HidP_SetUsageValueArray", &p::HidP_SetUsageValueArray),
        Export("HidP_MaxUsageListLength", &p::HidP_MaxUsageListLength),
        Export("HidP_UsageListDifference", &p::HidP_UsageListDifference),
        Export("HidP_TranslateUsagesToI8042ScanCodes", &p::HidP_TranslateUsagesToI8042ScanCodes),
        Export("HidP_GetExtendedAttributes", &p::HidP_GetExtendedAttributes),
        Export("HidP_InitializeReportForID", &p::HidP_InitializeReportForID),
    };
}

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
