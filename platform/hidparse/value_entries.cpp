// Usage values: HidP_Get/SetUsageValue, their scaled forms and value arrays.
#include <cstring>

#include "platform/hidparse/hidparse.h"
#include "platform/hidparse/report_fields.h"

namespace kplat::hidparse {

using namespace detail;

namespace {

// Result of looking up one usage among the value caps of a report type. item and cap are null
// unless status is HIDP_STATUS_SUCCESS, so callers return early on any other status before
// touching them.
struct ValueField {
    NTSTATUS status = HIDP_STATUS_USAGE_NOT_FOUND;
    const MainItem* item = nullptr;
    const Cap* cap = nullptr;
    std::uint32_t bitOffset = 0; // the usage's field: the first of a value array
};

// Walks the value caps in their stored order and takes the first cap whose usage range holds
// (page, usage), whose link collection matches and whose report ID fits the caller's report. A cap
// that matches in every respect except the report ID only marks the usage as found elsewhere, so
// the caller learns it lives in another report.
ValueField FindValue(const ReportTypeData& typeData, USAGE page, USHORT linkCollection, USAGE usage,
                     const std::uint8_t* report, bool forSet) {
    bool elsewhere = false;
    for (const Cap& cap : typeData.valueCaps) {
        const MainItem& item = typeData.items[cap.item];
        if (!cap.usage.Holds(page, usage) || !LinkMatches(linkCollection, item.linkCollection))
            continue;
        if (!(forSet ? IdFitsForSet(item, report) : IdFitsForGet(item, report))) {
            elsewhere = true;
            continue;
        }
        // Index of the usage within a range cap. For example, a cap for usages 0x30..0x32 asked
        // for 0x31 gives field 1; a cap that is not a range has min equal to its usage and gives
        // 0.
        const std::uint32_t field = usage - cap.usage.min;
        return ValueField{HIDP_STATUS_SUCCESS, &item, &cap,
                          FieldOffset(item, cap.bitOffset, field)};
    }
    ValueField missing;
    // Reaching this point means no cap fitted. INCOMPATIBLE_REPORT_ID takes precedence over
    // USAGE_NOT_FOUND as soon as one cap held the usage under another ID.
    missing.status = elsewhere ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
    return missing;
}

// The common checks, then the field of the usage in the caller's report.
ValueField LocateValue(HIDP_REPORT_TYPE type, USAGE page, USHORT linkCollection, USAGE usage,
                       PHIDP_PREPARSED_DATA preparsedData, PCHAR report, ULONG reportLength,
                       bool forSet) {
    const _HIDP_PREPARSED_DATA* pd = Checked(preparsedData);
    ValueField located;
    // The report's type and length are checked before any search, so a bad report fails with that
    // status even when the usage does not exist.
    located.status = CheckReport(pd, type, report, reportLength);
    if (located.status != HIDP_STATUS_SUCCESS)
        return located;
    return FindValue(TypeData(*pd, type), page, linkCollection, usage, ReportBytes(report), forSet);
}

// Both physical bounds at zero mean the item has no physical range, and scaling then uses the
// logical values unchanged.
bool UsesPhysical(const MainItem& item) {
    return item.physicalMin != 0 || item.physicalMax != 0;
}

// Scaling needs a logical range, and with a physical range both must be
// wider than one point (they are divided by).
bool ScalableExtents(const MainItem& item) {
    // An inverted logical range can be neither checked against nor scaled, even when there is no
    // physical range.
    if (item.logicalMin > item.logicalMax)
        return false;
    if (!UsesPhysical(item))
        return true;
    // Both spans must be nonzero because Rescale divides by the source span. Logical 0..0 with
    // physical 0..10 is refused here instead of dividing by zero.
    return item.logicalMin < item.logicalMax && item.physicalMin < item.physicalMax;
}

// Proportional mapping of value from [fromMin, fromMax] to [toMin, toMax];
// value lies in its range, so the 64-bit product cannot overflow.
std::int64_t Rescale(std::int64_t value, std::int64_t fromMin, std::int64_t fromMax,
                     std::int64_t toMin, std::int64_t toMax) {
    // The differences are taken as unsigned, so a span as wide as the full LONG range,
    // -2147483648..2147483647, still fits. The division truncates: 512 from 0..1023 to 0..100
    // gives 51200 / 1023 = 50.
    const auto offset = static_cast<std::uint64_t>(value - fromMin);
    const auto toSpan = static_cast<std::uint64_t>(toMax - toMin);
    const auto fromSpan = static_cast<std::uint64_t>(fromMax - fromMin);
    return toMin + static_cast<std::int64_t>(offset * toSpan / fromSpan);
}

// An out-of-range value: the field's null value where it has one.
NTSTATUS WriteNullOrRefuse(const ValueField& field, std::uint8_t* report) {
    // Without a null state the report is left untouched and the caller gets VALUE_OUT_OF_RANGE.
    // With one, the null value is written and the warning status HIDP_STATUS_NULL is returned
    // instead of success.
    const auto null = field.item->HasNull() ? NullValue(*field.item) : std::nullopt;
    if (!null)
        return HIDP_STATUS_VALUE_OUT_OF_RANGE;
    WriteBits(report, field.bitOffset, field.item->bitSize, *null);
    // The report ID is stamped just as a successful set stamps it, because the report now carries
    // this field.
    report[0] = field.item->reportId;
    return HIDP_STATUS_NULL;
}

// Checks run in this order: the cap must be a value array, a set needs whole-byte fields, and the
// buffer must hold every field. For example, bitSize 12 and reportCount 3 give 36 bits, which
// needs 5 bytes.
NTSTATUS ValueArrayAccess(const ValueField& field, ULONG bufferLength, bool forSet) {
    if (!field.cap->IsValueArray())
        return HIDP_STATUS_NOT_VALUE_ARRAY;
    if (forSet && field.item->bitSize % 8 != 0)
        return HIDP_STATUS_NOT_IMPLEMENTED;
    const std::uint32_t bytes =
        (std::uint32_t{field.item->bitSize} * field.cap->reportCount + 7) / 8;
    return bufferLength < bytes ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

} // namespace

// Hands back the field's raw bits with no range check or scaling. A null UsageValue is noticed
// only after the usage has been located, so a lookup failure takes precedence.
NTSTATUS WINAPI HidP_GetUsageValue(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                   USHORT LinkCollection, USAGE Usage, PULONG UsageValue,
                                   PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                   ULONG ReportLength) {
    const ValueField field = LocateValue(ReportType, UsagePage, LinkCollection, Usage,
                                         PreparsedData, Report, ReportLength, false);
    if (field.status != HIDP_STATUS_SUCCESS)
        return field.status;
    if (UsageValue == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    *UsageValue = ReadBits(ReportBytes(Report), field.bitOffset, field.item->bitSize);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_SetUsageValue(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                   USHORT LinkCollection, USAGE Usage, ULONG UsageValue,
                                   PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                   ULONG ReportLength) {
    const ValueField field = LocateValue(ReportType, UsagePage, LinkCollection, Usage,
                                         PreparsedData, Report, ReportLength, true);
    if (field.status != HIDP_STATUS_SUCCESS)
        return field.status;
    // Raw, as the service writes it: bits beyond the field's size are dropped.
    WriteBits(ReportBytes(Report), field.bitOffset, field.item->bitSize, UsageValue);
    // The first byte is set to the field's report ID, so the report goes out as the one that holds
    // this field.
    Report[0] = static_cast<char>(field.item->reportId);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_GetScaledUsageValue(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                         USHORT LinkCollection, USAGE Usage, PLONG UsageValue,
                                         PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                         ULONG ReportLength) {
    const ValueField field = LocateValue(ReportType, UsagePage, LinkCollection, Usage,
                                         PreparsedData, Report, ReportLength, false);
    if (field.status != HIDP_STATUS_SUCCESS)
        return field.status;
    if (UsageValue == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    const MainItem& item = *field.item;
    // Checked before reading the value, so an item with unusable extents fails even when its value
    // would be in range.
    if (!ScalableExtents(item))
        return HIDP_STATUS_BAD_LOG_PHY_VALUES;
    const std::int64_t logical =
        LogicalValue(item, ReadBits(ReportBytes(Report), field.bitOffset, item.bitSize));
    // A value outside the logical range, such as a device's null state, leaves *UsageValue
    // unwritten. For example, logical 0..255 with physical 0..1000 and raw 128 gives 128000 / 255
    // = 501.
    if (logical < item.logicalMin || logical > item.logicalMax)
        return item.HasNull() ? HIDP_STATUS_NULL : HIDP_STATUS_VALUE_OUT_OF_RANGE;
    *UsageValue =
        static_cast<LONG>(UsesPhysical(item) ? Rescale(logical, item.logicalMin, item.logicalMax,
                                                       item.physicalMin, item.physicalMax)
                                             : logical);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_SetScaledUsageValue(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                         USHORT LinkCollection, USAGE Usage, LONG UsageValue,
                                         PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                         ULONG ReportLength) {
    const ValueField field = LocateValue(ReportType, UsagePage, LinkCollection, Usage,
                                         PreparsedData, Report, ReportLength, true);
    if (field.status != HIDP_STATUS_SUCCESS)
        return field.status;
    const MainItem& item = *field.item;
    if (!ScalableExtents(item))
        return HIDP_STATUS_BAD_LOG_PHY_VALUES;
    // The caller's value is checked against the physical range when there is one, and otherwise
    // against the logical range.
    const LONG low = UsesPhysical(item) ? item.physicalMin : item.logicalMin;
    const LONG high = UsesPhysical(item) ? item.physicalMax : item.logicalMax;
    if (UsageValue < low || UsageValue > high)
        return WriteNullOrRefuse(field, ReportBytes(Report));
    // This inverts the scaled get, with truncation both ways. Physical 0..1000 to logical 0..255
    // turns 500 into 127, and a scaled get of 127 yields 498.
    const std::int64_t logical = UsesPhysical(item)
                                     ? Rescale(UsageValue, item.physicalMin, item.physicalMax,
                                               item.logicalMin, item.logicalMax)
                                     : UsageValue;
    // The cast keeps the two's-complement low bits, so a negative logical value goes into the
    // field as its low bitSize bits.
    WriteBits(ReportBytes(Report), field.bitOffset, item.bitSize,
              static_cast<std::uint32_t>(logical));
    Report[0] = static_cast<char>(item.reportId);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_GetUsageValueArray(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                        USHORT LinkCollection, USAGE Usage, PCHAR UsageValue,
                                        ULONG UsageValueByteLength,
                                        PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                        ULONG ReportLength) {
    const ValueField field = LocateValue(ReportType, UsagePage, LinkCollection, Usage,
                                         PreparsedData, Report, ReportLength, false);
    if (field.status != HIDP_STATUS_SUCCESS)
        return field.status;
    // A null buffer is treated as length 0, so it fails the size check instead of being written
    // to.
    const NTSTATUS access =
        ValueArrayAccess(field, UsageValue != nullptr ? UsageValueByteLength : 0, false);
    if (access != HIDP_STATUS_SUCCESS)
        return access;
    const std::uint32_t bits = std::uint32_t{field.item->bitSize} * field.cap->reportCount;
    // The output is cleared before copying, so the bits past the last field in the final byte do
    // not keep what the caller's buffer held.
    std::memset(UsageValue, 0, (bits + 7) / 8);
    CopyBits(ReportBytes(Report), field.bitOffset, ReportBytes(UsageValue), 0, bits);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_SetUsageValueArray(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                        USHORT LinkCollection, USAGE Usage, PCHAR UsageValue,
                                        ULONG UsageValueByteLength,
                                        PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                        ULONG ReportLength) {
    const ValueField field = LocateValue(ReportType, UsagePage, LinkCollection, Usage,
                                         PreparsedData, Report, ReportLength, true);
    if (field.status != HIDP_STATUS_SUCCESS)
        return field.status;
    const NTSTATUS access =
        ValueArrayAccess(field, UsageValue != nullptr ? UsageValueByteLength : 0, true);
    if (access != HIDP_STATUS_SUCCESS)
        return access;
    const std::uint32_t bits = std::uint32_t{field.item->bitSize} * field.cap->reportCount;
    // Only whole-byte fields reach this point (ValueArrayAccess), so the caller's buffer holds
    // exactly bitSize / 8 * reportCount bytes, copied from its bit 0.
    CopyBits(ReportBytes(UsageValue), 0, ReportBytes(Report), field.bitOffset, bits);
    Report[0] = static_cast<char>(field.item->reportId);
    return HIDP_STATUS_SUCCESS;
}

} // namespace kplat::hidparse
