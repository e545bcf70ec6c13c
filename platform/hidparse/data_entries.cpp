// Data lists and report initialisation: HidP_GetData, HidP_SetData,
// HidP_InitializeReportForID.
#include <cstring>

#include "platform/hidparse/hidparse.h"
#include "platform/hidparse/report_fields.h"

namespace kplat::hidparse {

using namespace detail;

namespace {

// Appends HIDP_DATA entries to a caller's list while counting every entry, including those past
// the capacity. Count therefore gives the size the list needed, and Overflowed tells whether any
// entries were dropped.
class DataListWriter {
public:
    DataListWriter(PHIDP_DATA list, ULONG capacity) : FList(list), FCapacity(capacity) {}

    void Button(USHORT dataIndex) {
        if (HIDP_DATA* data = Next(dataIndex))
            data->On = TRUE;
    }
    void Value(USHORT dataIndex, ULONG raw) {
        if (HIDP_DATA* data = Next(dataIndex))
            data->RawValue = raw;
    }
    ULONG Count() const { return FCount; }
    bool Overflowed() const { return FCount > FCapacity; }

private:
    // Claims the next slot; the count grows even when no slot is left. A claimed slot is reset so
    // nothing earlier remains, and because RawValue shares storage with On in HIDP_DATA, zeroing
    // it clears On as well.
    HIDP_DATA* Next(USHORT dataIndex) {
        const ULONG index = FCount++;
        if (index >= FCapacity)
            return nullptr;
        HIDP_DATA& data = FList[index];
        data.DataIndex = dataIndex;
        data.Reserved = 0;
        data.RawValue = 0;
        return &data;
    }

    PHIDP_DATA FList;
    ULONG FCapacity;
    ULONG FCount = 0;
};

// Lists one entry per array field that holds a valid, nonzero selection. SelectionOf gives the
// usage and the index of its usage entry, which is then mapped back to that entry's cap.
void ListArraySelections(const ReportTypeData& typeData, const MainItem& item,
                         const std::uint8_t* report, DataListWriter& out) {
    for (std::uint32_t slot = 0; slot < item.reportCount; ++slot) {
        const Selection selection = SelectionOf(
            item, ReadBits(report, FieldOffset(item, item.bitOffset, slot), item.bitSize));
        if (!selection.valid || selection.usage == 0)
            continue;
        // An array's caps are its usage entries, reversed.
        const Cap& cap = typeData.buttonCaps[item.firstCap + item.capCount - 1 - selection.entry];
        // The data index is the cap's first index plus the usage's offset within the cap: usage 6
        // in a cap of usages 4..9 starting at data index 10 gives 12.
        out.Button(static_cast<USHORT>(cap.dataIndexMin + (selection.usage - cap.usage.min)));
    }
}

// Variable fields use the cap's own bit offset. A value field is listed whatever it holds, but a
// button field only when its raw value is nonzero, so an all-off button item adds nothing.
void ListVariableFields(const ReportTypeData& typeData, const MainItem& item,
                        const std::uint8_t* report, DataListWriter& out) {
    const auto& caps = item.isButton ? typeData.buttonCaps : typeData.valueCaps;
    for (std::uint32_t i = 0; i < item.capCount; ++i) {
        const Cap& cap = caps[item.firstCap + i];
        if (!item.isButton && cap.IsValueArray())
            continue; // value arrays are read with HidP_GetUsageValueArray
        for (std::uint32_t field = 0; field < cap.reportCount; ++field) {
            const auto dataIndex = static_cast<USHORT>(cap.dataIndexMin + field);
            const std::uint32_t raw =
                ReadBits(report, FieldOffset(item, cap.bitOffset, field), item.bitSize);
            if (!item.isButton)
                out.Value(dataIndex, raw);
            else if (raw != 0)
                out.Button(dataIndex);
        }
    }
}

// A variable button takes one bit at the cap's bit offset plus the field. An array button is set
// by selecting or unselecting its usage's selector among the array fields.
NTSTATUS SetButtonDatum(const MainItem& item, const Cap& cap, USHORT field, bool on,
                        std::uint8_t* report) {
    if (!item.isArray) {
        WriteBits(report, cap.bitOffset + field, 1, on ? 1 : 0);
        return HIDP_STATUS_SUCCESS;
    }
    const auto selector =
        SelectorFor(item, cap.usage.page, static_cast<USAGE>(cap.usage.min + field));
    if (!selector)
        return HIDP_STATUS_DATA_INDEX_NOT_FOUND; // beyond the array's logical range
    // Selecting can fail, and its status is passed straight back to the caller.
    if (on)
        return SelectInArray(item, report, *selector);
    UnselectInArray(item, report, *selector); // a usage that is not selected is already off
    return HIDP_STATUS_SUCCESS;
}

// Applies one list entry: it finds the cap owning the data index, checks the report ID, then
// writes the field at its offset within the cap.
NTSTATUS SetDatum(const ReportTypeData& typeData, const HIDP_DATA& datum, std::uint8_t* report) {
    const DataIndexHit hit = FindDataIndex(typeData, datum.DataIndex);
    if (hit.cap == nullptr)
        return HIDP_STATUS_DATA_INDEX_NOT_FOUND;
    const Cap& cap = *hit.cap;
    const MainItem& item = typeData.items[cap.item];
    if (!IdFitsForSet(item, report))
        return HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
    const auto field = static_cast<USHORT>(datum.DataIndex - cap.dataIndexMin);
    NTSTATUS status = HIDP_STATUS_SUCCESS;
    if (hit.isButton) {
        status = SetButtonDatum(item, cap, field, datum.On != 0, report);
    } else if (cap.IsValueArray()) {
        // Value arrays cannot be set through a data list, so such an entry fails.
        status = HIDP_STATUS_IS_VALUE_ARRAY;
    } else {
        WriteBits(report, FieldOffset(item, cap.bitOffset, field), item.bitSize, datum.RawValue);
    }
    // The report ID byte is written only after a successful entry, so a failed entry leaves the ID
    // byte as it was.
    if (status == HIDP_STATUS_SUCCESS)
        report[0] = item.reportId;
    return status;
}

// Fills every field of the item with its null value, or leaves the fields untouched when NullValue
// gives none.
void WriteNullValues(const MainItem& item, std::uint8_t* report) {
    const auto null = NullValue(item);
    if (!null)
        return;
    for (std::uint32_t field = 0; field < item.reportCount; ++field)
        WriteBits(report, FieldOffset(item, item.bitOffset, field), item.bitSize, *null);
}

} // namespace

// Entries come in item order and, within each item, in cap and field order. Only items that pass
// IdFitsForGet against the report's first byte are listed.
NTSTATUS WINAPI HidP_GetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList, PULONG DataLength,
                             PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    const NTSTATUS status = CheckReport(pd, ReportType, Report, ReportLength);
    if (status != HIDP_STATUS_SUCCESS)
        return status;
    if (DataLength == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    const ReportTypeData& typeData = TypeData(*pd, ReportType);
    const std::uint8_t* report = ReportBytes(Report);
    // The first byte selects the report ID; an ID that this report type does not have sets the
    // count to zero and fails.
    if (!typeData.reportInCollection[report[0]]) {
        *DataLength = 0;
        return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
    }
    // A null list gives a capacity of 0, so the call only counts; it then returns
    // HIDP_STATUS_BUFFER_TOO_SMALL with the needed count whenever any entry exists.
    DataListWriter out(DataList, DataList != nullptr ? *DataLength : 0);
    for (const MainItem& item : typeData.items) {
        if (!IdFitsForGet(item, report))
            continue;
        if (item.isArray)
            ListArraySelections(typeData, item, report, out);
        else
            ListVariableFields(typeData, item, report, out);
    }
    *DataLength = out.Count();
    return out.Overflowed() ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

// Stops at the first entry that fails and returns its index in DataLength;
// the entries before it stay written.
NTSTATUS WINAPI HidP_SetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList, PULONG DataLength,
                             PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    const NTSTATUS status = CheckReport(pd, ReportType, Report, ReportLength);
    if (status != HIDP_STATUS_SUCCESS)
        return status;
    if (DataLength == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    const ULONG count = DataList != nullptr ? *DataLength : 0;
    // Entries are applied in list order, so a later entry for the same data index overwrites an
    // earlier one. A null list applies nothing and reports 0 entries.
    for (ULONG i = 0; i < count; ++i) {
        const NTSTATUS set = SetDatum(TypeData(*pd, ReportType), DataList[i], ReportBytes(Report));
        if (set != HIDP_STATUS_SUCCESS) {
            *DataLength = i;
            return set;
        }
    }
    *DataLength = count;
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_InitializeReportForID(HIDP_REPORT_TYPE ReportType, UCHAR ReportID,
                                           PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                           ULONG ReportLength) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    const NTSTATUS status = CheckReport(pd, ReportType, Report, ReportLength);
    if (status != HIDP_STATUS_SUCCESS)
        return status;
    const ReportTypeData& typeData = TypeData(*pd, ReportType);
    if (!typeData.reportInCollection[ReportID])
        return HIDP_STATUS_REPORT_DOES_NOT_EXIST;
    std::uint8_t* report = ReportBytes(Report);
    // The whole buffer is cleared before any null values are written, so every bit outside the
    // null-state value items, buttons included, ends up zero.
    std::memset(report, 0, ReportLength);
    report[0] = ReportID;
    // Only value items of this report ID that have a null state receive their null value.
    for (const MainItem& item : typeData.items)
        if (item.reportId == ReportID && !item.isButton && item.HasNull())
            WriteNullValues(item, report);
    return HIDP_STATUS_SUCCESS;
}

} // namespace kplat::hidparse
