// The system version on POSIX: NT 10.0, so every gated service entry is bound,
// unless a test chose another.
#include "platform/sysversion.h"

#include <mutex>
#include <optional>

namespace kplat {

namespace {
std::mutex gLock;
std::optional<SystemVersion> gTestVersion;
} // namespace

SystemVersion GetSystemVersion() {
    std::lock_guard guard(gLock);
    if (gTestVersion)
        return *gTestVersion;
    return SystemVersion{kPlatformWin32NT, 10, 0};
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
