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

constexpr std::size_t kUnknownGlobalTags = 4;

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
    std::uint32_t value = 0;
    bool extended = false;

    USAGE Page(USAGE currentPage) const {
        return extended ? static_cast<USAGE>(value >> 16) : currentPage;
    }
    USAGE Id() const { return static_cast<USAGE>(value & 0xFFFF); }
};

struct DeclaredEntry {
    DeclaredUsage min, max;
    bool isRange = false;
};

struct LocalState {
    std::vector<DeclaredEntry> usages;
    std::optional<DeclaredUsage> usageMin, usageMax; // a range waits for both ends
    USHORT stringMin = 0, stringMax = 0, designatorMin = 0, designatorMax = 0;
    bool isStringRange = false, isDesignatorRange = false;
    bool inDelimiter = false;
    unsigned delimiterSets = 0;
};

struct OpenCollection {
    bool described = false; // inside the top-level collection that is described
    USHORT node = 0;
};

using ReportBits = std::array<std::array<std::uint32_t, 256>, kReportTypeCount>;
using ReportSeen = std::array<std::array<bool, 256>, kReportTypeCount>;

class DescriptorParser {
public:
    explicit DescriptorParser(unsigned topLevelCollection)
        : target_(topLevelCollection), pd_(std::make_unique<_HIDP_PREPARSED_DATA>()) {}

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
    bool Described() const { return !stack_.empty() && stack_.front().described; }
    void SetByteLengths();

    unsigned target_;
    std::unique_ptr<_HIDP_PREPARSED_DATA> pd_;
    GlobalState global_;
    std::vector<GlobalState> pushed_;
    LocalState local_;
    std::vector<OpenCollection> stack_;
    std::size_t collections_ = 0;
    unsigned topLevelSeen_ = 0;
    bool found_ = false;
    ReportBits reportBits_{};
    ReportSeen reportSeen_{};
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
    if (!found_)
        return nullptr;
    SetByteLengths();
    return std::move(pd_);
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
    local_ = LocalState{}; // local items last until the next main item
    return ok;
}

bool DescriptorParser::OnGlobal(const Item& item) {
    switch (item.tag) {
    case kUsagePage:
        global_.usagePage = static_cast<USAGE>(item.data & 0xFFFF);
        return true;
    case kLogicalMinimum:
        global_.logicalMin = item.SignedData();
        return true;
    case kLogicalMaximum:
        global_.logicalMax = item.SignedData();
        return true;
    case kPhysicalMinimum:
        global_.physicalMin = item.SignedData();
        return true;
    case kPhysicalMaximum:
        global_.physicalMax = item.SignedData();
        return true;
    case kUnitExponent:
        global_.unitExponent = item.data;
        return true;
    case kUnit:
        global_.unit = item.data;
        return true;
    case kReportSize:
        global_.reportSize = item.data;
        return true;
    case kReportCount:
        global_.reportCount = item.data;
        return true;
    case kReportId:
        // 0 is reserved and the ID travels in one byte.
        if (item.data == 0 || item.data > 0xFF)
            return false;
        global_.reportId = static_cast<std::uint8_t>(item.data);
        pd_->usesReportIds = true;
        return true;
    case kPush:
        return OnPush();
    case kPop:
        return OnPop();
    default:
        global_.unknowns[item.tag - kFirstUnknownGlobal] = UnknownToken{item.prefix, item.data};
        return true;
    }
}

bool DescriptorParser::OnPush() {
    if (pushed_.size() >= kMaxPushDepth)
        return false;
    pushed_.push_back(global_);
    return true;
}

bool DescriptorParser::OnPop() {
    if (pushed_.empty())
        return false;
    global_ = pushed_.back();
    pushed_.pop_back();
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
        local_.stringMin = local_.stringMax = value;
        local_.isStringRange = false;
        return true;
    case kStringMinimum:
        local_.stringMin = value;
        local_.isStringRange = true;
        return true;
    case kStringMaximum:
        local_.stringMax = value;
        local_.isStringRange = true;
        return true;
    case kDesignatorIndex:
        local_.designatorMin = local_.designatorMax = value;
        local_.isDesignatorRange = false;
        return true;
    case kDesignatorMinimum:
        local_.designatorMin = value;
        local_.isDesignatorRange = true;
        return true;
    case kDesignatorMaximum:
        local_.designatorMax = value;
        local_.isDesignatorRange = true;
        return true;
    case kDelimiter:
        OnDelimiter(item.data);
        return true;
    default:
        return true;
    }
}

bool DescriptorParser::OnUsage(const Item& item) {
    // Usages of the second and later delimited sets are aliases: skipped.
    if (local_.delimiterSets > 1)
        return true;
    const DeclaredUsage usage{item.data, item.size == 4};
    switch (item.tag) {
    case kUsageMinimum:
        local_.usageMin = usage;
        return PairUsageRange();
    case kUsageMaximum:
        local_.usageMax = usage;
        return PairUsageRange();
    default:
        return AddUsage(DeclaredEntry{usage, usage, false});
    }
}

// Nested openings and stray closings are ignored rather than refused.
void DescriptorParser::OnDelimiter(std::uint32_t data) {
    if (data == 1 && !local_.inDelimiter) {
        local_.inDelimiter = true;
        ++local_.delimiterSets;
    } else if (data == 0) {
        local_.inDelimiter = false;
    }
}

bool DescriptorParser::PairUsageRange() {
    if (!local_.usageMin || !local_.usageMax)
        return true;
    const DeclaredEntry entry{*local_.usageMin, *local_.usageMax, true};
    local_.usageMin.reset();
    local_.usageMax.reset();
    return AddUsage(entry);
}

bool DescriptorParser::AddUsage(const DeclaredEntry& entry) {
    if (local_.usages.size() >= kMaxUsagesPerItem)
        return false;
    local_.usages.push_back(entry);
    return true;
}

std::vector<UsageEntry> DescriptorParser::ResolveUsages() const {
    std::vector<UsageEntry> usages;
    for (const DeclaredEntry& declared : local_.usages) {
        UsageEntry entry;
        entry.page = declared.min.Page(global_.usagePage);
        entry.min = declared.min.Id();
        entry.max = declared.max.Id();
        entry.isRange = declared.isRange;
        // A range must run upwards within one page; anything else is dropped.
        if (declared.isRange &&
            (declared.max.Page(global_.usagePage) != entry.page || entry.min > entry.max))
            continue;
        usages.push_back(entry);
    }
    return usages;
}

bool DescriptorParser::Open(const Item& item) {
    if (stack_.size() >= kMaxCollectionDepth || ++collections_ > kMaxCollections)
        return false;
    const std::vector<UsageEntry> usages = ResolveUsages();
    const UsageEntry usage =
        usages.empty() ? UsageEntry{global_.usagePage, 0, 0, false, 0} : usages[0];
    const auto type = static_cast<std::uint8_t>(item.data & 0xFF);
    if (stack_.empty()) {
        const bool described = topLevelSeen_++ == target_;
        if (described) {
            found_ = true;
            pd_->usage = usage.min;
            pd_->usagePage = usage.page;
            pd_->nodes.push_back(LinkNode{usage.min, usage.page, 0, 0, 0, 0, type});
        }
        stack_.push_back(OpenCollection{described, 0});
        return true;
    }
    if (!Described()) {
        stack_.push_back(OpenCollection{false, 0});
        return true;
    }
    AddLinkNode(usage, type);
    return true;
}

// The newest child becomes the parent's first child; older ones follow it
// through NextSibling, as Windows links them.
void DescriptorParser::AddLinkNode(const UsageEntry& usage, std::uint8_t type) {
    const auto node = static_cast<USHORT>(pd_->nodes.size());
    const USHORT parentIndex = stack_.back().node;
    LinkNode& parent = pd_->nodes[parentIndex];
    const LinkNode child{usage.min, usage.page, parentIndex, 0, parent.firstChild, 0, type};
    parent.firstChild = node;
    ++parent.numberOfChildren;
    pd_->nodes.push_back(child);
    stack_.push_back(OpenCollection{true, node});
}

// A surplus End Collection is ignored; a missing one is implied at the end.
void DescriptorParser::Close() {
    if (!stack_.empty())
        stack_.pop_back();
}

bool DescriptorParser::OnData(HIDP_REPORT_TYPE type, std::uint16_t flags) {
    const auto typeIndex = static_cast<std::size_t>(type);
    const std::uint8_t id = global_.reportId;
    const std::uint64_t bits = std::uint64_t{global_.reportCount} * global_.reportSize;
    std::uint32_t& used = reportBits_[typeIndex][id];
    if (used + bits > kMaxReportDataBits)
        return false;
    const std::uint32_t bitOffset = 8 + used; // after the report-ID byte
    used += static_cast<std::uint32_t>(bits);
    reportSeen_[typeIndex][id] = true;
    if (!Described())
        return true;
    ReportTypeData& typeData = pd_->types[typeIndex];
    typeData.reportInCollection[id] = true;
    if (bits == 0 || global_.reportSize > kMaxFieldBits)
        return true;
    if ((flags & kMainConstant) != 0 && local_.usages.empty())
        return true; // padding
    return AddMainItem(typeData, MakeItem(flags, bitOffset));
}

MainItem DescriptorParser::MakeItem(std::uint16_t flags, std::uint32_t bitOffset) const {
    MainItem item;
    item.reportId = global_.reportId;
    item.flags = flags;
    item.isArray = (flags & kMainVariable) == 0;
    item.isButton = item.isArray || global_.reportSize == 1;
    item.bitOffset = bitOffset;
    item.bitSize = static_cast<std::uint16_t>(global_.reportSize);
    item.reportCount = static_cast<std::uint16_t>(global_.reportCount);
    item.logicalMin = global_.logicalMin;
    item.logicalMax = global_.logicalMax;
    item.physicalMin = global_.physicalMin;
    item.physicalMax = global_.physicalMax;
    item.units = global_.unit;
    item.unitsExp = global_.unitExponent;
    item.linkCollection = stack_.back().node;
    item.stringMin = local_.stringMin;
    item.stringMax = local_.stringMax;
    item.isStringRange = local_.isStringRange;
    item.designatorMin = local_.designatorMin;
    item.designatorMax = local_.designatorMax;
    item.isDesignatorRange = local_.isDesignatorRange;
    item.usages = ResolveUsages();
    if (item.usages.empty())
        item.usages.push_back(UsageEntry{global_.usagePage, 0, 0, false, 0});
    std::uint32_t listIndex = 0;
    for (UsageEntry& entry : item.usages) {
        entry.listIndex = listIndex;
        listIndex += entry.Count();
    }
    for (const auto& unknown : global_.unknowns)
        if (unknown)
            item.unknowns.push_back(*unknown);
    return item;
}

void DescriptorParser::SetByteLengths() {
    for (std::size_t type = 0; type < kReportTypeCount; ++type) {
        std::uint32_t longest = 0;
        for (std::size_t id = 0; id < 256; ++id)
            if (reportSeen_[type][id])
                longest = std::max(longest, 1 + (reportBits_[type][id] + 7) / 8);
        pd_->types[type].byteLength = static_cast<USHORT>(longest);
    }
}

} // namespace

std::unique_ptr<_HIDP_PREPARSED_DATA> ParseDescriptor(const BYTE* descriptor, std::size_t length,
                                                      unsigned topLevelCollection) {
    return DescriptorParser(topLevelCollection).Run(descriptor, length);
}

} // namespace kplat::hidparse::detail
