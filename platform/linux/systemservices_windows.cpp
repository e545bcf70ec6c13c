// Windows: HID.dll and SetupApi.dll are the system's own, and the binding
// loads them by name; the real hidden windows receive the system's
// broadcasts. There is nothing to install.
#ifdef _WIN32
#include "platform/systemservices.h"

namespace kplat {

bool InstallSystemServices() {
    return true;
}

void UninstallSystemServices() {}

} // namespace kplat
#endif
