// The HidD_* part of the HID class substitute ("HID.dll"), written once over
// the device file behind a handle (platform/devicefile.h) and the report-
// descriptor parser. The HidP_* entries are the parser's own.
//
// Checks made here, the same for every device file:
// - a handle that is not open: ERROR_INVALID_HANDLE;
// - a null record pointer: ERROR_INVALID_PARAMETER; HIDD_ATTRIBUTES.Size
//   other than sizeof(HIDD_ATTRIBUTES): ERROR_INVALID_PARAMETER; a
//   configuration length below sizeof(HIDD_CONFIGURATION):
//   ERROR_INVALID_PARAMETER;
// - report calls (Get/SetFeature, GetInputReport, SetOutputReport): length 0
//   gives ERROR_INVALID_USER_BUFFER, a null buffer ERROR_NOACCESS, a length
//   below the caps length of that report type or a report ID the device does
//   not have for that type ERROR_INVALID_PARAMETER; the device file sees at
//   most the caps length;
// - input buffers: 2..512, else ERROR_INVALID_PARAMETER (the device file may
//   refuse more);
// - strings: the text is copied as UTF-16 up to the caller's length, with a
//   terminating zero when there is room for one; a longer text is cut to the
//   buffer (no terminator then) and the call succeeds; a buffer that cannot
//   hold one unit gives ERROR_INVALID_USER_BUFFER; a string the device lacks
//   fails with the device file's code;
// - physical descriptor: ERROR_NOT_SUPPORTED when the device has none,
//   ERROR_INSUFFICIENT_BUFFER while the length is below its size (also for
//   length 0), so a caller can grow its buffer until the call succeeds;
// - HidD_GetPreparsedData: the device's report descriptor, parsed; a
//   descriptor the parser refuses fails with ERROR_INVALID_DATA and empties
//   the pointer.
// Query-only handles answer every HidD_* call; only ReadFile/WriteFile need
// read or write access.
#pragma once

#include "platform/hidtypes.h"

namespace kplat::substitute {

// The HidD_* entries of platform/serviceentries.h.
KPLAT_HIDD_ENTRIES(KPLAT_ENTRY_FUNCTION)

// The lowest and highest input-buffer counts a handle accepts.
inline constexpr ULONG kMinInputBuffers = 2;
inline constexpr ULONG kMaxInputBuffers = 512;

} // namespace kplat::substitute
