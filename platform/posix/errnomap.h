// The one table from errno values to Win32 error codes, used by the overlapped
// engine and by the device-file backends for their ioctl() failures.
#pragma once

#include "platform/win32types.h"

#include <string>

namespace kplat {

// EAGAIN maps to ERROR_IO_PENDING, which the engine keeps to itself; values
// without an entry map to ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int err);

// "errno 13 (Permission denied)", for the trace.
std::string ErrnoText(int err);

} // namespace kplat
