// The preparsed data: what the parser keeps of one top-level collection, and
// the limits that bound what a descriptor may declare. Internal to hidparse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hidtypes.h"

namespace kplat::hidparse::detail {

inline constexpr std::size_t kMaxDescriptorBytes = 65536;
inline constexpr std::uint32_t kMaxReportBytes = 8192; // one report, ID byte included
inline constexpr std::uint32_t kMaxReportDataBits = (kMaxReportBytes - 1) * 8;
inline constexpr std::uint32_t kMaxFieldBits = 32; // wider data fields are opaque padding
inline constexpr std::size_t kMaxCollectionDepth = 32;
inline constexpr std::size_t kMaxCollections = 1024;
inline constexpr std::size_t kMaxPushDepth = 16;
inline constexpr std::size_t kMaxUsagesPerItem = 1024;
inline constexpr std::size_t kMaxCapsPerType = 4096;
inline constexpr std::uint32_t kMaxDataIndices = 65535;
inline constexpr std::size_t kReportTypeCount = 3;

// Main-item data bits that the operations look at.
inline constexpr std::uint16_t kMainConstant = 0x01;
inline constexpr std::uint16_t kMainVariable = 0x02;
inline constexpr std::uint16_t kMainRelative = 0x04;
inline constexpr std::uint16_t kMainNullState = 0x40;

// One Usage, or one Usage Minimum/Maximum pair, with its page resolved.
struct UsageEntry {
    USAGE page = 0;
    USAGE min = 0;
    USAGE max = 0;
    bool isRange = false;
    std::uint32_t listIndex = 0; // where min stands in its item's flattened usage list

    std::uint32_t Count() const { return std::uint32_t{max} - min + 1; }
    bool Holds(USAGE usagePage, USAGE usage) const {
        return page == usagePage && usage >= min && usage <= max;
    }
};

// An unknown global item in effect for a main item (extended attributes).
struct UnknownToken {
    std::uint8_t token = 0;
    std::uint32_t value = 0;
};

// One Input, Output or Feature item of the described collection that carries data.
struct MainItem {
    std::uint8_t reportId = 0;
    std::uint16_t flags = 0;
    bool isArray = false;
    bool isButton = false;       // 1-bit variable fields and every array field
    std::uint32_t bitOffset = 0; // first field, in bits from the start of the report buffer
    std::uint16_t bitSize = 0;
    std::uint16_t reportCount = 0;
    LONG logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    ULONG units = 0, unitsExp = 0;
    USHORT linkCollection = 0;
    USHORT stringMin = 0, stringMax = 0, designatorMin = 0, designatorMax = 0;
    bool isStringRange = false, isDesignatorRange = false;
    std::vector<UsageEntry> usages; // declaration order: the selector list of an array
    std::vector<UnknownToken> unknowns;
    std::uint32_t firstCap = 0; // this item's caps, in its button or value cap list
    std::uint32_t capCount = 0;

    bool HasNull() const { return (flags & kMainNullState) != 0; }
    bool IsAbsolute() const { return (flags & kMainRelative) == 0; }
};

// One button or value cap. Variable items give each cap its own fields; the
// caps of an array item all share the item's fields.
struct Cap {
    std::uint32_t item = 0; // index in ReportTypeData::items
    UsageEntry usage;
    USHORT dataIndexMin = 0;
    std::uint32_t bitOffset = 0; // first field of this cap
    std::uint16_t reportCount = 0;

    USHORT DataIndexMax() const { return static_cast<USHORT>(dataIndexMin + usage.Count() - 1); }
    bool HoldsDataIndex(USHORT index) const {
        return index >= dataIndexMin && index <= DataIndexMax();
    }
    bool IsValueArray() const { return !usage.isRange && reportCount > 1; }
};

struct ReportTypeData {
    std::vector<MainItem> items;
    std::vector<Cap> buttonCaps; // caps order: items in order, each item's usages reversed
    std::vector<Cap> valueCaps;
    std::uint32_t dataIndices = 0;
    std::array<bool, 256> reportInCollection{}; // report IDs of this type in the collection
    USHORT byteLength = 0; // the node's longest report of this type, ID byte included
};

struct LinkNode {
    USAGE usage = 0;
    USAGE usagePage = 0;
    USHORT parent = 0;
    USHORT numberOfChildren = 0;
    USHORT nextSibling = 0;
    USHORT firstChild = 0;
    std::uint8_t collectionType = 0;
};

inline constexpr std::array<unsigned char, 8> kSignature = {'K', 'h', 'i', 'd', 'P', 'r', 'p', 'D'};

} // namespace kplat::hidparse::detail

struct _HIDP_PREPARSED_DATA {
    // First, so that a foreign pointer is told apart before anything else is read.
    std::array<unsigned char, 8> signature = kplat::hidparse::detail::kSignature;
    USAGE usage = 0;
    USAGE usagePage = 0;
    bool usesReportIds = false;
    std::vector<kplat::hidparse::detail::LinkNode> nodes;
    std::array<kplat::hidparse::detail::ReportTypeData, kplat::hidparse::detail::kReportTypeCount>
        types;
};

namespace kplat::hidparse::detail {

// The preparsed data behind a caller's pointer, or nullptr when it is null or
// does not carry our signature.
const _HIDP_PREPARSED_DATA* Checked(PHIDP_PREPARSED_DATA preparsedData);

inline bool ValidReportType(HIDP_REPORT_TYPE type) {
    return type == HidP_Input || type == HidP_Output || type == HidP_Feature;
}

inline const ReportTypeData& TypeData(const _HIDP_PREPARSED_DATA& pd, HIDP_REPORT_TYPE type) {
    return pd.types[static_cast<std::size_t>(type)];
}

struct DataIndexHit {
    const Cap* cap = nullptr; // none when no cap of the type holds the index
    bool isButton = false;
};
DataIndexHit FindDataIndex(const ReportTypeData& typeData, USHORT dataIndex);

// LinkCollection filter: 0 any, kLinkCollectionRoot node 0, otherwise that node.
inline bool LinkMatches(USHORT filter, USHORT node) {
    if (filter == 0)
        return true;
    if (filter == 0xFFFF)
        return node == 0;
    return filter == node;
}

} // namespace kplat::hidparse::detail
