// Field access in a caller's report buffer, and the checks shared by every
// operation on one. Bit offsets count from the start of the buffer, whose
// first byte is the report ID.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/hidparse/preparsed_data.h"

namespace kplat::hidparse::detail {

std::uint32_t ReadBits(const std::uint8_t* buffer, std::uint32_t bitOffset, unsigned bits);
void WriteBits(std::uint8_t* buffer, std::uint32_t bitOffset, unsigned bits, std::uint32_t value);
void CopyBits(const std::uint8_t* from, std::uint32_t fromBit, std::uint8_t* to,
              std::uint32_t toBit, std::uint32_t bits);
std::int64_t SignExtend(std::uint32_t raw, unsigned bits);

inline std::uint8_t* ReportBytes(PCHAR report) {
    return reinterpret_cast<std::uint8_t*>(report);
}

// Preparsed data, report type and report buffer, checked in that order.
NTSTATUS CheckReport(const _HIDP_PREPARSED_DATA* pd, HIDP_REPORT_TYPE type, const char* report,
                     ULONG reportLength);

// Reading wants the report's own ID; writing also takes a report whose ID
// byte is still 0 and puts the field's ID there.
inline bool IdFitsForGet(const MainItem& item, const std::uint8_t* report) {
    return report[0] == item.reportId;
}
inline bool IdFitsForSet(const MainItem& item, const std::uint8_t* report) {
    return report[0] == item.reportId || report[0] == 0;
}

inline std::uint32_t FieldOffset(const MainItem& item, std::uint32_t firstBit,
                                 std::uint32_t field) {
    return firstBit + field * item.bitSize;
}

// The field's value as a logical value: signed when the logical range is.
std::int64_t LogicalValue(const MainItem& item, std::uint32_t raw);

// A raw value outside the logical range that fits the field, for fields
// with a null state; none when the range fills the field.
std::optional<std::uint32_t> NullValue(const MainItem& item);

// Array (selector) fields.
struct Selection {
    bool valid = false;
    USAGE page = 0;
    USAGE usage = 0;
    std::uint32_t entry = 0; // index in item.usages
};
Selection SelectionOf(const MainItem& item, std::uint32_t raw);
std::optional<std::uint32_t> SelectorFor(const MainItem& item, USAGE page, USAGE usage);
// BUFFER_TOO_SMALL when every slot is taken.
NTSTATUS SelectInArray(const MainItem& item, std::uint8_t* report, std::uint32_t selector);
// BUTTON_NOT_PRESSED when no slot holds the selector.
NTSTATUS UnselectInArray(const MainItem& item, std::uint8_t* report, std::uint32_t selector);

} // namespace kplat::hidparse::detail
