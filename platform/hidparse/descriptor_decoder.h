// A report descriptor decoded item by item, for people: what each item is,
// with the names of the usual usage pages and usages, indented by the
// collections that enclose it. The device properties of the window and
// kestrine256-cli's "info" show the same listing.
//
// A report descriptor comes from the device and may be malformed. Decoding
// stops at the first fault and names it; the items before it are kept.
// Faults: a truncated item, Report ID 0 or above 255, Push deeper than 16,
// Pop without Push, collections nested deeper than 32, End Collection
// without an open collection, collections left open at the end, an empty
// descriptor, a descriptor longer than 65536 bytes. Items whose type or tag
// means nothing in HID 1.11 (reserved types and tags, long items) are no
// fault: they are shown with their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kplat::hidparse {

struct DecodedItem {
    std::size_t offset = 0;          // of the item's first byte
    std::vector<std::uint8_t> bytes; // the whole item, prefix first
    unsigned depth = 0;              // collections open around it
    std::string type;                // "Main", "Global", "Local", "Reserved" or "Long"
    std::string name;                // "Usage Page", "Input"...; empty when unknown
    std::string value;               // "Generic Desktop", "Data, Var, Abs", "-127"...
    bool known = true;               // false: a reserved type or tag, or a long item
};

struct DescriptorFault {
    std::size_t offset = 0;          // where the faulty item starts (the length at the end)
    std::vector<std::uint8_t> bytes; // the faulty item's bytes, as far as they go
    std::string message;             // in French
};

struct DecodedDescriptor {
    std::vector<DecodedItem> items; // every item before the fault
    std::optional<DescriptorFault> fault;
    unsigned depth = 0; // collections still open after the last item
};

DecodedDescriptor DecodeReportDescriptor(const std::uint8_t* descriptor, std::size_t length);
inline DecodedDescriptor DecodeReportDescriptor(const std::vector<std::uint8_t>& descriptor) {
    return DecodeReportDescriptor(descriptor.data(), descriptor.size());
}

// "Usage Page (Generic Desktop)", "End Collection", or for an unknown item
// "Unknown (Global, tag 0xC: 0x1234)".
std::string ItemText(const DecodedItem& item);

// One line per item: offset, bytes, then the item's text indented two
// spaces per enclosing collection; the fault, if any, on the last line:
//   0000  05 01           Usage Page (Generic Desktop)
//   0006  A1 01           Collection (Application)
//   0008  05 07             Usage Page (Keyboard/Keypad)
//   0010  26 FF           défaut : élément tronqué (2 octets de données annoncés, 1 présent)
std::vector<std::string> DescriptorListing(const DecodedDescriptor& decoded);

// Upper-case hexadecimal bytes separated by spaces: "05 01".
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

} // namespace kplat::hidparse
