// The run-time binding of the HID class services and the device-setup
// services. The same code on every system: on Windows LoadLibrary is the
// system's, elsewhere the module registry's.
#include "platform/services/hidservices.h"

#include "platform/sysversion.h"
#include "platform/trace.h"
#include "platform/win32api.h"

#include <cfenv>
#include <utility>

#define KPLAT_DEFINE_ENTRY(name, ...) PFN_##name name;
#define KPLAT_DEFINE_BUTTON_ENTRY(name, exportName) PFN_##exportName name;
KPLAT_HID_ENTRIES(KPLAT_DEFINE_ENTRY)
KPLAT_HIDP_BUTTON_ENTRIES(KPLAT_DEFINE_BUTTON_ENTRY)
KPLAT_SETUP_ENTRIES(KPLAT_DEFINE_ENTRY)
#undef KPLAT_DEFINE_ENTRY
#undef KPLAT_DEFINE_BUTTON_ENTRY

namespace {

HMODULE gHidModule = nullptr;
HMODULE gSetupModule = nullptr;
int gSetupUseCount = 0;

using kplat::ServiceGate;

template <class Entry> void Resolve(Entry& entry, HMODULE module, const char* name, bool& found) {
    // Through void (*)(), which converts to and from any function type
    // without a warning (Windows' FARPROC returns INT_PTR).
    entry = reinterpret_cast<Entry>(
        reinterpret_cast<void (*)()>(ResolveServiceEntry(module, name, found)));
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

bool Offers(ServiceGate gate, const kplat::SystemVersion& v) {
    switch (gate) {
    case ServiceGate::Required:
        return true;
    case ServiceGate::InputOutputReports:
        return OffersInputOutputReports(v);
    case ServiceGate::ExtendedParsing:
        return OffersExtendedParsing(v);
    }
    return false;
}

// Calls f(entry, exported name, gate) for every entry of a library.
#define KPLAT_VISIT_ENTRY(name, gate, ...) f(name, #name, ServiceGate::gate);
#define KPLAT_VISIT_BUTTON_ENTRY(name, exportName) f(name, #exportName, ServiceGate::Required);
template <class F> void ForEachHidEntry(F&& f) {
    KPLAT_HID_ENTRIES(KPLAT_VISIT_ENTRY)
    KPLAT_HIDP_BUTTON_ENTRIES(KPLAT_VISIT_BUTTON_ENTRY)
}
template <class F> void ForEachSetupEntry(F&& f) {
    KPLAT_SETUP_ENTRIES(KPLAT_VISIT_ENTRY)
}
#undef KPLAT_VISIT_ENTRY
#undef KPLAT_VISIT_BUTTON_ENTRY

// Looks up every entry that the system offers, going on after a missing one;
// an entry the system does not offer stays empty without failing the bind.
// Answers whether every entry looked up was found.
template <class ForEach>
bool ResolveEntries(ForEach&& forEach, HMODULE module, const char* library) {
    const kplat::SystemVersion version = kplat::GetSystemVersion();
    bool found = true;
    forEach([&](auto& entry, const char* name, ServiceGate gate) {
        if (!Offers(gate, version)) {
            entry = nullptr;
            KPLAT_TRACE("services", "%s: %s not looked up, the system (%lu.%lu) lacks it", library,
                        name, static_cast<unsigned long>(version.Major),
                        static_cast<unsigned long>(version.Minor));
            return;
        }
        bool present = true;
        Resolve(entry, module, name, present);
        if (!present) {
            found = false;
            KPLAT_TRACE("services", "%s: no entry %s", library, name);
        }
    });
    return found;
}

void ClearHidEntries() {
    ForEachHidEntry([](auto& entry, const char*, ServiceGate) { entry = nullptr; });
}

void ClearSetupEntries() {
    ForEachSetupEntry([](auto& entry, const char*, ServiceGate) { entry = nullptr; });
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

// OpenServiceLibrary, with the reason in the trace when it fails.
bool OpenLibrary(HMODULE& cell, LPCWSTR fileName) {
    if (OpenServiceLibrary(cell, fileName))
        return true;
    KPLAT_TRACE("services", "%s not loaded: error %lu", kplat::TraceText(fileName).c_str(),
                static_cast<unsigned long>(GetLastError()));
    return false;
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
    if (!OpenLibrary(gHidModule, KW("HID.dll")))
        return false;
    const bool found = ResolveEntries([](auto&& f) { ForEachHidEntry(f); }, gHidModule, "HID.dll");
    if (!found) {
        KPLAT_TRACE("services", "HID.dll released: an entry is missing");
        UnbindHidServices();
    }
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
    bool found = OpenLibrary(gSetupModule, KW("SetupApi.dll"));
    if (found)
        found =
            ResolveEntries([](auto&& f) { ForEachSetupEntry(f); }, gSetupModule, "SetupApi.dll");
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
