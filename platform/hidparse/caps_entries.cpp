// The HidP_* entries that describe the collection: caps, link collections,
// list lengths and extended attributes.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/hidparse/hidparse.h"
#include "platform/hidparse/preparsed_data.h"

namespace kplat::hidparse {

using namespace detail;

namespace {

// Selects caps for the HidP_GetSpecific*Caps entries. The page and usage tests read the cap, while
// the link collection test reads the cap's owning item through LinkMatches.
struct CapsFilter {
    USAGE usagePage;
    USHORT linkCollection;
    USAGE usage;

    // Zero filters mean "any".
    bool Matches(const Cap& cap, const MainItem& item) const {
        if (usagePage != 0 && cap.usage.page != usagePage)
            return false;
        if (!LinkMatches(linkCollection, item.linkCollection))
            return false;
        // A nonzero usage must lie within the cap's inclusive min..max range, so usage 5 matches a
        // cap whose usages run 1..8.
        return usage == 0 || (usage >= cap.usage.min && usage <= cap.usage.max);
    }
};

// Fills the part shared by button and value caps. The record is zeroed first so that every field
// left unset, including the unused half of the range/not-range union, reads as zero.
template <class Record>
void FillCommon(Record& record, const _HIDP_PREPARSED_DATA& pd, const MainItem& item,
                const Cap& cap) {
    std::memset(&record, 0, sizeof record);
    // item.linkCollection must be a valid index into pd.nodes, because the link usage and page are
    // read from that node.
    const LinkNode& link = pd.nodes[item.linkCollection];
    record.UsagePage = cap.usage.page;
    record.ReportID = item.reportId;
    // BitField carries the main item's flag bits as they are stored in the item.
    record.BitField = item.flags;
    record.LinkCollection = item.linkCollection;
    record.LinkUsage = link.usage;
    record.LinkUsagePage = link.usagePage;
    record.IsRange = cap.usage.isRange;
    record.IsStringRange = item.isStringRange;
    record.IsDesignatorRange = item.isDesignatorRange;
    record.IsAbsolute = item.IsAbsolute();
    // A range cap fills every min/max pair plus its data index range. A single cap fills only the
    // first value of each pair, which leaves the reserved slots of HIDP_CAPS_NOT_RANGE at zero.
    if (cap.usage.isRange) {
        record.Range = HIDP_CAPS_RANGE{cap.usage.min,    cap.usage.max,      item.stringMin,
                                       item.stringMax,   item.designatorMin, item.designatorMax,
                                       cap.dataIndexMin, cap.DataIndexMax()};
    } else {
        record.NotRange = HIDP_CAPS_NOT_RANGE{cap.usage.min,      0, item.stringMin,   0,
                                              item.designatorMin, 0, cap.dataIndexMin, 0};
    }
}

void FillButtonCaps(HIDP_BUTTON_CAPS& record, const _HIDP_PREPARSED_DATA& pd, const MainItem& item,
                    const Cap& cap) {
    FillCommon(record, pd, item, cap);
}

// Value caps add the numeric description of the item; ReportCount is taken from the cap rather
// than from the item.
void FillValueCaps(HIDP_VALUE_CAPS& record, const _HIDP_PREPARSED_DATA& pd, const MainItem& item,
                   const Cap& cap) {
    FillCommon(record, pd, item, cap);
    record.HasNull = item.HasNull();
    record.BitSize = item.bitSize;
    record.ReportCount = cap.reportCount;
    record.UnitsExp = item.unitsExp;
    record.Units = item.units;
    record.LogicalMin = item.logicalMin;
    record.LogicalMax = item.logicalMax;
    record.PhysicalMin = item.physicalMin;
    record.PhysicalMax = item.physicalMax;
}

// Copies the matching caps that fit; the count comes back as the number of
// matches, so a short buffer tells the caller what it needs.
template <class Record, class Fill>
NTSTATUS CopyCaps(HIDP_REPORT_TYPE type, const CapsFilter& filter, Record* records, PUSHORT length,
                  PHIDP_PREPARSED_DATA preparsedData, bool buttons, Fill fill) {
    // The checks run in a fixed order: bad preparsed data is reported before a bad report type,
    // and both come before a null length pointer.
    const _HIDP_PREPARSED_DATA* pd = Checked(preparsedData);
    if (pd == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!ValidReportType(type))
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (length == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    const ReportTypeData& typeData = TypeData(*pd, type);
    // With no buffer the capacity is zero, so nothing is written and the call only counts. It then
    // returns HIDP_STATUS_BUFFER_TOO_SMALL with the count whenever anything matches.
    const std::size_t capacity = records != nullptr ? *length : 0;
    std::size_t found = 0;
    // Caps are visited in their stored order, so the output keeps that order; each cap finds its
    // owning item through cap.item.
    for (const Cap& cap : buttons ? typeData.buttonCaps : typeData.valueCaps) {
        const MainItem& item = typeData.items[cap.item];
        if (!filter.Matches(cap, item))
            continue;
        // Counting continues past the capacity. For example, 3 matches into a buffer of 2 fill
        // records 0 and 1, set *length to 3 and return HIDP_STATUS_BUFFER_TOO_SMALL.
        if (found < capacity)
            fill(records[found], *pd, item, cap);
        ++found;
    }
    *length = static_cast<USHORT>(found);
    // No match returns HIDP_STATUS_USAGE_NOT_FOUND even when the buffer is empty, and *length is
    // then 0.
    if (found == 0)
        return HIDP_STATUS_USAGE_NOT_FOUND;
    return found > capacity ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

// The data entries that GetData can give for one item: every button usage of
// a variable item, one per field of an array, one per value usage (value
// arrays are left out, as GetData leaves them out).
ULONG DataListLength(const ReportTypeData& typeData, const MainItem& item) {
    // An array yields one entry per field, however many usages it lists, so reportCount 6 over
    // usages 4..101 gives 6.
    if (item.isArray)
        return item.reportCount;
    const auto& caps = item.isButton ? typeData.buttonCaps : typeData.valueCaps;
    ULONG length = 0;
    // An item's caps are the capCount entries starting at firstCap, in the button or value list
    // chosen by the item's kind.
    for (std::uint32_t i = 0; i < item.capCount; ++i) {
        const Cap& cap = caps[item.firstCap + i];
        // Every button cap counts one entry per field; a value cap counts its fields only when it
        // is not a value array.
        if (item.isButton || !cap.IsValueArray())
            length += cap.reportCount;
    }
    return length;
}

// Counts the entries of a button item on the given page, where page 0 takes every page. Only
// button items reach this function, so the caps come from buttonCaps.
ULONG UsageListLength(const ReportTypeData& typeData, const MainItem& item, USAGE usagePage) {
    ULONG length = 0;
    for (std::uint32_t i = 0; i < item.capCount; ++i) {
        const Cap& cap = typeData.buttonCaps[item.firstCap + i];
        if (usagePage != 0 && cap.usage.page != usagePage)
            continue;
        // An array counts its reportCount once, at its first cap on the page, however many of its
        // caps match; if no cap matches, it adds 0.
        if (item.isArray)
            return item.reportCount;
        length += cap.reportCount;
    }
    return length;
}

} // namespace

// Gathers the collection usage, the report byte lengths and the per-type cap and data-index
// counts. The result is built locally and copied out only once every field is set.
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    if (pd == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // Checked after the preparsed data, so invalid data is reported ahead of a null output
    // pointer.
    if (Capabilities == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    HIDP_CAPS caps{};
    caps.Usage = pd->usage;
    caps.UsagePage = pd->usagePage;
    caps.InputReportByteLength = pd->types[HidP_Input].byteLength;
    caps.OutputReportByteLength = pd->types[HidP_Output].byteLength;
    caps.FeatureReportByteLength = pd->types[HidP_Feature].byteLength;
    caps.NumberLinkCollectionNodes = static_cast<USHORT>(pd->nodes.size());
    const auto count = [](std::size_t n) { return static_cast<USHORT>(n); };
    const ReportTypeData& input = pd->types[HidP_Input];
    const ReportTypeData& output = pd->types[HidP_Output];
    const ReportTypeData& feature = pd->types[HidP_Feature];
    caps.NumberInputButtonCaps = count(input.buttonCaps.size());
    caps.NumberInputValueCaps = count(input.valueCaps.size());
    caps.NumberInputDataIndices = count(input.dataIndices);
    caps.NumberOutputButtonCaps = count(output.buttonCaps.size());
    caps.NumberOutputValueCaps = count(output.valueCaps.size());
    caps.NumberOutputDataIndices = count(output.dataIndices);
    caps.NumberFeatureButtonCaps = count(feature.buttonCaps.size());
    caps.NumberFeatureValueCaps = count(feature.valueCaps.size());
    caps.NumberFeatureDataIndices = count(feature.dataIndices);
    *Capabilities = caps;
    return HIDP_STATUS_SUCCESS;
}

// Copies all nodes or none. The needed count is stored first, so a null or short buffer still
// learns the size, and nothing is copied unless every node fits.
NTSTATUS WINAPI HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes,
                                            PULONG LinkCollectionNodesLength,
                                            PHIDP_PREPARSED_DATA PreparsedData) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    if (pd == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (LinkCollectionNodesLength == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    const std::size_t capacity = LinkCollectionNodes != nullptr ? *LinkCollectionNodesLength : 0;
    *LinkCollectionNodesLength = static_cast<ULONG>(pd->nodes.size());
    if (capacity < pd->nodes.size())
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < pd->nodes.size(); ++i) {
        const LinkNode& node = pd->nodes[i];
        HIDP_LINK_COLLECTION_NODE& out = LinkCollectionNodes[i];
        // Zeroing first clears the fields that are not copied from the node.
        std::memset(&out, 0, sizeof out);
        out.LinkUsage = node.usage;
        out.LinkUsagePage = node.usagePage;
        out.Parent = node.parent;
        out.NumberOfChildren = node.numberOfChildren;
        out.NextSibling = node.nextSibling;
        out.FirstChild = node.firstChild;
        out.CollectionType = node.collectionType;
        out.UserContext = nullptr;
    }
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                           USHORT LinkCollection, USAGE Usage,
                                           PHIDP_BUTTON_CAPS ButtonCaps, PUSHORT ButtonCapsLength,
                                           PHIDP_PREPARSED_DATA PreparsedData) {
    // Button caps come from the buttonCaps list and are filled with the common fields only.
    return CopyCaps(ReportType, CapsFilter{UsagePage, LinkCollection, Usage}, ButtonCaps,
                    ButtonCapsLength, PreparsedData, true, FillButtonCaps);
}

NTSTATUS WINAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE ReportType, PHIDP_BUTTON_CAPS ButtonCaps,
                                   PUSHORT ButtonCapsLength, PHIDP_PREPARSED_DATA PreparsedData) {
    // The unfiltered entry is the specific one called with all three filters set to zero.
    return HidP_GetSpecificButtonCaps(ReportType, 0, 0, 0, ButtonCaps, ButtonCapsLength,
                                      PreparsedData);
}

NTSTATUS WINAPI HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                          USHORT LinkCollection, USAGE Usage,
                                          PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                                          PHIDP_PREPARSED_DATA PreparsedData) {
    // Runs the same walk over valueCaps, with FillValueCaps adding the value fields.
    return CopyCaps(ReportType, CapsFilter{UsagePage, LinkCollection, Usage}, ValueCaps,
                    ValueCapsLength, PreparsedData, false, FillValueCaps);
}

NTSTATUS WINAPI HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType, PHIDP_VALUE_CAPS ValueCaps,
                                  PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData) {
    return HidP_GetSpecificValueCaps(ReportType, 0, 0, 0, ValueCaps, ValueCapsLength,
                                     PreparsedData);
}

// Returns 0 for bad preparsed data or a bad report type, the same as for a report type with no
// data. Items of every report ID are summed, so the result covers the entries of any single
// report.
ULONG WINAPI HidP_MaxDataListLength(HIDP_REPORT_TYPE ReportType,
                                    PHIDP_PREPARSED_DATA PreparsedData) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    if (pd == nullptr || !ValidReportType(ReportType))
        return 0;
    const ReportTypeData& typeData = TypeData(*pd, ReportType);
    ULONG length = 0;
    for (const MainItem& item : typeData.items)
        length += DataListLength(typeData, item);
    return length;
}

// Sums only button items, either on UsagePage or on every page when UsagePage is 0; value items
// never add to the count.
ULONG WINAPI HidP_MaxUsageListLength(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                     PHIDP_PREPARSED_DATA PreparsedData) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    if (pd == nullptr || !ValidReportType(ReportType))
        return 0;
    const ReportTypeData& typeData = TypeData(*pd, ReportType);
    ULONG length = 0;
    for (const MainItem& item : typeData.items)
        if (item.isButton)
            length += UsageListLength(typeData, item, UsagePage);
    return length;
}

// Looks up the cap holding DataIndex and returns the unknown global tokens recorded with its item.
// They are laid out in the caller's buffer as the HIDP_EXTENDED_ATTRIBUTES header followed
// directly by the tokens.
NTSTATUS WINAPI HidP_GetExtendedAttributes(HIDP_REPORT_TYPE ReportType, USHORT DataIndex,
                                           PHIDP_PREPARSED_DATA PreparsedData,
                                           PHIDP_EXTENDED_ATTRIBUTES Attributes,
                                           PULONG LengthAttributes) {
    const _HIDP_PREPARSED_DATA* pd = Checked(PreparsedData);
    if (pd == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!ValidReportType(ReportType))
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    if (LengthAttributes == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    const ReportTypeData& typeData = TypeData(*pd, ReportType);
    const DataIndexHit hit = FindDataIndex(typeData, DataIndex);
    if (hit.cap == nullptr)
        return HIDP_STATUS_DATA_INDEX_NOT_FOUND;
    const std::vector<UnknownToken>& unknowns = typeData.items[hit.cap->item].unknowns;

    // header is the byte size before the token array; needed is the full size, such as header plus
    // three token sizes for 3 unknowns.
    constexpr std::size_t header = offsetof(HIDP_EXTENDED_ATTRIBUTES, Data);
    const std::size_t needed = header + unknowns.size() * sizeof(HIDP_UNKNOWN_TOKEN);
    const std::size_t capacity = Attributes != nullptr ? *LengthAttributes : 0;
    // When the buffer cannot hold even the header, including when Attributes is null, nothing is
    // written and the full size is returned.
    if (capacity < header) {
        *LengthAttributes = static_cast<ULONG>(needed);
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    }
    // As many tokens as fit are written. With 3 unknowns and room for 2, two are copied and
    // NumGlobalUnknowns is 2, yet the call still returns HIDP_STATUS_BUFFER_TOO_SMALL with the
    // full size.
    const std::size_t fit =
        std::min(unknowns.size(), (capacity - header) / sizeof(HIDP_UNKNOWN_TOKEN));
    auto* tokens = reinterpret_cast<unsigned char*>(Attributes) + header;
    for (std::size_t i = 0; i < fit; ++i) {
        HIDP_UNKNOWN_TOKEN token{};
        token.Token = unknowns[i].token;
        token.BitField = unknowns[i].value;
        std::memcpy(tokens + i * sizeof token, &token, sizeof token);
    }
    Attributes->NumGlobalUnknowns = static_cast<UCHAR>(fit);
    std::memset(Attributes->Reserved, 0, sizeof Attributes->Reserved);
    // GlobalUnknowns points into the caller's own buffer just after the header, so it is only
    // valid while that buffer lives; with no tokens it is null.
    Attributes->GlobalUnknowns = fit > 0 ? reinterpret_cast<PHIDP_UNKNOWN_TOKEN>(tokens) : nullptr;
    if (fit < unknowns.size()) {
        *LengthAttributes = static_cast<ULONG>(needed);
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    }
    *LengthAttributes = static_cast<ULONG>(header + fit * sizeof(HIDP_UNKNOWN_TOKEN));
    return HIDP_STATUS_SUCCESS;
}

} // namespace kplat::hidparse
