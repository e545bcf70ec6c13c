// The version the system reports (platform identifier, major, minor), which
// gates some service entries. POSIX reports NT 10.0 (platform 2); tests can
// choose another.
#pragma once

#include "platform/win32types.h"

namespace kplat {

struct SystemVersion {
    DWORD PlatformId;
    DWORD Major;
    DWORD Minor;
};

// VER_PLATFORM_WIN32_NT.
constexpr DWORD kPlatformWin32NT = 2;

SystemVersion GetSystemVersion();
void SetSystemVersionForTesting(const SystemVersion& version);
void ResetSystemVersionForTesting();

} // namespace kplat
