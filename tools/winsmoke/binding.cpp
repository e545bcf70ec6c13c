// The system version, and the binding of the system's own HID class services
// and device-setup services.
#include "tools/winsmoke/smoke.h"

#include "platform/services/hidservices.h"
#include "platform/sysversion.h"

#include <cfenv>
#include <float.h>

#include <algorithm>
#include <vector>

namespace smoke {

namespace {

// The names the binding looks up in each library, required or gated.
struct EntryName {
    // Export name as text, produced by stringizing the entry's name in the macro below.
    const char* name;
    // Required entries must be exported; any other gate value marks an entry that Names(..., true)
    // collects and checks separately.
    kplat::ServiceGate gate;
};
// Expands each KPLAT_*_ENTRIES item into one EntryName and ignores any extra macro arguments; the
// comma left after the last item is allowed in a braced initializer.
#define KPLAT_ENTRY_NAME_AND_GATE(name, gate, ...) EntryName{#name, kplat::ServiceGate::gate},
constexpr EntryName kHidEntries[] = {KPLAT_HID_ENTRIES(KPLAT_ENTRY_NAME_AND_GATE)};
constexpr EntryName kSetupEntries[] = {KPLAT_SETUP_ENTRIES(KPLAT_ENTRY_NAME_AND_GATE)};
#undef KPLAT_ENTRY_NAME_AND_GATE

// Returns the required entries' names when gated is false and every other entry's name when it is
// true, in table order; e.g. a table with two required entries and one gated one gives two names
// for false and one for true.
template <std::size_t N> std::vector<const char*> Names(const EntryName (&entries)[N], bool gated) {
    std::vector<const char*> names;
    for (const EntryName& entry : entries)
        if ((entry.gate != kplat::ServiceGate::Required) == gated)
            names.push_back(entry.name);
    return names;
}

// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Names which of `names` the system's copy of `file` does not export.
std::vector<std::string> MissingExports(const wchar_t* file,
                                        const std::vector<const char*>& names) {
    std::vector<std::string> missing;
    // LOAD_LIBRARY_SEARCH_SYSTEM32 searches only the system directory, so a library of the same
    // name beside the program is not the one checked.
    const HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return {"(the library itself, error " + std::to_string(GetLastError()) + ")"};
    for (const char* name : names)
        if (!GetProcAddress(module, name))
            missing.emplace_back(name);
    // Only the GetProcAddress results were needed, so the library is released before returning;
    // the names stay valid because they come from the static tables.
    FreeLibrary(module);
    return missing;
}

void CheckExports(const wchar_t* file, const char* label, const std::vector<const char*>& names) {
    const std::vector<std::string> missing = MissingExports(file, names);
    std::string list;
    for (const std::string& name : missing)
        list += " " + name;
    // Passes only when nothing is missing; otherwise the line ends with each missing name, each
    // one after a space.
    Check(missing.empty(), std::string(label) + " exports every entry looked up" +
                               (missing.empty() ? "" : ": missing" + list));
}

// What the binding holds, button entries included (those are required).
struct BoundEntry {
    bool set;
    kplat::ServiceGate gate;
};
// Here name refers to the bound entry variable of the same name, so set records whether the
// binding filled it.
#define KPLAT_BOUND_ENTRY(name, gate, ...) BoundEntry{name != nullptr, kplat::ServiceGate::gate},
// Button entries take no gate argument and are recorded as Required.
#define KPLAT_BOUND_BUTTON_ENTRY(name, exportName)                                                 \
    BoundEntry{name != nullptr, kplat::ServiceGate::Required},
std::vector<BoundEntry> BoundHidEntries() {
    return {KPLAT_HID_ENTRIES(KPLAT_BOUND_ENTRY)
                KPLAT_HIDP_BUTTON_ENTRIES(KPLAT_BOUND_BUTTON_ENTRY)};
}
#undef KPLAT_BOUND_ENTRY
#undef KPLAT_BOUND_BUTTON_ENTRY

// An entry passes when it is set or not Required, so unset gated entries are allowed; an empty
// list passes.
bool AllRequiredHidEntriesSet() {
    const std::vector<BoundEntry> entries = BoundHidEntries();
    return std::all_of(entries.begin(), entries.end(), [](const BoundEntry& e) {
        return e.set || e.gate != kplat::ServiceGate::Required;
    });
}

// True only when no entry, gated or required, is still set.
bool AllHidEntriesEmpty() {
    const std::vector<BoundEntry> entries = BoundHidEntries();
    return std::none_of(entries.begin(), entries.end(), [](const BoundEntry& e) { return e.set; });
}

void CheckSetupCalls() {
    GUID guid{};
    // guid starts zeroed, so a call that writes nothing fails the comparison.
    HidD_GetHidGuid(&guid);
    Check(guid == kHidInterfaceClass,
          "HidD_GetHidGuid gives {4D1E55B2-F16F-11CF-88CB-001111000030}");
    const HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Without a set there is nothing to walk or destroy.
    if (!Check(set != INVALID_HANDLE_VALUE, "SetupDiGetClassDevsW gives a device set"))
        return;
    // count doubles as the member index, so the walk asks for 0, 1, 2, and so on until the call
    // fails.
    DWORD count = 0;
    for (;;) {
        SP_DEVICE_INTERFACE_DATA data{};
        // cbSize must be set on each fresh structure before the call fills it.
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, count, &data))
            break;
        ++count;
    }
    // A walk that stops for any other error fails here; with three interfaces it stops at index 3
    // with ERROR_NO_MORE_ITEMS.
    Check(GetLastError() == ERROR_NO_MORE_ITEMS,
          "the interface walk ends with ERROR_NO_MORE_ITEMS after " + std::to_string(count) +
              " HID interface(s)");
    Check(SetupDiDestroyDeviceInfoList(set) != FALSE, "SetupDiDestroyDeviceInfoList");
}

void CheckGatedByVersion() {
    // A system reporting NT 5.0 gets the extended entries but not the
    // input/output report ones.
    kplat::SetSystemVersionForTesting({kplat::kPlatformWin32NT, 5, 0});
    // CheckBinding has already unbound by this point, so this bind starts from the unbound state
    // under the forced version.
    const bool bound = BindHidServices();
    Check(bound && !HidD_GetInputReport && !HidD_SetOutputReport && HidP_GetExtendedAttributes &&
              HidP_InitializeReportForID,
          "as NT 5.0: bound, without HidD_GetInputReport/HidD_SetOutputReport, with the "
          "extended entries");
    // Unbinding before the reset leaves the next binding free to read the real version.
    UnbindHidServices();
    kplat::ResetSystemVersionForTesting();
}

} // namespace

void CheckSystem() {
    Section("system");
    const kplat::SystemVersion v = kplat::GetSystemVersion();
    Note("system version: platform " + std::to_string(v.PlatformId) + ", " +
         std::to_string(v.Major) + "." + std::to_string(v.Minor));
    // Major >= 5 accepts any NT system from 5.0 on.
    Check(v.PlatformId == kplat::kPlatformWin32NT && v.Major >= 5,
          "GetSystemVersion reports an NT system");
    // The HID layer looks CancelIo up in the loaded kernel32 at run time.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    Check(kernel && GetProcAddress(kernel, "CancelIo"), "kernel32.dll exports CancelIo");
    wchar_t name[128] = {};
    // The return counts the terminating null, so a length above 1 means at least one character was
    // written into the 128-character buffer.
    const int length = GetLocaleInfoW(0x040C, LOCALE_SLANGUAGE, name, 128);
    Check(length > 1,
          "GetLocaleInfoW(0x040C, LOCALE_SLANGUAGE) names French: \"" + Narrow(name) + "\"");
}

void CheckBinding() {
    Section("service binding");
    CheckExports(L"HID.dll", "HID.dll", Names(kHidEntries, false));
    CheckExports(L"HID.dll", "HID.dll (gated entries)", Names(kHidEntries, true));
    CheckExports(L"SetupApi.dll", "SetupApi.dll", Names(kSetupEntries, false));

    // When hid.dll is already loaded before the bind, the unload check at the end is skipped,
    // because UnbindHidServices freeing it could not be observed.
    const bool hidLoadedBefore = GetModuleHandleW(L"hid.dll") != nullptr;
    // The load must leave the caller's error mode and floating-point
    // settings as they were.
    const UINT modeBefore = SetErrorMode(SEM_FAILCRITICALERRORS);
    const int roundingBefore = std::fegetround();
    // Downward rounding is a non-default setting the loads must leave alone; roundingAfter is
    // compared against it after the original is restored.
    std::fesetround(FE_DOWNWARD);
    const unsigned controlBefore = _controlfp(0, 0);

    const bool setupBound = BindSetupServices();
    // HID binding is tried only when the setup binding succeeded.
    const bool hidBound = setupBound && BindHidServices();

    const unsigned controlAfter = _controlfp(0, 0);
    const int roundingAfter = std::fegetround();
    std::fesetround(roundingBefore);
    const UINT modeAfter = SetErrorMode(modeBefore);

    Check(setupBound, "BindSetupServices binds SetupApi.dll");
    Check(hidBound, "BindHidServices binds HID.dll");
    Check(HidServicesBound(), "HidServicesBound");
    Check(modeAfter == SEM_FAILCRITICALERRORS, "the error mode is restored after the loads");
    Check(controlAfter == controlBefore && roundingAfter == FE_DOWNWARD,
          "the floating-point control word is restored after the loads");
    if (!hidBound)
        return;
    Check(AllRequiredHidEntriesSet(), "the required HID entries are set");
    const kplat::SystemVersion v = kplat::GetSystemVersion();
    // Version 5.1 or later; 5.0 is checked separately by CheckGatedByVersion.
    if (v.PlatformId == kplat::kPlatformWin32NT && (v.Major > 5 || (v.Major == 5 && v.Minor >= 1)))
        Check(HidD_GetInputReport && HidD_SetOutputReport && HidP_GetExtendedAttributes &&
                  HidP_InitializeReportForID,
              "the four gated entries are bound on this system");
    CheckSetupCalls();

    // A second use keeps the library; the last release frees it.
    Check(BindSetupServices(), "a second BindSetupServices");
    UnbindSetupServices();
    Check(SetupDiGetClassDevsW != nullptr, "the first UnbindSetupServices keeps the entries");
    UnbindSetupServices();
    Check(SetupDiGetClassDevsW == nullptr, "the last UnbindSetupServices empties them");
    UnbindHidServices();
    Check(!HidServicesBound() && AllHidEntriesEmpty(), "UnbindHidServices empties every entry");
    if (!hidLoadedBefore)
        Check(GetModuleHandleW(L"hid.dll") == nullptr, "UnbindHidServices frees HID.dll");

    // Runs last because it forces the system version and binds HID again from the unbound state
    // left above.
    CheckGatedByVersion();
}

} // namespace smoke
