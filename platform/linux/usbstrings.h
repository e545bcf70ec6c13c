// String descriptors asked of a USB device itself, through its usbfs node.
// hidraw offers no way to ask for them, and sysfs keeps only the three
// strings of the device descriptor in the first language, so this is the
// only source of a real language list (string index 0). It needs write access
// to /dev/bus/usb/BBB/DDD, which a seat user seldom has: callers fall back to
// what sysfs tells.
#pragma once

#include "platform/win32types.h"

#include <string>

namespace kplat::hidraw {

// One GET_DESCRIPTOR(STRING, index, language) control transfer. On success
// out holds the descriptor's UTF-16 units (for index 0: the LANGIDs).
// ERROR_INVALID_PARAMETER when the device refuses the request (no such
// string), ERROR_DEVICE_NOT_CONNECTED when it is gone; any other failure
// means the device could not be asked.
DWORD ReadUsbStringDescriptor(const std::string& usbDevnode, BYTE index, WORD language,
                              WideString& out);

} // namespace kplat::hidraw
