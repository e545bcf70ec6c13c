/*
 * Decodes a HID report descriptor into a list of items and renders that list as listing lines.
 * Each item records its offset, raw bytes, collection depth, kind, name and value text. A Decoder
 * reads the bytes with ItemReader and also works out each item's length itself, which keeps its
 * own byte offset in step with the reader. It also holds the state that spans items: the
 * collection depth, the usage page in force and a stack of pages saved by Push. Decoding stops at
 * the first fault, which is kept with its offset and bytes beside the items decoded before it.
 * DescriptorListing formats the items first and then the fault, whose messages are in French.
 */
#include "platform/hidparse/descriptor_decoder.h"

#include "platform/hidparse/item_reader.h"
#include "platform/hidparse/preparsed_data.h"
#include "platform/hidparse/usage_names.h"

#include <algorithm>
#include <cstdio>

namespace kplat::hidparse {

namespace {

using detail::Item;
using detail::ItemReader;
using detail::ItemType;
using detail::ReadResult;

// Long items start with this prefix, followed by a data size byte and a tag byte, so each one
// takes 3 bytes plus its data.
constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Bytes shown in the listing's byte column; longer items are cut there.
constexpr std::size_t kShownBytes = 5;
// Each shown byte takes 3 characters, and 4 bytes plus the " .." marker come to 14 characters, so
// a width of 16 always leaves at least two spaces before the item text.
constexpr int kByteColumnWidth = 3 * static_cast<int>(kShownBytes) + 1;

// Each table has 16 slots, one per value of a 4-bit tag, so indexing by tag stays in bounds; a
// null slot marks a tag with no name.
const char* const kMainNames[16] = {
    nullptr, nullptr,  nullptr,      nullptr,   nullptr,          nullptr, nullptr, nullptr,
    "Input", "Output", "Collection", "Feature", "End Collection", nullptr, nullptr, nullptr};
const char* const kGlobalNames[16] = {"Usage Page",
                                      "Logical Minimum",
                                      "Logical Maximum",
                                      "Physical Minimum",
                                      "Physical Maximum",
                                      "Unit Exponent",
                                      "Unit",
                                      "Report Size",
                                      "Report ID",
                                      "Report Count",
                                      "Push",
                                      "Pop",
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
const char* const kLocalNames[16] = {"Usage",
                                     "Usage Minimum",
                                     "Usage Maximum",
                                     "Designator Index",
                                     "Designator Minimum",
                                     "Designator Maximum",
                                     nullptr,
                                     "String Index",
                                     "String Minimum",
                                     "String Maximum",
                                     "Delimiter",
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// Only the tags that get special handling are named here; Report Size, Report Count and the rest
// fall to the default branches.
enum MainTag : std::uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kEndCollection = 12 };
enum GlobalTag : std::uint8_t {
    kUsagePage = 0,
    kLogicalMinimum = 1,
    kLogicalMaximum = 2,
    kPhysicalMinimum = 3,
    kPhysicalMaximum = 4,
    kUnitExponent = 5,
    kUnit = 6,
    kReportId = 8,
    kPush = 10,
    kPop = 11,
};
enum LocalTag : std::uint8_t { kUsage = 0, kUsageMinimum = 1, kUsageMaximum = 2, kDelimiter = 10 };

// Gives the byte length of the item at at, which needs left of at least 1. A short item has 0, 1,
// 2 or 4 data bytes for size codes 0 to 3, so prefix 0x26 gives 3 and 0x27 gives 5. A long item
// whose size byte is missing counts as its 3-byte header only.
std::size_t DeclaredLength(const std::uint8_t* at, std::size_t left) {
    if (at[0] == kLongItemPrefix)
        return left >= 2 ? 3u + at[1] : 3u;
    static constexpr std::size_t kSizes[4] = {0, 1, 2, 4};
    return 1 + kSizes[at[0] & 0x03];
}

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n <= 1 ? one : many); // French: 0 and 1 are singular
}

// Names bits 0 to 8 of an Input, Output or Feature item. Bit 7 reads as Volatile except on Input,
// and any set bits from 9 up are shown together as one number through HexNumber. For example, 0x02
// gives "Data, Var, Abs" and 0x03 gives "Const, Var, Abs".
std::string MainFlags(std::uint8_t tag, std::uint32_t data) {
    std::string text = (data & 0x01) ? "Const" : "Data";
    text += (data & 0x02) ? ", Var" : ", Array";
    text += (data & 0x04) ? ", Rel" : ", Abs";
    if (data & 0x08)
        text += ", Wrap";
    if (data & 0x10)
        text += ", Non Linear";
    if (data & 0x20)
        text += ", No Preferred";
    if (data & 0x40)
        text += ", Null State";
    if (data & 0x80)
        text += tag == kInput ? ", Reserved bit 7" : ", Volatile";
    if (data & 0x100)
        text += ", Buffered Bytes";
    if (data & ~std::uint32_t{0x1FF})
        text += ", Reserved bits " + HexNumber(data & ~std::uint32_t{0x1FF}, 8);
    return text;
}

// A 4-bit two's complement number, as Unit Exponent and the unit nibbles are.
int Nibble(std::uint32_t value) {
    // For example, 0xE gives -2 and 0x7 gives 7.
    const int n = static_cast<int>(value & 0xF);
    return n >= 8 ? n - 16 : n;
}

// The low nibble picks the system, and nibbles 1 to 6 hold the exponents of the six quantities.
// For example, 0xF011 is SI Linear with a length exponent of 1 and a time exponent of -1, which
// gives "SI Linear: cm s^-1".
std::string UnitText(std::uint32_t unit) {
    if (unit == 0)
        return "None";
    static constexpr const char* kSystems[] = {"None", "SI Linear", "SI Rotation", "English Linear",
                                               "English Rotation"};
    const std::uint32_t system = unit & 0xF;
    // An unknown system prints the whole unit through HexNumber instead of naming its units.
    if (system == 0 || system > 4)
        return HexNumber(unit, 8);
    // Per quantity (length, mass, time, temperature, current, luminous
    // intensity), its unit in each of the four systems.
    static constexpr const char* kUnits[6][4] = {
        {"cm", "rad", "in", "deg"}, {"g", "g", "slug", "slug"}, {"s", "s", "s", "s"},
        {"K", "K", "F", "F"},       {"A", "A", "A", "A"},       {"cd", "cd", "cd", "cd"}};
    std::string text = std::string(kSystems[system]) + ":";
    for (int quantity = 0; quantity < 6; ++quantity) {
        const int exponent = Nibble(unit >> (4 * (quantity + 1)));
        if (exponent == 0)
            continue;
        text += " ";
        text += kUnits[quantity][system - 1];
        // Appended piece by piece: GCC 12 at -O3 warns about a temporary
        // string built from a literal here.
        if (exponent != 1) {
            text += '^';
            text += std::to_string(exponent);
        }
    }
    // The top nibble holds no quantity, so any value there is shown apart from the units.
    if (unit >> 28) {
        text += " (reserved nibble ";
        text += HexNumber(unit >> 28, 1);
        text += ')';
    }
    return text;
}

// Used once per descriptor through Run. It reads the descriptor bytes without owning them, so they
// must outlive the call.
class Decoder {
public:
    Decoder(const std::uint8_t* descriptor, std::size_t length)
        : FData(descriptor), FLength(length) {}

    DecodedDescriptor Run();

private:
    // Each answers false after setting the fault.
    bool OnItem(const Item& item, DecodedItem& out);
    bool OnMain(const Item& item, DecodedItem& out);
    bool OnGlobal(const Item& item, DecodedItem& out);
    void OnLocal(const Item& item, DecodedItem& out);
    std::string UsageText(const Item& item) const;
    void Fault(std::size_t offset, std::size_t count, std::string message);

    const std::uint8_t* FData;
    std::size_t FLength;
    // Holds the items, depth and fault built so far; Run moves it out when it returns.
    DecodedDescriptor FResult;
    // The usage page in force, used to name usages whose data is shorter than 4 bytes.
    std::uint16_t FUsagePage = 0;
    // Pages saved by Push; each Pop restores and removes the last one.
    std::vector<std::uint16_t> FPushed;
    // Offset of the item being handled, advanced by each item's declared length.
    std::size_t FOffset = 0;
};

DecodedDescriptor Decoder::Run() {
    // A null or empty descriptor yields only a fault at offset 0 and no items.
    if (FData == nullptr || FLength == 0) {
        Fault(0, 0, "descripteur vide");
        return std::move(FResult);
    }
    // Bytes past kMaxDescriptorBytes are never decoded; they raise a fault only after the decoded
    // part has ended without one.
    const std::size_t decoded = std::min(FLength, detail::kMaxDescriptorBytes);
    ItemReader reader(FData, decoded);
    Item item;
    for (;;) {
        const ReadResult read = reader.Next(item);
        if (read == ReadResult::End)
            break;
        // The length is taken from the raw bytes at FOffset, so the offset advances by exactly the
        // item the reader just returned.
        const std::size_t declared = DeclaredLength(FData + FOffset, decoded - FOffset);
        // A cut-off item records all remaining bytes and counts its data bytes both as announced
        // and as present. For example, prefix 0x27 with 2 bytes left reports 4 announced and 1
        // present.
        if (read == ReadResult::Truncated) {
            const std::size_t present = decoded - FOffset;
            const std::size_t header = FData[FOffset] == kLongItemPrefix ? 3 : 1;
            Fault(FOffset, present,
                  "élément tronqué (" +
                      Plural(declared - header, "octet de données annoncé",
                             "octets de données annoncés") +
                      ", " +
                      Plural(present > header ? present - header : 0, "présent", "présents") + ")");
            return std::move(FResult);
        }
        DecodedItem out;
        out.offset = FOffset;
        out.bytes.assign(FData + FOffset, FData + FOffset + declared);
        // Depth is taken before the item is handled, so a Collection line sits at its parent's
        // depth and its children sit one level deeper.
        out.depth = FResult.depth;
        // A faulting item is not added, so the result keeps only the items before it plus the
        // fault.
        if (!OnItem(item, out))
            return std::move(FResult);
        FResult.items.push_back(std::move(out));
        FOffset += declared;
    }
    // Only one end fault is kept: an over-long descriptor is reported instead of any unclosed
    // collections.
    if (FLength > decoded) {
        Fault(decoded, 0, "descripteur de plus de 65536 octets (" + std::to_string(FLength) + ")");
    } else if (FResult.depth > 0) {
        Fault(FLength, 0,
              "fin du descripteur avec " +
                  Plural(FResult.depth, "collection non fermée", "collections non fermées"));
    }
    return std::move(FResult);
}

// Stores a single fault, replacing any earlier one. The bytes from offset to offset plus count
// must lie inside the descriptor, and a count of 0 keeps no bytes.
void Decoder::Fault(std::size_t offset, std::size_t count, std::string message) {
    DescriptorFault fault;
    fault.offset = offset;
    fault.bytes.assign(FData + offset, FData + offset + count);
    fault.message = std::move(message);
    FResult.fault = std::move(fault);
}

// Reserved and long items stay in the list, unnamed and without a fault; only main and global
// items can stop decoding.
bool Decoder::OnItem(const Item& item, DecodedItem& out) {
    switch (item.type) {
    case ItemType::Main:
        out.type = "Main";
        return OnMain(item, out);
    case ItemType::Global:
        out.type = "Global";
        return OnGlobal(item, out);
    case ItemType::Local:
        out.type = "Local";
        OnLocal(item, out);
        return true;
    case ItemType::Reserved:
        out.type = "Reserved";
        out.known = false;
        return true;
    case ItemType::Long:
        out.type = "Long";
        out.known = false;
        return true;
    }
    return true;
}

bool Decoder::OnMain(const Item& item, DecodedItem& out) {
    const char* name = kMainNames[item.tag];
    // A main tag without a name is listed as unknown rather than stopping decoding.
    if (name == nullptr) {
        out.known = false;
        return true;
    }
    out.name = name;
    switch (item.tag) {
    case kCollection:
        // Nesting deeper than kMaxCollectionDepth stops decoding at this Collection.
        if (FResult.depth >= detail::kMaxCollectionDepth) {
            Fault(FOffset, out.bytes.size(),
                  "collections imbriquées sur plus de " +
                      std::to_string(detail::kMaxCollectionDepth) + " niveaux");
            return false;
        }
        out.value = CollectionTypeName(item.data);
        ++FResult.depth;
        return true;
    case kEndCollection:
        if (FResult.depth == 0) {
            Fault(FOffset, out.bytes.size(), "End Collection sans Collection ouverte");
            return false;
        }
        // End Collection lowers the depth and takes the new value for itself, so it lines up with
        // its matching Collection.
        --FResult.depth;
        out.depth = FResult.depth;
        return true;
    default:
        out.value = MainFlags(item.tag, item.data);
        return true;
    }
}

bool Decoder::OnGlobal(const Item& item, DecodedItem& out) {
    const char* name = kGlobalNames[item.tag];
    if (name == nullptr) {
        out.known = false;
        return true;
    }
    out.name = name;
    switch (item.tag) {
    case kUsagePage:
        // Only the low 16 bits become the page in force; larger data keeps those bits and shows
        // the upper ones as a note.
        FUsagePage = static_cast<std::uint16_t>(item.data & 0xFFFF);
        out.value = UsagePageName(FUsagePage);
        if (item.data > 0xFFFF)
            out.value += " (upper bytes " + HexNumber(item.data >> 16, 4) + ")";
        return true;
    case kLogicalMinimum:
    case kLogicalMaximum:
    case kPhysicalMinimum:
    case kPhysicalMaximum:
        out.value = std::to_string(item.SignedData());
        return true;
    case kUnitExponent:
        // Data that fits in one nibble is read as a 4-bit signed value, so 0x0E gives -2; larger
        // data goes through SignedData.
        out.value = std::to_string(item.data <= 0xF ? Nibble(item.data) : item.SignedData());
        return true;
    case kUnit:
        out.value = UnitText(item.data);
        return true;
    case kReportId:
        // Report ID must lie in 1..255; 0 or any larger value stops decoding.
        if (item.data == 0 || item.data > 0xFF) {
            Fault(FOffset, out.bytes.size(),
                  item.data == 0 ? "Report ID 0 est réservé"
                                 : "Report ID " + std::to_string(item.data) + " dépasse 255");
            return false;
        }
        out.value = std::to_string(item.data);
        return true;
    case kPush:
        if (FPushed.size() >= detail::kMaxPushDepth) {
            Fault(FOffset, out.bytes.size(),
                  "Push au-delà de " + std::to_string(detail::kMaxPushDepth) + " niveaux");
            return false;
        }
        // Only the usage page is saved, since it is the only global state the decoder keeps.
        FPushed.push_back(FUsagePage);
        return true;
    case kPop:
        if (FPushed.empty()) {
            Fault(FOffset, out.bytes.size(), "Pop sans Push");
            return false;
        }
        FUsagePage = FPushed.back();
        FPushed.pop_back();
        return true;
    default: // Report Size, Report Count
        out.value = std::to_string(item.data);
        return true;
    }
}

void Decoder::OnLocal(const Item& item, DecodedItem& out) {
    const char* name = kLocalNames[item.tag];
    if (name == nullptr) {
        out.known = false;
        return;
    }
    out.name = name;
    switch (item.tag) {
    case kUsage:
    case kUsageMinimum:
    case kUsageMaximum:
        out.value = UsageText(item);
        return;
    case kDelimiter:
        // Data 1 opens a delimiter set and 0 closes it; any other data is shown as a number.
        out.value = item.data == 1 ? "Open" : item.data == 0 ? "Close" : std::to_string(item.data);
        return;
    default:
        out.value = std::to_string(item.data);
        return;
    }
}

// A 4-byte usage names its own page; a shorter one lies on the page in force.
std::string Decoder::UsageText(const Item& item) const {
    const auto usage = static_cast<std::uint16_t>(item.data & 0xFFFF);
    // For example, 4-byte data 0x00090001 names usage 0x0001 on page 0x0009, whatever page is in
    // force.
    if (item.size == 4) {
        const auto page = static_cast<std::uint16_t>(item.data >> 16);
        return UsagePageName(page) + ": " + UsageName(page, usage);
    }
    return UsageName(FUsagePage, usage);
}

// Pads with spaces up to width; longer text is kept whole, which pushes the rest of the line to
// the right.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// Items of up to 5 bytes are shown in full; a longer item shows its first 4 bytes followed by "
// ..", so a 7-byte item keeps 4.
std::string ByteColumn(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() <= kShownBytes)
        return HexBytes(bytes);
    std::vector<std::uint8_t> head(bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(kShownBytes - 1));
    return HexBytes(head) + " ..";
}

// Writes at least four uppercase hex digits, zero-padded, so 10 gives 000A.
std::string Offset(std::size_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04zX", offset);
    return text;
}

} // namespace

// Each call decodes with a fresh Decoder, so no state carries over between descriptors.
DecodedDescriptor DecodeReportDescriptor(const std::uint8_t* descriptor, std::size_t length) {
    return Decoder(descriptor, length).Run();
}

// Writes two uppercase hex digits per byte, separated by single spaces; an empty vector gives an
// empty string.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += hex;
    }
    return text;
}

// A known item shows its name, with its value in parentheses when that value is not empty; Push
// and Pop set no value, so they show the name alone.
std::string ItemText(const DecodedItem& item) {
    if (item.known)
        return item.value.empty() ? item.name : item.name + " (" + item.value + ")";
    // The long item's tag is its third byte, and its data size is the byte count less the 3-byte
    // header.
    if (item.type == "Long") {
        const std::size_t size = item.bytes.size() > 3 ? item.bytes.size() - 3 : 0;
        return "Long Item (tag " + HexNumber(item.bytes.size() > 2 ? item.bytes[2] : 0, 2) + ", " +
               Plural(size, "octet", "octets") + ")";
    }
    // Any other unknown item shows its type, the tag nibble taken from its prefix, and its data
    // bytes.
    const std::uint8_t prefix = item.bytes.empty() ? 0 : item.bytes[0];
    std::string text = "Unknown (" + item.type + ", tag " + HexNumber(prefix >> 4, 1);
    if (item.bytes.size() > 1) {
        const std::vector<std::uint8_t> data(item.bytes.begin() + 1, item.bytes.end());
        text += ": " + HexBytes(data);
    }
    return text + ")";
}

// Builds one line per item: offset, byte column, two spaces per depth level, then the item text.
// The fault, if there is one, comes last without indentation.
std::vector<std::string> DescriptorListing(const DecodedDescriptor& decoded) {
    std::vector<std::string> lines;
    lines.reserve(decoded.items.size() + 1);
    for (const DecodedItem& item : decoded.items) {
        lines.push_back(Offset(item.offset) + "  " +
                        Padded(ByteColumn(item.bytes), kByteColumnWidth) +
                        std::string(2 * item.depth, ' ') + ItemText(item));
    }
    if (decoded.fault) {
        lines.push_back(Offset(decoded.fault->offset) + "  " +
                        Padded(ByteColumn(decoded.fault->bytes), kByteColumnWidth) +
                        "défaut : " + decoded.fault->message);
    }
    return lines;
}

} // namespace kplat::hidparse
