// The version the system reports, for the gated service entries.
// RtlGetVersion tells the true version whatever the program's manifest
// declares; GetVersionExW would report 6.2 to a program that declares none.
#include "platform/sysversion.h"

#include <mutex>
#include <optional>

namespace kplat {

namespace {

std::mutex gLock;
std::optional<SystemVersion> gTestVersion;

using PFN_RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);

SystemVersion QuerySystemVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC proc = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    bool known = false;
    if (proc) {
        const auto rtlGetVersion =
            reinterpret_cast<PFN_RtlGetVersion>(reinterpret_cast<void (*)()>(proc));
        known = rtlGetVersion(&info) == 0; // STATUS_SUCCESS
    }
    if (!known)
        known = GetVersionExW(&info) != FALSE;
    if (!known)
        return SystemVersion{0, 0, 0};
    return SystemVersion{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
}

} // namespace

SystemVersion GetSystemVersion() {
    std::lock_guard guard(gLock);
    if (gTestVersion)
        return *gTestVersion;
    static const SystemVersion version = QuerySystemVersion();
    return version;
}

void SetSystemVersionForTesting(const SystemVersion& version) {
    std::lock_guard guard(gLock);
    gTestVersion = version;
}

void ResetSystemVersionForTesting() {
    std::lock_guard guard(gLock);
    gTestVersion.reset();
}

} // namespace kplat
