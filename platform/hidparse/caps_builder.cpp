#include "platform/hidparse/caps_builder.h"

#include <algorithm>

namespace kplat::hidparse::detail {

namespace {

// A value item with fewer usages than fields: the last usage takes the
// remaining fields as a usage value array (split off the end of a range).
void GiveRestToLastUsage(std::vector<Cap>& caps, std::uint32_t rest, std::uint16_t bitSize) {
    Cap& last = caps.back();
    if (last.usage.min == last.usage.max) {
        last.usage.isRange = false;
        last.reportCount = static_cast<std::uint16_t>(last.reportCount + rest);
        return;
    }
    Cap tail = last;
    last.usage.max = static_cast<USAGE>(last.usage.max - 1);
    last.reportCount = static_cast<std::uint16_t>(last.reportCount - 1);
    tail.usage.min = tail.usage.max;
    tail.usage.isRange = false;
    tail.bitOffset = last.bitOffset + std::uint32_t{last.reportCount} * bitSize;
    tail.reportCount = static_cast<std::uint16_t>(1 + rest);
    caps.push_back(tail);
}

// Each usage of a variable item owns the next field; usages beyond the
// report count are dropped. Surplus 1-bit fields have no usage to report.
std::vector<Cap> VariableCaps(const MainItem& item) {
    std::vector<Cap> caps;
    std::uint32_t field = 0;
    for (const UsageEntry& entry : item.usages) {
        if (field == item.reportCount)
            break;
        const std::uint32_t take = std::min(entry.Count(), item.reportCount - field);
        Cap cap;
        cap.usage = entry;
        cap.usage.max = static_cast<USAGE>(entry.min + take - 1);
        cap.bitOffset = item.bitOffset + field * item.bitSize;
        cap.reportCount = static_cast<std::uint16_t>(take);
        caps.push_back(cap);
        field += take;
    }
    const std::uint32_t rest = item.reportCount - field;
    if (rest > 0 && !item.isButton && !caps.empty())
        GiveRestToLastUsage(caps, rest, item.bitSize);
    return caps;
}

// Every usage of an array item can appear in any of its fields.
std::vector<Cap> ArrayCaps(const MainItem& item) {
    std::vector<Cap> caps;
    for (const UsageEntry& entry : item.usages) {
        Cap cap;
        cap.usage = entry;
        cap.bitOffset = item.bitOffset;
        cap.reportCount = item.reportCount;
        caps.push_back(cap);
    }
    return caps;
}

bool NumberDataIndices(ReportTypeData& typeData, std::vector<Cap>& caps, std::uint32_t item) {
    for (Cap& cap : caps) {
        if (typeData.dataIndices + cap.usage.Count() > kMaxDataIndices)
            return false;
        cap.item = item;
        cap.dataIndexMin = static_cast<USHORT>(typeData.dataIndices);
        typeData.dataIndices += cap.usage.Count();
    }
    return true;
}

} // namespace

bool AddMainItem(ReportTypeData& typeData, MainItem item) {
    std::vector<Cap> caps = item.isArray ? ArrayCaps(item) : VariableCaps(item);
    std::reverse(caps.begin(), caps.end());
    std::vector<Cap>& list = item.isButton ? typeData.buttonCaps : typeData.valueCaps;
    if (list.size() + caps.size() > kMaxCapsPerType)
        return false;
    const auto index = static_cast<std::uint32_t>(typeData.items.size());
    if (!NumberDataIndices(typeData, caps, index))
        return false;
    item.firstCap = static_cast<std::uint32_t>(list.size());
    item.capCount = static_cast<std::uint32_t>(caps.size());
    list.insert(list.end(), caps.begin(), caps.end());
    typeData.items.push_back(std::move(item));
    return true;
}

} // namespace kplat::hidparse::detail
