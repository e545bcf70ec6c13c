// The raw report descriptor of an open HID device, for showing it to people.
//
// The HID class services hand out only the parsed form (the preparsed data).
// Where our own substitute services run, the device file behind the handle
// has the descriptor itself (hidraw's HIDIOCGRDESC, sysfs, a simulated
// device); on Windows the system keeps it to its drivers, and the call fails
// with ERROR_NOT_SUPPORTED.
#pragma once

#include "platform/win32types.h"

#include <vector>

namespace kplat {

// Any access, query-only included. On failure false, out empty and the last
// error set (ERROR_INVALID_HANDLE for a handle that is not open).
bool GetReportDescriptorOfHandle(HANDLE handle, std::vector<BYTE>& out);

} // namespace kplat
