// Reading sysfs attributes as untrusted input: every read is bounded, every
// text is decoded with replacement, nothing is trusted to be terminated.
#pragma once

#include "platform/win32types.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kplat::hidraw {

// The most a sysfs attribute gives (one page); longer content is cut.
inline constexpr std::size_t kSysfsAttributeMax = 4096;
// The most a USB string descriptor can carry, and so the longest device
// string that the HID services hand out.
inline constexpr std::size_t kDeviceStringMaxUnits = 126;

// Reads the attribute file dir/name, at most maxBytes. 0 on success, else
// the errno of the failure (ENOENT when the attribute or the device is gone).
int ReadSysfsAttribute(const std::string& dir, const char* name, std::vector<BYTE>& out,
                       std::size_t maxBytes = kSysfsAttributeMax);

// Whether the sysfs directory still exists (the device is still present).
bool SysfsDirectoryExists(const std::string& dir);

// The sysfs paths of the devices of a class ("hidraw": what
// /sys/class/hidraw links to), sorted; empty when the class has none.
std::vector<std::string> ClassDevicePaths(const char* className);

// target, a link found in dir, as a path without "." or ".." parts.
std::string ResolveLink(const std::string& dir, const std::string& target);

// UTF-8 to UTF-16, at most maxUnits code units. Malformed sequences (stray
// continuation bytes, overlong forms, surrogates, values above U+10FFFF,
// truncated sequences) each become U+FFFD; a NUL byte ends the text; a
// surrogate pair is never split at the limit.
WideString DecodeUtf8(std::string_view bytes, std::size_t maxUnits);

// A sysfs text attribute as the device string it holds: the kernel's
// trailing newline dropped, decoded, at most kDeviceStringMaxUnits units.
WideString SysfsText(const std::vector<BYTE>& raw);

// The KEY=VALUE lines of a uevent file. The first value of a key is kept:
// the kernel writes each key once, so a repeated key can only come from a
// device string (HID_NAME, HID_PHYS, HID_UNIQ) that holds a line break.
std::map<std::string, std::string> ParseUevent(std::string_view text);

// The value of key in a uevent, looked for only ahead of the first string
// field of a hid device: the kernel writes DRIVER and HID_ID before HID_NAME,
// HID_PHYS and HID_UNIQ, so such a line after one of them was put there by a
// device string. Empty when there is none.
std::optional<std::string> UeventValueAhead(std::string_view text, std::string_view key);

// HID_ID of a hid device's uevent, as UeventValueAhead finds it.
std::optional<std::string> UeventHidId(std::string_view text);

// "0003:00001234:00000001" (bus:vendor:product, hex) as HID_ID gives it.
bool ParseHidId(std::string_view text, unsigned& bus, USHORT& vendor, USHORT& product);

// A hex attribute such as idVendor or bcdDevice ("0102\n"); false when the
// text is not 1 to 8 hex digits.
bool ParseHexAttribute(std::string_view text, unsigned long& value);

} // namespace kplat::hidraw
