// Windows keeps a device's raw report descriptor to its drivers: user mode
// sees only the preparsed data.
#include "platform/reportdescriptor.h"

#include <windows.h>

namespace kplat {

bool GetReportDescriptorOfHandle(HANDLE, std::vector<BYTE>& out) {
    out.clear();
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

} // namespace kplat
