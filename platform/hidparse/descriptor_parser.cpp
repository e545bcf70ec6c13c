/*
 * Walks a report descriptor item by item and builds the preparsed data of one chosen top-level
 * collection. Run passes each item from ItemReader to OnItem, which dispatches by item type.
 * Global items update GlobalState, which Push and Pop save and restore. Local items gather in
 * LocalState until the next main item clears it. Main items open or close collections or lay out a
 * data field. Report bits are tallied per report type and ID for every collection on the node, but
 * link nodes and main items are recorded only inside the described top-level collection.
 * SetByteLengths then turns the tallies into report byte lengths.
 */
#include "platform/hidparse/descriptor_parser.h"

#include <algorithm>
#include <optional>

#include "platform/hidparse/caps_builder.h"
#include "platform/hidparse/item_reader.h"

namespace kplat::hidparse::detail {

namespace {

enum MainTag : std::uint8_t {
    kInput = 0x8,
    kOutput = 0x9,
    kCollection = 0xA,
    kFeature = 0xB,
    kEndCollection = 0xC,
};

enum GlobalTag : std::uint8_t {
    kUsagePage = 0x0,
    kLogicalMinimum = 0x1,
    kLogicalMaximum = 0x2,
    kPhysicalMinimum = 0x3,
    kPhysicalMaximum = 0x4,
    kUnitExponent = 0x5,
    kUnit = 0x6,
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB,
    kFirstUnknownGlobal = 0xC, // 0xC to 0xF are reserved: kept as extended attributes
};

enum LocalTag : std::uint8_t {
    kUsage = 0x0,
    kUsageMinimum = 0x1,
    kUsageMaximum = 0x2,
    kDesignatorIndex = 0x3,
    kDesignatorMinimum = 0x4,
    kDesignatorMaximum = 0x5,
    kStringIndex = 0x7,
    kStringMinimum = 0x8,
    kStringMaximum = 0x9,
    kDelimiter = 0xA,
};

// OnGlobal's default case only sees tags 0xC to 0xF, because a short item's tag has four bits, so
// tag minus kFirstUnknownGlobal indexes 0 to 3 of GlobalState::unknowns.
constexpr std::size_t kUnknownGlobalTags = 4;

// The global item table; OnPush copies it whole, unknown tokens included, and OnPop puts the copy
// back.
struct GlobalState {
    USAGE usagePage = 0;
    LONG logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    ULONG unitExponent = 0, unit = 0;
    std::uint32_t reportSize = 0, reportCount = 0;
    std::uint8_t reportId = 0;
    std::array<std::optional<UnknownToken>, kUnknownGlobalTags> unknowns;
};

// A usage as declared. Its page is settled by the main item that uses it: a
// 4-byte usage names its own page, a shorter one takes the Usage Page in
// effect at that main item.
struct DeclaredUsage {
    // The item's raw data; extended is set for a 4-byte item, whose high half is the page:
    // 0x00010030 gives page 1, usage 0x30, while a 2-byte 0x0030 takes the current page.
    std::uint32_t value = 0;
    bool extended = false;

    USAGE Page(USAGE currentPage) const {
        return extended ? static_cast<USAGE>(value >> 16) : currentPage;
    }
    USAGE Id() const { return static_cast<USAGE>(value & 0xFFFF); }
};

// A single usage has min equal to max and isRange false.
struct DeclaredEntry {
    DeclaredUsage min, max;
    bool isRange = false;
};

// OnMain replaces the whole state after every main item, so usages, string and designator indices
// apply to one main item only.
struct LocalState {
    std::vector<DeclaredEntry> usages;
    std::optional<DeclaredUsage> usageMin, usageMax; // a range waits for both ends
    USHORT stringMin = 0, stringMax = 0, designatorMin = 0, designatorMax = 0;
    bool isStringRange = false, isDesignatorRange = false;
    bool inDelimiter = false;
    // Counts opening delimiters; usages seen before any delimiter and in the first set are kept,
    // those of later sets are skipped by OnUsage.
    unsigned delimiterSets = 0;
};

// node is the link node's index in FPreparsed->nodes; collections outside the described one keep
// 0, which nothing reads.
struct OpenCollection {
    bool described = false; // inside the top-level collection that is described
    USHORT node = 0;
};

using ReportBits = std::array<std::array<std::uint32_t, 256>, kReportTypeCount>;
using ReportSeen = std::array<std::array<bool, 256>, kReportTypeCount>;

// One-shot: Run moves FPreparsed out, so each parse builds a fresh parser, as ParseDescriptor
// does.
class DescriptorParser {
public:
    explicit DescriptorParser(unsigned topLevelCollection)
        : FTarget(topLevelCollection), FPreparsed(std::make_unique<_HIDP_PREPARSED_DATA>()) {}

    std::unique_ptr<_HIDP_PREPARSED_DATA> Run(const BYTE* descriptor, std::size_t length);

private:
    bool OnItem(const Item& item);
    bool OnMain(const Item& item);
    bool OnGlobal(const Item& item);
    bool OnLocal(const Item& item);
    bool OnUsage(const Item& item);
    void OnDelimiter(std::uint32_t data);
    bool AddUsage(const DeclaredEntry& entry);
    bool PairUsageRange();
    bool OnPush();
    bool OnPop();
    bool Open(const Item& item);
    void AddLinkNode(const UsageEntry& usage, std::uint8_t type);
    void Close();
    bool OnData(HIDP_REPORT_TYPE type, std::uint16_t flags);
    MainItem MakeItem(std::uint16_t flags, std::uint32_t bitOffset) const;
    std::vector<UsageEntry> ResolveUsages() const;
    bool Described() const { return !FStack.empty() && FStack.front().described; }
    void SetByteLengths();

    unsigned FTarget;
    std::unique_ptr<_HIDP_PREPARSED_DATA> FPreparsed;
    GlobalState FGlobal;
    std::vector<GlobalState> FPushed;
    LocalState FLocal;
    std::vector<OpenCollection> FStack;
    // Every Collection item on the node counts against kMaxCollections; FTopLevelSeen counts only
    // top-level ones, to find FTarget.
    std::size_t FCollections = 0;
    unsigned FTopLevelSeen = 0;
    bool FFound = false;
    // Bits used so far per report type and report ID, ID 0 when none is declared, summed over all
    // collections on the node.
    ReportBits FReportBits{};
    ReportSeen FReportSeen{};
};

std::unique_ptr<_HIDP_PREPARSED_DATA> DescriptorParser::Run(const BYTE* descriptor,
                                                            std::size_t length) {
    if (descriptor == nullptr || length > kMaxDescriptorBytes)
        return nullptr;
    ItemReader reader(descriptor, length);
    Item item;
    // A truncated last item ends the descriptor like its end would.
    while (reader.Next(item) == ReadResult::Item) {
        if (!OnItem(item))
            return nullptr;
    }
    // Too few top-level collections: asking for collection 1 of a descriptor with a single
    // top-level collection gives nullptr.
    if (!FFound)
        return nullptr;
    SetByteLengths();
    return std::move(FPreparsed);
}

bool DescriptorParser::OnItem(const Item& item) {
    switch (item.type) {
    case ItemType::Main:
        return OnMain(item);
    case ItemType::Global:
        return OnGlobal(item);
    case ItemType::Local:
        return OnLocal(item);
    default: // long and reserved items carry nothing we use
        return true;
    }
}

bool DescriptorParser::OnMain(const Item& item) {
    // Only Input, Output and Feature read these flags; Open reads the collection type from the
    // data itself.
    const auto flags = static_cast<std::uint16_t>(item.data & 0xFFFF);
    bool ok = true;
    switch (item.tag) {
    case kInput:
        ok = OnData(HidP_Input, flags);
        break;
    case kOutput:
        ok = OnData(HidP_Output, flags);
        break;
    case kFeature:
        ok = OnData(HidP_Feature, flags);
        break;
    case kCollection:
        ok = Open(item);
        break;
    case kEndCollection:
        Close();
        break;
    default:
        break;
    }
    FLocal = LocalState{}; // local items last until the next main item
    return ok;
}

bool DescriptorParser::OnGlobal(const Item& item) {
    switch (item.tag) {
    case kUsagePage:
        // A 4-byte Usage Page keeps only its low 16 bits.
        FGlobal.usagePage = static_cast<USAGE>(item.data & 0xFFFF);
        return true;
    case kLogicalMinimum:
        // Sign-extended by item size: a 1-byte 0x81 gives -127, a 2-byte 0x0081 gives 129.
        FGlobal.logicalMin = item.SignedData();
        return true;
    case kLogicalMaximum:
        FGlobal.logicalMax = item.SignedData();
        return true;
    case kPhysicalMinimum:
        FGlobal.physicalMin = item.SignedData();
        return true;
    case kPhysicalMaximum:
        FGlobal.physicalMax = item.SignedData();
        return true;
    case kUnitExponent:
        // Stored as raw data, not sign-extended.
        FGlobal.unitExponent = item.data;
        return true;
    case kUnit:
        FGlobal.unit = item.data;
        return true;
    case kReportSize:
        FGlobal.reportSize = item.data;
        return true;
    case kReportCount:
        FGlobal.reportCount = item.data;
        return true;
    case kReportId:
        // 0 is reserved and the ID travels in one byte.
        if (item.data == 0 || item.data > 0xFF)
            return false;
        FGlobal.reportId = static_cast<std::uint8_t>(item.data);
        // Any Report ID item sets this, even one outside the described collection.
        FPreparsed->usesReportIds = true;
        return true;
    case kPush:
        return OnPush();
    case kPop:
        return OnPop();
    default:
        FGlobal.unknowns[item.tag - kFirstUnknownGlobal] = UnknownToken{item.prefix, item.data};
        return true;
    }
}

bool DescriptorParser::OnPush() {
    // At most kMaxPushDepth saved states; one more Push refuses the descriptor.
    if (FPushed.size() >= kMaxPushDepth)
        return false;
    FPushed.push_back(FGlobal);
    return true;
}

// Pop with nothing saved refuses the descriptor.
bool DescriptorParser::OnPop() {
    if (FPushed.empty())
        return false;
    FGlobal = FPushed.back();
    FPushed.pop_back();
    return true;
}

bool DescriptorParser::OnLocal(const Item& item) {
    const auto value = static_cast<USHORT>(item.data & 0xFFFF);
    switch (item.tag) {
    case kUsage:
    case kUsageMinimum:
    case kUsageMaximum:
        return OnUsage(item);
    case kStringIndex:
        FLocal.stringMin = FLocal.stringMax = value;
        FLocal.isStringRange = false;
        return true;
    case kStringMinimum:
        FLocal.stringMin = value;
        FLocal.isStringRange = true;
        return true;
    case kStringMaximum:
        FLocal.stringMax = value;
        FLocal.isStringRange = true;
        return true;
    case kDesignatorIndex:
        FLocal.designatorMin = FLocal.designatorMax = value;
        FLocal.isDesignatorRange = false;
        return true;
    case kDesignatorMinimum:
        FLocal.designatorMin = value;
        FLocal.isDesignatorRange = true;
        return true;
    case kDesignatorMaximum:
        FLocal.designatorMax = value;
        FLocal.isDesignatorRange = true;
        return true;
    case kDelimiter:
        OnDelimiter(item.data);
        return true;
    // Tags without a case, such as 0x6, are accepted and ignored.
    default:
        return true;
    }
}

bool DescriptorParser::OnUsage(const Item& item) {
    // Usages of the second and later delimited sets are aliases: skipped.
    if (FLocal.delimiterSets > 1)
        return true;
    const DeclaredUsage usage{item.data, item.size == 4};
    switch (item.tag) {
    case kUsageMinimum:
        FLocal.usageMin = usage;
        // Minimum and Maximum may come in either order; the range is added once both ends are
        // there, and a lone end is lost when the next main item resets LocalState.
        return PairUsageRange();
    case kUsageMaximum:
        FLocal.usageMax = usage;
        return PairUsageRange();
    default:
        return AddUsage(DeclaredEntry{usage, usage, false});
    }
}

// Nested openings and stray closings are ignored rather than refused.
void DescriptorParser::OnDelimiter(std::uint32_t data) {
    // Open, usages A, close, open, usages B, close: B's usages arrive with delimiterSets at 2 and
    // are skipped.
    if (data == 1 && !FLocal.inDelimiter) {
        FLocal.inDelimiter = true;
        ++FLocal.delimiterSets;
    } else if (data == 0) {
        FLocal.inDelimiter = false;
    }
}

bool DescriptorParser::PairUsageRange() {
    if (!FLocal.usageMin || !FLocal.usageMax)
        return true;
    const DeclaredEntry entry{*FLocal.usageMin, *FLocal.usageMax, true};
    FLocal.usageMin.reset();
    FLocal.usageMax.reset();
    return AddUsage(entry);
}

bool DescriptorParser::AddUsage(const DeclaredEntry& entry) {
    // A range counts as one entry against kMaxUsagesPerItem.
    if (FLocal.usages.size() >= kMaxUsagesPerItem)
        return false;
    FLocal.usages.push_back(entry);
    return true;
}

// Short usages take the Usage Page in effect at the main item, not at their declaration: Usage
// 0x30, then Usage Page 1, then Input gives page 1.
std::vector<UsageEntry> DescriptorParser::ResolveUsages() const {
    std::vector<UsageEntry> usages;
    for (const DeclaredEntry& declared : FLocal.usages) {
        UsageEntry entry;
        entry.page = declared.min.Page(FGlobal.usagePage);
        entry.min = declared.min.Id();
        entry.max = declared.max.Id();
        entry.isRange = declared.isRange;
        // A range must run upwards within one page; anything else is dropped.
        if (declared.isRange &&
            (declared.max.Page(FGlobal.usagePage) != entry.page || entry.min > entry.max))
            continue;
        usages.push_back(entry);
    }
    return usages;
}

bool DescriptorParser::Open(const Item& item) {
    // Short-circuit: FCollections grows only when the depth check passes.
    if (FStack.size() >= kMaxCollectionDepth || ++FCollections > kMaxCollections)
        return false;
    const std::vector<UsageEntry> usages = ResolveUsages();
    // Only the first resolved usage names the collection; none gives usage 0 on the current page.
    const UsageEntry usage =
        usages.empty() ? UsageEntry{FGlobal.usagePage, 0, 0, false, 0} : usages[0];
    const auto type = static_cast<std::uint8_t>(item.data & 0xFF);
    if (FStack.empty()) {
        // With FTarget 1, the first top-level collection compares 0 with 1 and the second 1 with
        // 1, so the second is described; its link node is index 0.
        const bool described = FTopLevelSeen++ == FTarget;
        if (described) {
            FFound = true;
            FPreparsed->usage = usage.min;
            FPreparsed->usagePage = usage.page;
            FPreparsed->nodes.push_back(LinkNode{usage.min, usage.page, 0, 0, 0, 0, type});
        }
        FStack.push_back(OpenCollection{described, 0});
        return true;
    }
    // A nested collection of an undescribed top-level one still gets a stack entry, so its End
    // Collection pops the right level.
    if (!Described()) {
        FStack.push_back(OpenCollection{false, 0});
        return true;
    }
    AddLinkNode(usage, type);
    return true;
}

// The newest child becomes the parent's first child; older ones follow it
// through NextSibling, as Windows links them.
void DescriptorParser::AddLinkNode(const UsageEntry& usage, std::uint8_t type) {
    // With children B then C under the root, B gets index 1 and becomes the first child; C gets
    // index 2, links to B as its sibling and becomes the first child. parent is updated before
    // push_back, which may reallocate nodes and leave the reference dangling.
    const auto node = static_cast<USHORT>(FPreparsed->nodes.size());
    const USHORT parentIndex = FStack.back().node;
    LinkNode& parent = FPreparsed->nodes[parentIndex];
    const LinkNode child{usage.min, usage.page, parentIndex, 0, parent.firstChild, 0, type};
    parent.firstChild = node;
    ++parent.numberOfChildren;
    FPreparsed->nodes.push_back(child);
    FStack.push_back(OpenCollection{true, node});
}

// A surplus End Collection is ignored; a missing one is implied at the end.
void DescriptorParser::Close() {
    if (!FStack.empty())
        FStack.pop_back();
}

bool DescriptorParser::OnData(HIDP_REPORT_TYPE type, std::uint16_t flags) {
    const auto typeIndex = static_cast<std::size_t>(type);
    const std::uint8_t id = FGlobal.reportId;
    // Both factors are 32-bit, so the 64-bit product cannot overflow: Report Size 8, Report Count
    // 6 gives 48.
    const std::uint64_t bits = std::uint64_t{FGlobal.reportCount} * FGlobal.reportSize;
    std::uint32_t& used = FReportBits[typeIndex][id];
    // The limit holds per type and report ID across the whole node; used is widened, so the sum
    // cannot wrap.
    if (used + bits > kMaxReportDataBits)
        return false;
    // Byte 0 is kept for the ID even without report IDs: the first 8-bit field starts at bit 8,
    // the next at 16.
    const std::uint32_t bitOffset = 8 + used; // after the report-ID byte
    used += static_cast<std::uint32_t>(bits);
    // An item of zero bits still marks the ID as present, giving a length of at least one byte.
    FReportSeen[typeIndex][id] = true;
    // Bits are counted before this test so byte lengths cover reports of every collection.
    if (!Described())
        return true;
    ReportTypeData& typeData = FPreparsed->types[typeIndex];
    typeData.reportInCollection[id] = true;
    // Zero-size fields and fields wider than kMaxFieldBits take their place in the bit layout but
    // get no main item.
    if (bits == 0 || FGlobal.reportSize > kMaxFieldBits)
        return true;
    if ((flags & kMainConstant) != 0 && FLocal.usages.empty())
        return true; // padding
    return AddMainItem(typeData, MakeItem(flags, bitOffset));
}

MainItem DescriptorParser::MakeItem(std::uint16_t flags, std::uint32_t bitOffset) const {
    MainItem item;
    item.reportId = FGlobal.reportId;
    item.flags = flags;
    item.isArray = (flags & kMainVariable) == 0;
    // Arrays and 1-bit variable fields are buttons.
    item.isButton = item.isArray || FGlobal.reportSize == 1;
    item.bitOffset = bitOffset;
    item.bitSize = static_cast<std::uint16_t>(FGlobal.reportSize);
    item.reportCount = static_cast<std::uint16_t>(FGlobal.reportCount);
    item.logicalMin = FGlobal.logicalMin;
    item.logicalMax = FGlobal.logicalMax;
    item.physicalMin = FGlobal.physicalMin;
    item.physicalMax = FGlobal.physicalMax;
    item.units = FGlobal.unit;
    item.unitsExp = FGlobal.unitExponent;
    // The innermost open collection; FStack is not empty here because Described() held.
    item.linkCollection = FStack.back().node;
    item.stringMin = FLocal.stringMin;
    item.stringMax = FLocal.stringMax;
    item.isStringRange = FLocal.isStringRange;
    item.designatorMin = FLocal.designatorMin;
    item.designatorMax = FLocal.designatorMax;
    item.isDesignatorRange = FLocal.isDesignatorRange;
    item.usages = ResolveUsages();
    if (item.usages.empty())
        item.usages.push_back(UsageEntry{FGlobal.usagePage, 0, 0, false, 0});
    // Each entry starts where the previous one's Count() ended: if the first entry counts 8, the
    // second starts at 8.
    std::uint32_t listIndex = 0;
    for (UsageEntry& entry : item.usages) {
        entry.listIndex = listIndex;
        listIndex += entry.Count();
    }
    // Unknown global tokens in effect are copied into the item, in tag order 0xC to 0xF.
    for (const auto& unknown : FGlobal.unknowns)
        if (unknown)
            item.unknowns.push_back(*unknown);
    return item;
}

// One byte for the ID plus the bits rounded up: 48 bits give 1 + 6 = 7 bytes, 49 bits give 8; a
// type with no report keeps 0.
void DescriptorParser::SetByteLengths() {
    for (std::size_t type = 0; type < kReportTypeCount; ++type) {
        std::uint32_t longest = 0;
        for (std::size_t id = 0; id < 256; ++id)
            if (FReportSeen[type][id])
                longest = std::max(longest, 1 + (FReportBits[type][id] + 7) / 8);
        FPreparsed->types[type].byteLength = static_cast<USHORT>(longest);
    }
}

} // namespace

std::unique_ptr<_HIDP_PREPARSED_DATA> ParseDescriptor(const BYTE* descriptor, std::size_t length,
                                                      unsigned topLevelCollection) {
    return DescriptorParser(topLevelCollection).Run(descriptor, length);
}

} // namespace kplat::hidparse::detail
