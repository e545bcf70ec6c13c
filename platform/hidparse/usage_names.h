// Names of the usual HID usage pages and usages, as the HID usage tables
// write them, for showing report descriptors and capabilities to people.
// Pages and usages without a name here come out as hexadecimal numbers.
#pragma once

#include <cstdint>
#include <string>

namespace kplat::hidparse {

// "Generic Desktop", "Button", "Vendor-defined 0xFF00", or "0x0091".
std::string UsagePageName(std::uint16_t page);
// "Mouse", "X", "Button 3", "Keyboard a and A", or "0x0002" when the usage
// has no name on that page.
std::string UsageName(std::uint16_t page, std::uint16_t usage);
// "Application", "Physical", ..., "Vendor-defined 0x80", "Reserved 0x07".
std::string CollectionTypeName(std::uint32_t type);
// Upper-case hexadecimal with "0x" and at least digits digits: "0x00FF".
std::string HexNumber(std::uint32_t value, int digits);

} // namespace kplat::hidparse
