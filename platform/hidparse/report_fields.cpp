/*
 * Reads and writes bit fields in a caller's report buffer, and maps between raw array selectors
 * and usages. ReadBits and WriteBits gather the bytes a field touches into one 64-bit word, least
 * significant byte first, so a field of up to 32 bits at any bit offset is handled in one step.
 * CopyBits chains them in 32-bit chunks. CheckReport validates the preparsed data, the report type
 * and the exact buffer length before any field is touched. LogicalValue, NullValue and the
 * selector functions read raw fields against an item's logical range and its flattened usage list;
 * SelectionOf's binary search needs that list in increasing listIndex order.
 */
#include "platform/hidparse/report_fields.h"

#include <algorithm>
#include <cstring>

namespace kplat::hidparse::detail {

namespace {

// The 64 case is handled apart because shifting 1ull by 64 is undefined; for example, Mask(3) is
// 7.
std::uint64_t Mask(unsigned bits) {
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// A slot counts as free when its raw value selects no usage, or selects usage 0.
bool IsEmptySlot(const MainItem& item, std::uint32_t raw) {
    const Selection selection = SelectionOf(item, raw);
    return !selection.valid || selection.usage == 0;
}

// The values a field can hold, as signed or unsigned numbers.
std::int64_t FieldLow(const MainItem& item) {
    // The raw range of the field's bits, signed only when the logical range goes below zero. For
    // example, an 8-bit field spans -128..127 when logicalMin is negative, and 0..255 otherwise.
    return item.logicalMin < 0 ? -(std::int64_t{1} << (item.bitSize - 1)) : 0;
}
std::int64_t FieldHigh(const MainItem& item) {
    return item.logicalMin < 0 ? (std::int64_t{1} << (item.bitSize - 1)) - 1
                               : (std::int64_t{1} << item.bitSize) - 1;
}

} // namespace

// The caller must own every byte from bitOffset/8 up to the field's last bit. For example,
// bitOffset 13 with 6 bits gives first 1, shift 5 and bytes 2, so bytes 1 and 2 are read, shifted
// right by 5 and masked to 6 bits.
std::uint32_t ReadBits(const std::uint8_t* buffer, std::uint32_t bitOffset, unsigned bits) {
    if (bits == 0)
        return 0;
    const std::uint32_t first = bitOffset / 8;
    const unsigned shift = bitOffset % 8;
    const unsigned bytes = (shift + bits + 7) / 8;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= std::uint64_t{buffer[first + i]} << (8 * i);
    return static_cast<std::uint32_t>((value >> shift) & Mask(bits));
}

// Only the field's own bits change. byteMask keeps the neighbouring bits in the first and last
// byte, and value bits above `bits` are dropped by the mask.
void WriteBits(std::uint8_t* buffer, std::uint32_t bitOffset, unsigned bits, std::uint32_t value) {
    if (bits == 0)
        return;
    const std::uint32_t first = bitOffset / 8;
    const unsigned shift = bitOffset % 8;
    const unsigned bytes = (shift + bits + 7) / 8;
    const std::uint64_t mask = Mask(bits) << shift;
    const std::uint64_t shifted = (std::uint64_t{value} << shift) & mask;
    for (unsigned i = 0; i < bytes; ++i) {
        const auto byteMask = static_cast<std::uint8_t>(mask >> (8 * i));
        const auto byteValue = static_cast<std::uint8_t>(shifted >> (8 * i));
        buffer[first + i] = static_cast<std::uint8_t>((buffer[first + i] & ~byteMask) | byteValue);
    }
}

// When source, destination and length are all byte-aligned, the bytes are moved in one memmove
// call, which also allows overlap. Otherwise the bits are copied in 32-bit chunks from low to
// high.
void CopyBits(const std::uint8_t* from, std::uint32_t fromBit, std::uint8_t* to,
              std::uint32_t toBit, std::uint32_t bits) {
    if (fromBit % 8 == 0 && toBit % 8 == 0 && bits % 8 == 0) {
        std::memmove(to + toBit / 8, from + fromBit / 8, bits / 8); // byte-sized elements
        return;
    }
    while (bits > 0) {
        const unsigned chunk = bits < 32 ? bits : 32;
        WriteBits(to, toBit, chunk, ReadBits(from, fromBit, chunk));
        fromBit += chunk;
        toBit += chunk;
        bits -= chunk;
    }
}

// Flips the sign bit and subtracts its weight. For example, with 4 bits, raw 0xE gives 0xE ^ 8 =
// 6, and 6 - 8 = -2. A 32-bit field needs only the cast.
std::int64_t SignExtend(std::uint32_t raw, unsigned bits) {
    if (bits == 0)
        return 0;
    if (bits >= 32)
        return static_cast<std::int32_t>(raw);
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
}

// A byteLength of 0 means the collection has no report of this type. The buffer must match that
// length exactly; a longer buffer is rejected too.
NTSTATUS CheckReport(const _HIDP_PREPARSED_DATA* pd, HIDP_REPORT_TYPE type, const char* report,
                     ULONG reportLength) {
    if (pd == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!ValidReportType(type))
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    const USHORT expected = TypeData(*pd, type).byteLength;
    if (expected == 0)
        return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
    if (report == nullptr || reportLength != expected)
        return HIDP_STATUS_INVALID_REPORT_LENGTH;
    return HIDP_STATUS_SUCCESS;
}

std::int64_t LogicalValue(const MainItem& item, std::uint32_t raw) {
    return item.logicalMin < 0 ? SignExtend(raw, item.bitSize) : std::int64_t{raw};
}

// Candidates are tried in order: 0, one below the minimum, then one above the maximum. The first
// one outside the logical range that still fits the field wins, masked to the field's width. For
// example, with 8 bits and logical -127..127, 0 is inside the range, and -128 fits, so the result
// is 0x80. With 0..255 unsigned, no candidate qualifies.
std::optional<std::uint32_t> NullValue(const MainItem& item) {
    const std::int64_t candidates[] = {0, std::int64_t{item.logicalMin} - 1,
                                       std::int64_t{item.logicalMax} + 1};
    for (const std::int64_t value : candidates) {
        const bool outsideRange = value < item.logicalMin || value > item.logicalMax;
        if (outsideRange && value >= FieldLow(item) && value <= FieldHigh(item))
            return static_cast<std::uint32_t>(value &
                                              static_cast<std::int64_t>(Mask(item.bitSize)));
    }
    return std::nullopt;
}

// Turns the raw value into an offset from logicalMin in the flattened usage list, then finds the
// entry that owns it. For example, with logicalMin 1 and entries {listIndex 0, 0x04..0x0A} and
// {listIndex 7, 0x20..0x25}, raw 9 gives index 8, which falls in the second entry at offset 1, so
// the usage is 0x21.
Selection SelectionOf(const MainItem& item, std::uint32_t raw) {
    const std::int64_t value = LogicalValue(item, raw);
    if (value < item.logicalMin || value > item.logicalMax)
        return {};
    const auto index = static_cast<std::uint64_t>(value - item.logicalMin);
    // The entry whose part of the flattened usage list holds the index.
    const auto after = std::upper_bound(
        item.usages.begin(), item.usages.end(), index,
        [](std::uint64_t i, const UsageEntry& entry) { return i < entry.listIndex; });
    // The index lies before the first entry's listIndex.
    if (after == item.usages.begin())
        return {};
    const UsageEntry& entry = *(after - 1);
    const std::uint64_t offset = index - entry.listIndex;
    // The index falls in a gap after this entry's last usage.
    if (offset >= entry.Count())
        return {};
    return Selection{true, entry.page, static_cast<USAGE>(entry.min + offset),
                     static_cast<std::uint32_t>(after - 1 - item.usages.begin())};
}

// The inverse of SelectionOf; the first entry that holds the usage, in declaration order, wins.
// There is no selector when the value would pass logicalMax or not fit the field's bits.
std::optional<std::uint32_t> SelectorFor(const MainItem& item, USAGE page, USAGE usage) {
    for (const UsageEntry& entry : item.usages) {
        if (!entry.Holds(page, usage))
            continue;
        const std::int64_t value =
            std::int64_t{item.logicalMin} + entry.listIndex + (usage - entry.min);
        if (value > item.logicalMax || value < FieldLow(item) || value > FieldHigh(item))
            return std::nullopt;
        return static_cast<std::uint32_t>(value & static_cast<std::int64_t>(Mask(item.bitSize)));
    }
    return std::nullopt;
}

// A selector already present in any slot means success with no write. Otherwise it goes into the
// lowest-offset free slot.
NTSTATUS SelectInArray(const MainItem& item, std::uint8_t* report, std::uint32_t selector) {
    std::optional<std::uint32_t> freeSlot;
    for (std::uint32_t slot = 0; slot < item.reportCount; ++slot) {
        const std::uint32_t offset = FieldOffset(item, item.bitOffset, slot);
        const std::uint32_t raw = ReadBits(report, offset, item.bitSize);
        if (raw == selector)
            return HIDP_STATUS_SUCCESS;
        if (!freeSlot && IsEmptySlot(item, raw))
            freeSlot = offset;
    }
    if (!freeSlot)
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    WriteBits(report, *freeSlot, item.bitSize, selector);
    return HIDP_STATUS_SUCCESS;
}

// Clears every slot that holds the selector, not just the first, by writing raw 0.
NTSTATUS UnselectInArray(const MainItem& item, std::uint8_t* report, std::uint32_t selector) {
    bool found = false;
    for (std::uint32_t slot = 0; slot < item.reportCount; ++slot) {
        const std::uint32_t offset = FieldOffset(item, item.bitOffset, slot);
        if (ReadBits(report, offset, item.bitSize) == selector) {
            WriteBits(report, offset, item.bitSize, 0);
            found = true;
        }
    }
    return found ? HIDP_STATUS_SUCCESS : HIDP_STATUS_BUTTON_NOT_PRESSED;
}

} // namespace kplat::hidparse::detail
