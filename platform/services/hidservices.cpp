// The run-time binding of the HID class services and the device-setup
// services. The same code on every system: on Windows LoadLibrary is the
// system's, elsewhere the module registry's.
#include "platform/services/hidservices.h"

#include "platform/sysversion.h"
#include "platform/win32api.h"

#include <cfenv>
#include <utility>

PFN_HidD_Hello HidD_Hello;
PFN_HidD_GetHidGuid HidD_GetHidGuid;
PFN_HidD_GetPreparsedData HidD_GetPreparsedData;
PFN_HidD_FreePreparsedData HidD_FreePreparsedData;
PFN_HidD_GetConfiguration HidD_GetConfiguration;
PFN_HidD_SetConfiguration HidD_SetConfiguration;
PFN_HidD_FlushQueue HidD_FlushQueue;
PFN_HidD_GetFeature HidD_GetFeature;
PFN_HidD_SetFeature HidD_SetFeature;
PFN_HidD_GetNumInputBuffers HidD_GetNumInputBuffers;
PFN_HidD_SetNumInputBuffers HidD_SetNumInputBuffers;
PFN_HidD_GetAttributes HidD_GetAttributes;
PFN_HidD_GetManufacturerString HidD_GetManufacturerString;
PFN_HidD_GetProductString HidD_GetProductString;
PFN_HidD_GetSerialNumberString HidD_GetSerialNumberString;
PFN_HidD_GetPhysicalDescriptor HidD_GetPhysicalDescriptor;
PFN_HidD_GetIndexedString HidD_GetIndexedString;
PFN_HidD_GetInputReport HidD_GetInputReport;
PFN_HidD_SetOutputReport HidD_SetOutputReport;

PFN_HidP_GetCaps HidP_GetCaps;
PFN_HidP_GetLinkCollectionNodes HidP_GetLinkCollectionNodes;
PFN_HidP_GetSpecificButtonCaps HidP_GetSpecificButtonCaps;
PFN_HidP_GetButtonCaps HidP_GetButtonCaps;
PFN_HidP_GetSpecificValueCaps HidP_GetSpecificValueCaps;
PFN_HidP_GetValueCaps HidP_GetValueCaps;
PFN_HidP_GetData HidP_GetData;
PFN_HidP_SetData HidP_SetData;
PFN_HidP_MaxDataListLength HidP_MaxDataListLength;
PFN_HidP_GetUsages HidP_GetUsages;
PFN_HidP_SetUsages HidP_SetUsages;
PFN_HidP_UnsetUsages HidP_UnsetUsages;
PFN_HidP_GetUsagesEx HidP_GetUsagesEx;
PFN_HidP_GetUsageValue HidP_GetUsageValue;
PFN_HidP_GetScaledUsageValue HidP_GetScaledUsageValue;
PFN_HidP_SetUsageValue HidP_SetUsageValue;
PFN_HidP_SetScaledUsageValue HidP_SetScaledUsageValue;
PFN_HidP_GetUsageValueArray HidP_GetUsageValueArray;
PFN_HidP_SetUsageValueArray HidP_SetUsageValueArray;
PFN_HidP_MaxUsageListLength HidP_MaxUsageListLength;
PFN_HidP_UsageListDifference HidP_UsageListDifference;
PFN_HidP_TranslateUsagesToI8042ScanCodes HidP_TranslateUsagesToI8042ScanCodes;
PFN_HidP_GetUsages HidP_GetButtons;
PFN_HidP_SetUsages HidP_SetButtons;
PFN_HidP_UnsetUsages HidP_UnsetButtons;
PFN_HidP_GetUsagesEx HidP_GetButtonsEx;
PFN_HidP_MaxUsageListLength HidP_MaxButtonListLength;
PFN_HidP_GetExtendedAttributes HidP_GetExtendedAttributes;
PFN_HidP_InitializeReportForID HidP_InitializeReportForID;

PFN_SetupDiGetClassDevsW SetupDiGetClassDevsW;
PFN_SetupDiEnumDeviceInterfaces SetupDiEnumDeviceInterfaces;
PFN_SetupDiGetDeviceInterfaceDetailW SetupDiGetDeviceInterfaceDetailW;
PFN_SetupDiGetDeviceRegistryPropertyW SetupDiGetDeviceRegistryPropertyW;
PFN_SetupDiDestroyDeviceInfoList SetupDiDestroyDeviceInfoList;

namespace {

HMODULE gHidModule = nullptr;
HMODULE gSetupModule = nullptr;
int gSetupUseCount = 0;

template <class Entry> void Resolve(Entry& entry, HMODULE module, const char* name, bool& found) {
    // Through void (*)(), which converts to and from any function type
    // without a warning (Windows' FARPROC returns INT_PTR).
    entry = reinterpret_cast<Entry>(
        reinterpret_cast<void (*)()>(ResolveServiceEntry(module, name, found)));
}

// Looks an entry up only when the system offers it; otherwise it stays empty
// without failing the bind.
template <class Entry>
void ResolveGated(Entry& entry, bool offered, HMODULE module, const char* name, bool& found) {
    if (offered)
        Resolve(entry, module, name, found);
    else
        entry = nullptr;
}

// The input/output report entries exist from NT 5.1 on. The version is
// compared as a (major, minor) pair: a separate minor >= 1 test would deny
// them to 6.0 and 10.0, which have them.
bool OffersInputOutputReports(const kplat::SystemVersion& v) {
    return v.PlatformId == kplat::kPlatformWin32NT &&
           std::pair(v.Major, v.Minor) >= std::pair<DWORD, DWORD>(5, 1);
}

bool OffersExtendedParsing(const kplat::SystemVersion& v) {
    return v.PlatformId == kplat::kPlatformWin32NT && v.Major >= 5;
}

template <class F> void ForEachHidEntry(F&& f) {
    f(HidD_Hello, "HidD_Hello");
    f(HidD_GetHidGuid, "HidD_GetHidGuid");
    f(HidD_GetPreparsedData, "HidD_GetPreparsedData");
    f(HidD_FreePreparsedData, "HidD_FreePreparsedData");
    f(HidD_GetConfiguration, "HidD_GetConfiguration");
    f(HidD_SetConfiguration, "HidD_SetConfiguration");
    f(HidD_FlushQueue, "HidD_FlushQueue");
    f(HidD_GetFeature, "HidD_GetFeature");
    f(HidD_SetFeature, "HidD_SetFeature");
    f(HidD_GetNumInputBuffers, "HidD_GetNumInputBuffers");
    f(HidD_SetNumInputBuffers, "HidD_SetNumInputBuffers");
    f(HidD_GetAttributes, "HidD_GetAttributes");
    f(HidD_GetManufacturerString, "HidD_GetManufacturerString");
    f(HidD_GetProductString, "HidD_GetProductString");
    f(HidD_GetSerialNumberString, "HidD_GetSerialNumberString");
    f(HidD_GetPhysicalDescriptor, "HidD_GetPhysicalDescriptor");
    f(HidD_GetIndexedString, "HidD_GetIndexedString");
    f(HidP_GetCaps, "HidP_GetCaps");
    f(HidP_GetLinkCollectionNodes, "HidP_GetLinkCollectionNodes");
    f(HidP_GetSpecificButtonCaps, "HidP_GetSpecificButtonCaps");
    f(HidP_GetButtonCaps, "HidP_GetButtonCaps");
    f(HidP_GetSpecificValueCaps, "HidP_GetSpecificValueCaps");
    f(HidP_GetValueCaps, "HidP_GetValueCaps");
    f(HidP_GetData, "HidP_GetData");
    f(HidP_SetData, "HidP_SetData");
    f(HidP_MaxDataListLength, "HidP_MaxDataListLength");
    f(HidP_GetUsages, "HidP_GetUsages");
    f(HidP_GetButtons, "HidP_GetUsages");
    f(HidP_SetUsages, "HidP_SetUsages");
    f(HidP_SetButtons, "HidP_SetUsages");
    f(HidP_UnsetUsages, "HidP_UnsetUsages");
    f(HidP_UnsetButtons, "HidP_UnsetUsages");
    f(HidP_GetUsagesEx, "HidP_GetUsagesEx");
    f(HidP_GetButtonsEx, "HidP_GetUsagesEx");
    f(HidP_GetUsageValue, "HidP_GetUsageValue");
    f(HidP_GetScaledUsageValue, "HidP_GetScaledUsageValue");
    f(HidP_SetUsageValue, "HidP_SetUsageValue");
    f(HidP_SetScaledUsageValue, "HidP_SetScaledUsageValue");
    f(HidP_GetUsageValueArray, "HidP_GetUsageValueArray");
    f(HidP_SetUsageValueArray, "HidP_SetUsageValueArray");
    f(HidP_MaxUsageListLength, "HidP_MaxUsageListLength");
    f(HidP_MaxButtonListLength, "HidP_MaxUsageListLength");
    f(HidP_UsageListDifference, "HidP_UsageListDifference");
    f(HidP_TranslateUsagesToI8042ScanCodes, "HidP_TranslateUsagesToI8042ScanCodes");
}

template <class F> void ForEachSetupEntry(F&& f) {
    f(SetupDiGetClassDevsW, "SetupDiGetClassDevsW");
    f(SetupDiEnumDeviceInterfaces, "SetupDiEnumDeviceInterfaces");
    f(SetupDiGetDeviceInterfaceDetailW, "SetupDiGetDeviceInterfaceDetailW");
    f(SetupDiGetDeviceRegistryPropertyW, "SetupDiGetDeviceRegistryPropertyW");
    f(SetupDiDestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
}

void ClearHidEntries() {
    ForEachHidEntry([](auto& entry, const char*) { entry = nullptr; });
    HidD_GetInputReport = nullptr;
    HidD_SetOutputReport = nullptr;
    HidP_GetExtendedAttributes = nullptr;
    HidP_InitializeReportForID = nullptr;
}

void ClearSetupEntries() {
    ForEachSetupEntry([](auto& entry, const char*) { entry = nullptr; });
}

HMODULE LoadServiceModule(LPCWSTR fileName) {
#ifdef _WIN32
    // Only the system's own copy: a bare name would also search the
    // program's folder and the current directory first.
    return LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
#else
    return LoadLibraryW(fileName);
#endif
}

} // namespace

bool OpenServiceLibrary(HMODULE& cell, LPCWSTR fileName) {
    if (!cell) {
        const UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
        std::fenv_t environment;
        const bool saved = std::fegetenv(&environment) == 0;
        cell = LoadServiceModule(fileName);
        if (saved)
            std::fesetenv(&environment);
        SetErrorMode(previousMode);
    }
    return cell != nullptr;
}

void CloseServiceLibrary(HMODULE& cell) {
    if (cell)
        FreeLibrary(cell);
    cell = nullptr;
}

FARPROC ResolveServiceEntry(HMODULE module, const char* name, bool& found) {
    if (!module)
        return nullptr;
    FARPROC proc = GetProcAddress(module, name);
    if (!proc)
        found = false;
    return proc;
}

bool BindHidServices() {
    if (!OpenServiceLibrary(gHidModule, KW("HID.dll")))
        return false;
    bool found = true;
    ForEachHidEntry(
        [&](auto& entry, const char* name) { Resolve(entry, gHidModule, name, found); });
    const kplat::SystemVersion version = kplat::GetSystemVersion();
    const bool inputOutput = OffersInputOutputReports(version);
    const bool extended = OffersExtendedParsing(version);
    ResolveGated(HidD_GetInputReport, inputOutput, gHidModule, "HidD_GetInputReport", found);
    ResolveGated(HidD_SetOutputReport, inputOutput, gHidModule, "HidD_SetOutputReport", found);
    ResolveGated(HidP_GetExtendedAttributes, extended, gHidModule, "HidP_GetExtendedAttributes",
                 found);
    ResolveGated(HidP_InitializeReportForID, extended, gHidModule, "HidP_InitializeReportForID",
                 found);
    if (!found)
        UnbindHidServices();
    return found;
}

void UnbindHidServices() {
    CloseServiceLibrary(gHidModule);
    ClearHidEntries();
}

bool HidServicesBound() {
    return gHidModule != nullptr;
}

bool BindSetupServices() {
    ++gSetupUseCount;
    if (gSetupUseCount > 1)
        return true;
    bool found = OpenServiceLibrary(gSetupModule, KW("SetupApi.dll"));
    if (found)
        ForEachSetupEntry(
            [&](auto& entry, const char* name) { Resolve(entry, gSetupModule, name, found); });
    if (!found) {
        --gSetupUseCount;
        CloseServiceLibrary(gSetupModule);
        ClearSetupEntries();
    }
    return found;
}

void UnbindSetupServices() {
    --gSetupUseCount;
    if (gSetupUseCount <= 0) {
        CloseServiceLibrary(gSetupModule);
        ClearSetupEntries();
    }
}
