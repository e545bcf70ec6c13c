// libFuzzer target for the report-descriptor parser: parses the input as a
// descriptor, then drives every HidP_* entry over the result with report
// buffers and arguments taken from the input; and decodes the input for
// people, as the device properties and kestrine256-cli info show it. Buffers are heap blocks of the
// exact size announced, so the sanitizers see any access past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hidparse/descriptor_decoder.h"
#include "platform/hidparse/hidparse.h"

namespace {

namespace hp = kplat::hidparse;

// The input's bytes, handed out in turn (and again from the start).
class InputBytes {
public:
    // Only a pointer to the input is kept, so the input must outlive every draw.
    InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The position wraps modulo the input size, so a short input can supply any number of bytes.
    // For example, with 3 bytes, the fourth Byte() returns data[0] again. An empty input yields
    // only zeros.
    std::uint8_t Byte() { return size_ == 0 ? 0 : data_[pos_++ % size_]; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    ULONG Long() { return Word() | (ULONG{Word()} << 16); }
    void Fill(std::vector<char>& buffer) {
        for (char& c : buffer)
            c = static_cast<char>(Byte());
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    // pos_ only grows. One InputBytes is shared by every helper and every report type, so each
    // draw takes the bytes that follow the previous draw.
    std::size_t pos_ = 0;
};

// Caps arrays are cut to 12 entries per report type, which bounds the number of value and button
// calls.
constexpr std::size_t kCapsPerType = 12; // bounds the work per input

// Bundles what every HidP_* call in the helpers needs. report is a reference, so writes made by
// the Set calls stay in ExerciseType's buffer and later calls read them back.
struct Target {
    PHIDP_PREPARSED_DATA pd;
    HIDP_REPORT_TYPE type;
    std::vector<char>& report;
    InputBytes& in;

    // Always the exact buffer size, so the parser is told the true length of the heap block.
    ULONG Length() const { return static_cast<ULONG>(report.size()); }
};

void ListButtons(Target& t, USAGE page, USHORT link) {
    // List sizes of 0 to 23, drawn from the input, give the parser lists that are too small as
    // well as large ones. length is in-out and starts at the list size.
    std::vector<USAGE> usages(t.in.Byte() % 24);
    ULONG length = static_cast<ULONG>(usages.size());
    hp::HidP_GetUsages(t.type, page, link, usages.data(), &length, t.pd, t.report.data(),
                       t.Length());
    std::vector<USAGE_AND_PAGE> both(t.in.Byte() % 24);
    length = static_cast<ULONG>(both.size());
    hp::HidP_GetUsagesEx(t.type, link, both.data(), &length, t.pd, t.report.data(), t.Length());
}

// Four usages: the caps' minimum and maximum, the minimum plus 0 to 255 (wrapping at 16 bits), and
// an arbitrary word. They are set, then unset, in the same report.
void ChangeButtons(Target& t, USAGE page, USHORT link, USAGE usageMin, USAGE usageMax) {
    std::vector<USAGE> change = {usageMin, usageMax, static_cast<USAGE>(usageMin + t.in.Byte()),
                                 t.in.Word()};
    ULONG length = static_cast<ULONG>(change.size());
    hp::HidP_SetUsages(t.type, page, link, change.data(), &length, t.pd, t.report.data(),
                       t.Length());
    // The length is reset because the Set call may have written a different count into it.
    length = static_cast<ULONG>(change.size());
    hp::HidP_UnsetUsages(t.type, page, link, change.data(), &length, t.pd, t.report.data(),
                         t.Length());
}

// `arrayBytes` sizes the value-array buffer around what the usage needs.
void ExerciseValue(Target& t, USAGE page, USHORT link, USAGE usage, std::size_t arrayBytes) {
    ULONG raw = 0;
    LONG scaled = 0;
    // The current value is read raw and scaled, then overwritten twice with values drawn from the
    // input.
    hp::HidP_GetUsageValue(t.type, page, link, usage, &raw, t.pd, t.report.data(), t.Length());
    hp::HidP_GetScaledUsageValue(t.type, page, link, usage, &scaled, t.pd, t.report.data(),
                                 t.Length());
    hp::HidP_SetUsageValue(t.type, page, link, usage, t.in.Long(), t.pd, t.report.data(),
                           t.Length());
    hp::HidP_SetScaledUsageValue(t.type, page, link, usage, static_cast<LONG>(t.in.Long()), t.pd,
                                 t.report.data(), t.Length());
    // One byte short, exact, or one byte more.
    std::vector<char> array(arrayBytes + t.in.Byte() % 3);
    // Trace for arrayBytes 4: a draw of 0 gives 4 then 3 bytes, 1 gives 5 then 4, 2 gives 6 then
    // 5. When arrayBytes is 0 and the draw is 0, the vector stays empty and the array length
    // passed is 0.
    if (!array.empty())
        array.pop_back();
    // The array is filled before the Get. The Set then writes back whatever the Get left in it, or
    // the input bytes if the Get wrote nothing.
    t.in.Fill(array);
    const auto arrayLength = static_cast<ULONG>(array.size());
    hp::HidP_GetUsageValueArray(t.type, page, link, usage, array.data(), arrayLength, t.pd,
                                t.report.data(), t.Length());
    hp::HidP_SetUsageValueArray(t.type, page, link, usage, array.data(), arrayLength, t.pd,
                                t.report.data(), t.Length());
}

void ExerciseData(Target& t) {
    // The list has between 0 and 3 entries more than the maximum length the parser reports.
    std::vector<HIDP_DATA> list(hp::HidP_MaxDataListLength(t.type, t.pd) + t.in.Byte() % 4);
    ULONG length = static_cast<ULONG>(list.size());
    hp::HidP_GetData(t.type, list.data(), &length, t.pd, t.report.data(), t.Length());
    // At most 16 entries are rewritten and passed to SetData, whatever length GetData returned.
    list.resize(std::min<std::size_t>(list.size(), 16));
    for (HIDP_DATA& data : list) {
        // Indexes run from 0 to 299, so they may point past any index the descriptor defines.
        data.DataIndex = t.in.Word() % 300;
        data.RawValue = t.in.Long();
    }
    length = static_cast<ULONG>(list.size());
    hp::HidP_SetData(t.type, list.data(), &length, t.pd, t.report.data(), t.Length());

    // The attributes buffer is 0 to 63 bytes and may be smaller than the structure itself. An
    // empty buffer is passed as nullptr.
    std::vector<unsigned char> attributes(t.in.Byte() % 64);
    auto* extended = reinterpret_cast<PHIDP_EXTENDED_ATTRIBUTES>(attributes.data());
    ULONG attributesLength = static_cast<ULONG>(attributes.size());
    hp::HidP_GetExtendedAttributes(t.type, t.in.Word() % 300, t.pd,
                                   attributes.empty() ? nullptr : extended, &attributesLength);
}

// Runs every call for one report type against a report buffer of exactly the announced length,
// filled from the input.
void ExerciseType(PHIDP_PREPARSED_DATA pd, HIDP_REPORT_TYPE type, USHORT reportLength,
                  InputBytes& in) {
    std::vector<char> report(reportLength);
    in.Fill(report);
    Target target{pd, type, report, in};
    hp::HidP_MaxUsageListLength(type, in.Word(), pd);

    USHORT count = 0;
    // Two-call pattern: first ask for the count with no array, then fetch into an array cut to
    // kCapsPerType, with count set to the array's real size.
    hp::HidP_GetButtonCaps(type, nullptr, &count, pd);
    std::vector<HIDP_BUTTON_CAPS> buttons(std::min<std::size_t>(count, kCapsPerType));
    count = static_cast<USHORT>(buttons.size());
    hp::HidP_GetButtonCaps(type, buttons.data(), &count, pd);
    // Only entries inside the vector are read, whatever count the second call writes back.
    for (std::size_t i = 0; i < std::min<std::size_t>(count, buttons.size()); ++i) {
        const HIDP_BUTTON_CAPS& caps = buttons[i];
        ChangeButtons(target, caps.UsagePage, caps.LinkCollection,
                      caps.IsRange ? caps.Range.UsageMin : caps.NotRange.Usage,
                      caps.IsRange ? caps.Range.UsageMax : caps.NotRange.Usage);
    }
    if (!buttons.empty())
        ListButtons(target, buttons[0].UsagePage, in.Byte() % 2 ? buttons[0].LinkCollection : 0);

    count = 0;
    hp::HidP_GetValueCaps(type, nullptr, &count, pd);
    std::vector<HIDP_VALUE_CAPS> values(std::min<std::size_t>(count, kCapsPerType));
    count = static_cast<USHORT>(values.size());
    hp::HidP_GetValueCaps(type, values.data(), &count, pd);
    for (std::size_t i = 0; i < std::min<std::size_t>(count, values.size()); ++i) {
        const HIDP_VALUE_CAPS& caps = values[i];
        // Range caps are tried with their UsageMax only. The array size is the caps' bit total
        // rounded up to bytes: BitSize 12 and ReportCount 3 give (36 + 7) / 8 = 5 bytes.
        ExerciseValue(target, caps.UsagePage, caps.LinkCollection,
                      caps.IsRange ? caps.Range.UsageMax : caps.NotRange.Usage,
                      (std::size_t{caps.BitSize} * caps.ReportCount + 7) / 8);
    }
    // Further calls use pages, usages and sizes taken straight from the input, so usages the
    // descriptor does not define are tried too.
    ExerciseValue(target, in.Word(), 0, in.Word(), in.Byte());
    ListButtons(target, in.Word(), in.Byte());
    ChangeButtons(target, in.Word(), in.Byte(), in.Word(), in.Word());
    ExerciseData(target);
    hp::HidP_InitializeReportForID(type, in.Byte(), pd, report.data(), target.Length());

    // A buffer one byte short must be refused without being read.
    if (!report.empty()) {
        // A separate heap block of exactly size - 1 bytes, so any read of the missing last byte
        // falls past its end.
        std::vector<char> shorter(report.begin(), report.end() - 1);
        ULONG value = 0;
        hp::HidP_GetUsageValue(type, in.Word(), 0, in.Word(), &value, pd, shorter.data(),
                               static_cast<ULONG>(shorter.size()));
        hp::HidP_InitializeReportForID(type, 0, pd, shorter.data(),
                                       static_cast<ULONG>(shorter.size()));
    }
}

// Accepts and discards every scan code, so translation runs to the end of the list.
BOOLEAN WINAPI IgnoreScanCodes(PVOID, PCHAR, ULONG) {
    return TRUE;
}

void ExerciseKeyboardHelpers(InputBytes& in) {
    // Both lists hold 0 to 15 usages, each one a single input byte.
    std::vector<USAGE> previous(in.Byte() % 16), current(previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) {
        previous[i] = in.Byte();
        current[i] = in.Byte();
    }
    std::vector<USAGE> breaks(previous.size()), makes(previous.size());
    const auto length = static_cast<ULONG>(previous.size());
    hp::HidP_UsageListDifference(previous.data(), current.data(), breaks.data(), makes.data(),
                                 length);
    HIDP_KEYBOARD_MODIFIER_STATE state{};
    // The modifier state and the direction (0 to 2) are taken from the input.
    state.ul = in.Long();
    hp::HidP_TranslateUsagesToI8042ScanCodes(current.data(), length,
                                             static_cast<HIDP_KEYBOARD_DIRECTION>(in.Byte() % 3),
                                             &state, IgnoreScanCodes, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputBytes in(data, size);
    // The descriptor is parsed with the option values 0 and 1. A failed parse ends the loop, and
    // each parsed result is freed before the next parse.
    for (unsigned collection = 0; collection < 2; ++collection) {
        PHIDP_PREPARSED_DATA pd = hp::ParseReportDescriptor(data, size, {collection});
        if (pd == nullptr)
            break;
        HIDP_CAPS caps{};
        hp::HidP_GetCaps(pd, &caps);
        // The node array is sized from the count GetCaps reported, and nodeCount passes that size
        // in.
        std::vector<HIDP_LINK_COLLECTION_NODE> nodes(caps.NumberLinkCollectionNodes);
        ULONG nodeCount = static_cast<ULONG>(nodes.size());
        hp::HidP_GetLinkCollectionNodes(nodes.data(), &nodeCount, pd);
        // The same InputBytes carries on across the three report types and both parses, so each
        // one draws later bytes.
        ExerciseType(pd, HidP_Input, caps.InputReportByteLength, in);
        ExerciseType(pd, HidP_Output, caps.OutputReportByteLength, in);
        ExerciseType(pd, HidP_Feature, caps.FeatureReportByteLength, in);
        hp::FreePreparsedData(pd);
    }
    ExerciseKeyboardHelpers(in);
    // The listing reads every item's bytes and the fault's.
    const auto listing = hp::DescriptorListing(hp::DecodeReportDescriptor(data, size));
    // The return value depends on the listing, so the decode and its listing are always computed.
    return listing.empty() ? 1 : 0;
}
