// Descriptors from the bad-input list: refused, or parsed within bounds.
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace kestrine::test {
namespace {

// Joins the parts in the order given, building larger descriptors from the fragments below.
Descriptor Concat(std::initializer_list<Descriptor> parts) {
    Descriptor all;
    for (const Descriptor& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Descriptor Repeat(const Descriptor& part, std::size_t times) {
    Descriptor all;
    for (std::size_t i = 0; i < times; ++i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Opens an Application collection on vendor page 0xFF00 and leaves it open. Cases append kEnd to
// close it, or leave it open on purpose.
const Descriptor kOpenVendor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
// One 8-bit input field with logical range 0–255, usage 1, count 1.
const Descriptor kByteInput = {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                               0x95, 0x01, 0x09, 0x01, 0x81, 0x02};
const Descriptor kEnd = {0xC0};

// `count` single usages, then one 8-bit array field that selects among them.
Descriptor ArrayOfUsages(std::size_t count) {
    // 0x27 is a four-byte Logical Maximum (0x0000FFFF = 65535). Report Size 8 and Report Count 1
    // make a single one-byte array field.
    Descriptor item = {0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x08, 0x95, 0x01};
    for (std::size_t i = 0; i < count; ++i) {
        item.push_back(0x09);
        // Only the low 8 bits of i + 1 are kept, so usage values repeat once count exceeds 255.
        item.push_back(static_cast<BYTE>(i + 1));
    }
    // Input 0x00 is a data array field, which selects one of the usages listed before it.
    item.push_back(0x81);
    item.push_back(0x00);
    return item;
}

struct RefusedCase {
    const char* name;
    Descriptor descriptor;
};

// Each case either breaks a structural rule or exceeds a limit one step past what
// LimitsAreInclusive accepts. NestingTooDeep makes 33 levels: kOpenVendor plus 32. The report-size
// cases ask for 0x2000 (8192) data bytes, or 2 × 0x1000, while 8191 is taken. TooManyDataIndices
// spans usages 0 to 0xFFFF on one field. OnlyLongItems hides A1 01 inside the long item's data, so
// no collection opens.
std::vector<RefusedCase> RefusedCases() {
    return {
        {"Empty", {}},
        {"NoCollection", {0x05, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"ReportIdZero", Concat({kOpenVendor, {0x85, 0x00}, kByteInput, kEnd})},
        {"ReportIdAbove255",
         Concat({kOpenVendor, {0x87, 0x00, 0x01, 0x00, 0x00}, kByteInput, kEnd})},
        {"PushOverflow", Concat({kOpenVendor, Repeat({0xA4}, 17), kEnd})},
        {"PopUnderflow", Concat({kOpenVendor, {0xA4, 0xB4, 0xB4}, kEnd})},
        {"NestingTooDeep", Concat({kOpenVendor, Repeat({0xA1, 0x00}, 32)})},
        {"TooManyCollections", Repeat({0xA1, 0x01, 0xC0}, 1025)},
        {"ReportAbove8192Bytes",
         Concat({kOpenVendor, {0x75, 0x08, 0x96, 0x00, 0x20, 0x81, 0x01}, kEnd})},
        {"ReportsAddUpAbove8192Bytes",
         Concat({kOpenVendor, Repeat({0x75, 0x08, 0x96, 0x00, 0x10, 0x81, 0x01}, 2), kEnd})},
        {"HugeSizeTimesCount",
         Concat({kOpenVendor,
                 {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
                 kEnd})},
        {"TooManyUsagesForOneItem", Concat({kOpenVendor, ArrayOfUsages(1025), kEnd})},
        {"TooManyCaps", Concat({kOpenVendor, Repeat(ArrayOfUsages(1000), 5), kEnd})},
        {"TooManyDataIndices", Concat({kOpenVendor,
                                       {0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x19, 0x00, 0x2A,
                                        0xFF, 0xFF, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00},
                                       kEnd})},
        {"LongerThan64KiB", Concat({kBootKeyboard, Descriptor(65536, 0x00)})},
        {"OnlyLongItems", {0xFE, 0x02, 0x10, 0xA1, 0x01}},
    };
}

TEST(Malformed, RefusedDescriptorsGiveNoPreparsedData) {
    for (const RefusedCase& c : RefusedCases()) {
        PHIDP_PREPARSED_DATA pd =
            hp::ParseReportDescriptor(c.descriptor.data(), c.descriptor.size());
        EXPECT_EQ(pd, nullptr) << c.name;
        hp::FreePreparsedData(pd);
    }
    // A null buffer is refused even when a nonzero length is given.
    EXPECT_EQ(hp::ParseReportDescriptor(nullptr, 10), nullptr);
}

TEST(Malformed, LimitsAreInclusive) {
    // One open collection plus 31 nested ones makes 32 link collection nodes, the deepest
    // accepted.
    Preparsed deep(Concat({kOpenVendor, Repeat({0xA1, 0x00}, 31), kByteInput}));
    ASSERT_NE(deep.get(), nullptr);
    EXPECT_EQ(deep.Caps().NumberLinkCollectionNodes, 32);

    // Sixteen Pushes balanced by 16 Pops stay within the limit that 17 Pushes exceed.
    Preparsed pushed(Concat({kOpenVendor, Repeat({0xA4}, 16), Repeat({0xB4}, 16), kEnd}));
    EXPECT_NE(pushed.get(), nullptr);

    // 8191 data bytes and the ID byte: the longest report taken.
    Preparsed longest(Concat({kOpenVendor, {0x75, 0x08, 0x96, 0xFF, 0x1F, 0x81, 0x01}, kEnd}));
    ASSERT_NE(longest.get(), nullptr);
    EXPECT_EQ(longest.Caps().InputReportByteLength, 8192);

    // 1024 usages on one item are accepted, while 1025 are refused, and each usage becomes its own
    // button cap.
    Preparsed usages(Concat({kOpenVendor, ArrayOfUsages(1024), kEnd}));
    ASSERT_NE(usages.get(), nullptr);
    EXPECT_EQ(usages.Caps().NumberInputButtonCaps, 1024);
}

struct TolerantCase {
    const char* name;
    Descriptor descriptor;
};

// Each of these still describes the boot keyboard exactly.
std::vector<TolerantCase> KeyboardVariants() {
    const Descriptor& k = kBootKeyboard;
    // open holds the first six bytes (Usage Page, Usage, Collection). body holds everything
    // between them and the final C0.
    const Descriptor open(k.begin(), k.begin() + 6);
    const Descriptor body(k.begin() + 6, k.end() - 1);
    return {
        {"TruncatedShortItem", Concat({k, {0x26, 0xFF}})},
        {"TruncatedLongItem", Concat({k, {0xFE, 0x10, 0x01, 0x02}})},
        {"LongItemSkipped", Concat({open, {0xFE, 0x02, 0x10, 0xAA, 0xBB}, body, kEnd})},
        {"MissingEndCollection", Concat({open, body})},
        {"SurplusEndCollection", Concat({k, kEnd, kEnd})},
        {"ReservedItems", Concat({open, {0x0C, 0xF1, 0x00}, body, kEnd})},
    };
}

TEST(Malformed, TolerableFaultsStillDescribeTheDevice) {
    Preparsed reference(kBootKeyboard);
    const HIDP_CAPS expected = reference.Caps();
    for (const TolerantCase& c : KeyboardVariants()) {
        Preparsed pd(c.descriptor);
        ASSERT_NE(pd.get(), nullptr) << c.name;
        const HIDP_CAPS caps = pd.Caps();
        EXPECT_EQ(caps.InputReportByteLength, expected.InputReportByteLength) << c.name;
        EXPECT_EQ(caps.OutputReportByteLength, expected.OutputReportByteLength) << c.name;
        EXPECT_EQ(caps.NumberInputButtonCaps, expected.NumberInputButtonCaps) << c.name;
        EXPECT_EQ(caps.NumberInputDataIndices, expected.NumberInputDataIndices) << c.name;
        EXPECT_EQ(caps.NumberOutputDataIndices, expected.NumberOutputDataIndices) << c.name;
        // A single link collection node shows that a surplus End Collection or a missing one
        // neither adds nor removes a collection.
        EXPECT_EQ(caps.NumberLinkCollectionNodes, 1) << c.name;
    }
}

TEST(Malformed, ZeroSizesAndCountsGiveNoCaps) {
    Preparsed pd(Concat({kOpenVendor,
                         {0x09, 0x02, 0x75, 0x00, 0x95, 0x08, 0x81, 0x02, // size 0
                          0x09, 0x03, 0x75, 0x08, 0x95, 0x00, 0x81, 0x02, // count 0
                          0x09, 0x04, 0x75, 0x00, 0x95, 0x00, 0xB1, 0x02},
                         kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    const HIDP_CAPS caps = pd.Caps();
    // The size-0 and count-0 fields carry no data. The input and feature lengths are 1, the
    // report-ID byte alone, and no value caps or data indices are created.
    EXPECT_EQ(caps.InputReportByteLength, 1);
    EXPECT_EQ(caps.FeatureReportByteLength, 1);
    EXPECT_EQ(caps.NumberInputValueCaps, 0);
    EXPECT_EQ(caps.NumberInputDataIndices, 0);
    auto report = pd.Report(HidP_Input);
    ULONG value = 0;
    // Usage 2 belonged to the size-0 field, so no value exists to read.
    EXPECT_EQ(
        hp::HidP_GetUsageValue(HidP_Input, 0xFF00, 0, 2, &value, pd, report.data(), Length(report)),
        HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST(Malformed, BadRangesAreDroppedAndGoodUsagesKept) {
    Preparsed pd(Concat({kOpenVendor,
                         {0x05, 0x09, 0x19, 0x05, 0x29, 0x01, // min > max
                          0x1B, 0x01, 0x00, 0x09, 0x00,       // min on the button page
                          0x2B, 0x05, 0x00, 0x07, 0x00,       // max on the keyboard page
                          0x09, 0x07,                         // button 7
                          0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02},
                         kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    HIDP_BUTTON_CAPS caps[4];
    USHORT length = 4;
    ASSERT_EQ(hp::HidP_GetButtonCaps(HidP_Input, caps, &length, pd), HIDP_STATUS_SUCCESS);
    // Three ranges are dropped: the reversed 5..1 range, and the extended pair whose minimum and
    // maximum sit on different pages. Only the single usage 7 produces a cap.
    ASSERT_EQ(length, 1);
    EXPECT_FALSE(caps[0].IsRange);
    EXPECT_EQ(caps[0].UsagePage, 0x09);
    EXPECT_EQ(caps[0].NotRange.Usage, 7);
    // Eight one-bit fields fill one data byte, plus the report-ID byte, for a length of 2.
    EXPECT_EQ(pd.Caps().InputReportByteLength, 2); // the unused bits still count
}

TEST(Malformed, ExtendedUsagesAndLateUsagePages) {
    Preparsed pd(Concat({kOpenVendor,
                         {0x0B, 0x04, 0x00, 0x07, 0x00, // Usage (Keyboard page, a): 4 bytes
                          0x09, 0x30,                   // Usage (0x30), before its page
                          0x05, 0x01,                   // Usage Page (Generic Desktop)
                          0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02},
                         kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    HIDP_VALUE_CAPS caps[4];
    USHORT length = 4;
    ASSERT_EQ(hp::HidP_GetValueCaps(HidP_Input, caps, &length, pd), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(caps[0].UsagePage, 0x01); // the page in effect at the main item
    EXPECT_EQ(caps[0].NotRange.Usage, 0x30);
    // The four-byte extended usage keeps its own keyboard page, while the plain usage 0x30 takes
    // the page in effect at the main item.
    EXPECT_EQ(caps[1].UsagePage, 0x07);
    EXPECT_EQ(caps[1].NotRange.Usage, 0x04);
    // Passing nullptr for the capability output makes HidP_GetCaps fail with an internal error.
    EXPECT_EQ(hp::HidP_GetCaps(pd, nullptr), HIDP_STATUS_INTERNAL_ERROR);
}

TEST(Malformed, DelimitersKeepTheFirstSet) {
    // A9 01 opens a delimiter set and A9 00 closes it. Only the first set's usage reaches the
    // field.
    Preparsed pd(Concat({kOpenVendor,
                         {0x05, 0x01,                         //
                          0xA9, 0x01, 0x09, 0x30, 0xA9, 0x00, // first set: X
                          0xA9, 0x01, 0x09, 0x31, 0xA9, 0x00, // alternative set: Y (skipped)
                          0x09, 0x32,                         // after a skipped set: skipped
                          0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
                         kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    HIDP_VALUE_CAPS caps[4];
    USHORT length = 4;
    ASSERT_EQ(hp::HidP_GetValueCaps(HidP_Input, caps, &length, pd), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 1);
    EXPECT_EQ(caps[0].NotRange.Usage, 0x30);
    EXPECT_FALSE(caps[0].IsAlias);
}

TEST(Malformed, WideFieldsArePaddingAndPushPopRestores) {
    Preparsed pd(Concat({kOpenVendor,
                         {0x75, 0x40, 0x95, 0x01, 0x09, 0x05, 0x81, 0x02, // a 64-bit field
                          0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,       //
                          0xA4, 0x75, 0x10, 0xB4,                         // Push, size 16, Pop
                          0x95, 0x01, 0x09, 0x06, 0x81, 0x02},
                         kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    const HIDP_CAPS caps = pd.Caps();
    // The 64-bit field adds no value cap but still takes 8 bytes. Push saves Report Size 8, Size
    // 16 is set, and Pop brings back 8. The length is 1 ID byte + 8 + 1 = 10.
    EXPECT_EQ(caps.InputReportByteLength, 10);
    EXPECT_EQ(caps.NumberInputValueCaps, 1);
    auto report = pd.Report(HidP_Input);
    // 0x1AB does not fit the restored 8-bit field, yet the call is expected to succeed with only
    // 0xAB stored.
    ASSERT_EQ(
        hp::HidP_SetUsageValue(HidP_Input, 0xFF00, 0, 6, 0x1AB, pd, report.data(), Length(report)),
        HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Byte(report, 9), 0xABu); // 8 bits wide again, after the 8 padding bytes
}

// Logical extents are signed as declared: a 1-byte 0xFF maximum is -1.
TEST(Malformed, OneByteLogicalMaximumIsSigned) {
    Preparsed pd(Concat({kOpenVendor,
                         {0x15, 0x00, 0x25, 0xFF, 0x75, 0x08, 0x95, 0x01, 0x09, 0x02, 0x81, 0x02},
                         kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    HIDP_VALUE_CAPS caps[1];
    USHORT length = 1;
    ASSERT_EQ(hp::HidP_GetValueCaps(HidP_Input, caps, &length, pd), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps[0].LogicalMax, -1);
    auto report = pd.Report(HidP_Input);
    LONG value = 0;
    // A LogicalMax of -1 below the LogicalMin of 0 makes scaled reads fail with
    // BAD_LOG_PHY_VALUES.
    EXPECT_EQ(hp::HidP_GetScaledUsageValue(HidP_Input, 0xFF00, 0, 2, &value, pd, report.data(),
                                           Length(report)),
              HIDP_STATUS_BAD_LOG_PHY_VALUES);
}

// Items before the first Report ID form report 0 of a numbered device.
TEST(Malformed, UnnumberedItemsBesideNumberedOnes) {
    Preparsed pd(Concat({kOpenVendor, kByteInput, {0x85, 0x05}, kByteInput, kByteInput, kEnd}));
    ASSERT_NE(pd.get(), nullptr);
    EXPECT_TRUE(hp::UsesReportIds(pd));
    // Report 5 holds two one-byte fields, plus the ID byte, for a length of 3. Report 0 holds only
    // one field.
    EXPECT_EQ(pd.Caps().InputReportByteLength, 3);
    auto report = pd.Report(HidP_Input);
    EXPECT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 0, pd, report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 5, pd, report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
}

} // namespace
} // namespace kestrine::test
