// Caps, link collections, list lengths and extended attributes of parsed descriptors.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace kestrine::test {
namespace {

// One row of the caps table. It names the descriptor, picks which top-level collection to
// preparse, and gives the value expected for each HIDP_CAPS field it covers. Lengths are in bytes
// and include the report ID byte. The three counts for each report type are button caps, value
// caps and data indices.
struct CapsCase {
    const char* name;
    const Descriptor* descriptor;
    unsigned topLevelCollection;
    USAGE usagePage, usage;
    USHORT inputLength, outputLength, featureLength;
    USHORT inputButtons, inputValues, inputIndices;
    USHORT outputButtons, outputValues, outputIndices;
    USHORT featureButtons, featureValues, featureIndices;
    USHORT linkNodes;
};

// Fields follow CapsCase in order. For example, Gamepad has an input report of 8 bytes and an
// output report of 3. Its input has 1 button cap and 5 value caps over 21 indices (16 buttons plus
// 5 values). Its output has one value cap with one index. It has 2 link nodes. Both TwoCollections
// rows show the node-wide lengths 13 and 5 whichever collection is chosen, while the counts belong
// to that collection alone.
const CapsCase kCapsCases[] = {
    // Keyboard: modifiers 8 + keys 0..101 (102) data indices; LEDs out.
    {"BootKeyboard", &kBootKeyboard, 0, 0x01, 0x06, 9, 2, 0, 2, 0, 110, 1, 0, 5, 0, 0, 0, 1},
    {"BootMouse", &kBootMouse, 0, 0x01, 0x02, 4, 0, 0, 1, 2, 5, 0, 0, 0, 0, 0, 0, 2},
    {"Gamepad", &kGamepad, 0, 0x01, 0x05, 8, 3, 0, 1, 5, 21, 0, 1, 1, 0, 0, 0, 2},
    {"MultiReport", &kMultiReport, 0, 0xFF00, 0x01, 9, 5, 17, 1, 4, 12, 0, 1, 1, 0, 1, 1, 1},
    // No report IDs: the ID byte still counts, 1 + 64.
    {"Interface256", &kInterface256, 0, 0xFF00, 0x01, 65, 65, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1},
    // The keyboard's caps, with the node's longest input (13, consumer) and
    // feature (5, vendor) reports.
    {"TwoCollectionsFirst", &kTwoCollections, 0, 0x01, 0x06, 13, 0, 5, 2, 0, 110, 0, 0, 0, 0, 0, 0,
     1},
    {"TwoCollectionsSecond", &kTwoCollections, 1, 0x0C, 0x01, 13, 0, 5, 1, 0, 1024, 0, 0, 0, 0, 1,
     1, 1},
};

// Each instance receives one row of kCapsCases through GetParam.
class CapsTable : public ::testing::TestWithParam<CapsCase> {};

TEST_P(CapsTable, GivesTheExpectedCaps) {
    const CapsCase& c = GetParam();
    // The ASSERT stops the test before Caps is read from a failed parse, which get() reports as
    // null.
    Preparsed pd(*c.descriptor, c.topLevelCollection);
    ASSERT_NE(pd.get(), nullptr);
    const HIDP_CAPS caps = pd.Caps();
    EXPECT_EQ(caps.UsagePage, c.usagePage);
    EXPECT_EQ(caps.Usage, c.usage);
    EXPECT_EQ(caps.InputReportByteLength, c.inputLength);
    EXPECT_EQ(caps.OutputReportByteLength, c.outputLength);
    EXPECT_EQ(caps.FeatureReportByteLength, c.featureLength);
    EXPECT_EQ(caps.NumberInputButtonCaps, c.inputButtons);
    EXPECT_EQ(caps.NumberInputValueCaps, c.inputValues);
    EXPECT_EQ(caps.NumberInputDataIndices, c.inputIndices);
    EXPECT_EQ(caps.NumberOutputButtonCaps, c.outputButtons);
    EXPECT_EQ(caps.NumberOutputValueCaps, c.outputValues);
    EXPECT_EQ(caps.NumberOutputDataIndices, c.outputIndices);
    EXPECT_EQ(caps.NumberFeatureButtonCaps, c.featureButtons);
    EXPECT_EQ(caps.NumberFeatureValueCaps, c.featureValues);
    EXPECT_EQ(caps.NumberFeatureDataIndices, c.featureIndices);
    EXPECT_EQ(caps.NumberLinkCollectionNodes, c.linkNodes);
    // ReportByteLength has to agree with the caps for each of the three types. It gives 0 for a
    // value outside Input, Output and Feature, which are 0, 1 and 2.
    EXPECT_EQ(hp::ReportByteLength(caps, HidP_Input), c.inputLength);
    EXPECT_EQ(hp::ReportByteLength(caps, HidP_Output), c.outputLength);
    EXPECT_EQ(hp::ReportByteLength(caps, HidP_Feature), c.featureLength);
    EXPECT_EQ(hp::ReportByteLength(caps, static_cast<HIDP_REPORT_TYPE>(3)), 0);
    for (USHORT reserved : caps.Reserved)
        EXPECT_EQ(reserved, 0);
}

// Each row's name becomes the test's suffix, so a failure names its descriptor.
INSTANTIATE_TEST_SUITE_P(Descriptors, CapsTable, ::testing::ValuesIn(kCapsCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Gives room for 16 caps and passes the count in and out. On success the vector is trimmed to the
// count written. It expects success, so it is only called for a report type that has button caps;
// a type with none returns USAGE_NOT_FOUND, as the Feature call further down shows.
std::vector<HIDP_BUTTON_CAPS> ButtonCaps(const Preparsed& pd, HIDP_REPORT_TYPE type) {
    std::vector<HIDP_BUTTON_CAPS> caps(16);
    USHORT length = static_cast<USHORT>(caps.size());
    EXPECT_EQ(hp::HidP_GetButtonCaps(type, caps.data(), &length, pd), HIDP_STATUS_SUCCESS);
    caps.resize(length);
    return caps;
}

// Same scheme as ButtonCaps, for value caps.
std::vector<HIDP_VALUE_CAPS> ValueCaps(const Preparsed& pd, HIDP_REPORT_TYPE type) {
    std::vector<HIDP_VALUE_CAPS> caps(16);
    USHORT length = static_cast<USHORT>(caps.size());
    EXPECT_EQ(hp::HidP_GetValueCaps(type, caps.data(), &length, pd), HIDP_STATUS_SUCCESS);
    caps.resize(length);
    return caps;
}

// The modifier range E0..E7 takes data indices 0..7, and the key array 0..0x65 continues at
// 8..109. BitField holds the main item's flags: 0x02 is the Variable bit, and 0x00 marks an array.
TEST(Caps, KeyboardButtonCapsAreRangesWithDataIndicesInOrder) {
    Preparsed pd(kBootKeyboard);
    const auto caps = ButtonCaps(pd, HidP_Input);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].UsagePage, 0x07);
    EXPECT_TRUE(caps[0].IsRange);
    EXPECT_EQ(caps[0].Range.UsageMin, 0xE0);
    EXPECT_EQ(caps[0].Range.UsageMax, 0xE7);
    EXPECT_EQ(caps[0].Range.DataIndexMin, 0);
    EXPECT_EQ(caps[0].Range.DataIndexMax, 7);
    EXPECT_EQ(caps[0].BitField, 0x02);
    EXPECT_TRUE(caps[0].IsAbsolute);
    EXPECT_EQ(caps[1].Range.UsageMin, 0x00);
    EXPECT_EQ(caps[1].Range.UsageMax, 0x65);
    EXPECT_EQ(caps[1].Range.DataIndexMin, 8);
    EXPECT_EQ(caps[1].Range.DataIndexMax, 109);
    EXPECT_EQ(caps[1].BitField, 0x00); // array
    // The LEDs are the keyboard's only output caps: page 0x08, five indices 0..4.
    const auto leds = ButtonCaps(pd, HidP_Output);
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].UsagePage, 0x08);
    EXPECT_EQ(leds[0].Range.DataIndexMin, 0);
    EXPECT_EQ(leds[0].Range.DataIndexMax, 4);
}

// Several usages on one main item come out last first, numbered in that order.
TEST(Caps, GamepadValueCapsComeInReverseUsageOrder) {
    Preparsed pd(kGamepad);
    const auto caps = ValueCaps(pd, HidP_Input);
    ASSERT_EQ(caps.size(), 5u);
    // These are Rz, Z, Y, X. The buttons use indices 0..15, so the axes are numbered 16..19 in
    // this reversed order.
    const USAGE expectedUsages[] = {0x35, 0x32, 0x31, 0x30};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(caps[i].IsRange);
        EXPECT_EQ(caps[i].NotRange.Usage, expectedUsages[i]);
        EXPECT_EQ(caps[i].NotRange.DataIndex, 16 + i);
        EXPECT_EQ(caps[i].LogicalMin, -127);
        EXPECT_EQ(caps[i].LogicalMax, 127);
        EXPECT_EQ(caps[i].BitSize, 8);
        EXPECT_EQ(caps[i].ReportCount, 1);
        EXPECT_EQ(caps[i].LinkCollection, 1);
        EXPECT_EQ(caps[i].LinkUsage, 0);
    }
    // The hat comes after the four axes with index 20. Its BitField 0x42 adds the Null State bit
    // (0x40) to Variable, which matches HasNull.
    const HIDP_VALUE_CAPS& hat = caps[4];
    EXPECT_EQ(hat.NotRange.Usage, 0x39);
    EXPECT_EQ(hat.NotRange.DataIndex, 20);
    EXPECT_TRUE(hat.HasNull);
    EXPECT_EQ(hat.BitSize, 4);
    EXPECT_EQ(hat.PhysicalMin, 0);
    EXPECT_EQ(hat.PhysicalMax, 315);
    EXPECT_EQ(hat.Units, 0x14u);
    EXPECT_EQ(hat.BitField, 0x42);

    // ReportCount 2 makes it a single cap for a usage value array. LinkCollection 0 places it
    // outside the physical collection that holds the inputs.
    const auto rumble = ValueCaps(pd, HidP_Output);
    ASSERT_EQ(rumble.size(), 1u);
    EXPECT_EQ(rumble[0].ReportCount, 2); // a usage value array
    EXPECT_EQ(rumble[0].LinkCollection, 0);
    EXPECT_EQ(rumble[0].PhysicalMax, 0);
}

// Node 0 is the Mouse application (CollectionType 1), and its only child is node 1, the physical
// collection (type 0) with usage 0x01. NextSibling 0 ends a sibling chain.
TEST(Caps, MouseLinkCollections) {
    Preparsed pd(kBootMouse);
    HIDP_LINK_COLLECTION_NODE nodes[2];
    ULONG length = 2;
    ASSERT_EQ(hp::HidP_GetLinkCollectionNodes(nodes, &length, pd), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(nodes[0].LinkUsagePage, 0x01);
    EXPECT_EQ(nodes[0].LinkUsage, 0x02);
    EXPECT_EQ(nodes[0].CollectionType, 1u);
    EXPECT_EQ(nodes[0].NumberOfChildren, 1);
    EXPECT_EQ(nodes[0].FirstChild, 1);
    EXPECT_EQ(nodes[1].LinkUsage, 0x01);
    EXPECT_EQ(nodes[1].Parent, 0);
    EXPECT_EQ(nodes[1].CollectionType, 0u);
    EXPECT_EQ(nodes[1].NextSibling, 0);
    EXPECT_EQ(nodes[1].UserContext, nullptr);

    // The button caps sit in the physical collection, whose usage they carry.
    const auto buttons = ButtonCaps(pd, HidP_Input);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].LinkCollection, 1);
    EXPECT_EQ(buttons[0].LinkUsage, 0x01);
    EXPECT_EQ(buttons[0].LinkUsagePage, 0x01);
    const auto axes = ValueCaps(pd, HidP_Input);
    ASSERT_EQ(axes.size(), 2u);
    // The mouse axes are relative, so IsAbsolute is false.
    EXPECT_FALSE(axes[0].IsAbsolute);
}

// The nodes are numbered in declaration order: 0 Joystick, 1 X, 2 Y, 3 Z inside Y, 4 Rx. Siblings
// are linked from the last one declared: FirstChild is 4, and NextSibling runs 4→2→1→0.
TEST(Caps, SiblingCollectionsChainFromTheLastDeclared) {
    const Descriptor three = {
        0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,             // Joystick application
        0x09, 0x30, 0xA1, 0x02, 0xC0,                   // logical X
        0x09, 0x31, 0xA1, 0x02, 0x09, 0x32, 0xA1, 0x00, // logical Y, physical Z in it
        0xC0, 0xC0,                                     //
        0x09, 0x33, 0xA1, 0x02, 0xC0,                   // logical Rx
        0xC0,
    };
    Preparsed pd(three);
    HIDP_LINK_COLLECTION_NODE nodes[8];
    ULONG length = 0;
    // A count of 0 fails with BUFFER_TOO_SMALL and reports the 5 nodes needed. A second call with
    // room for 8 then succeeds.
    ASSERT_EQ(hp::HidP_GetLinkCollectionNodes(nodes, &length, pd), HIDP_STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(length, 5u);
    length = 8;
    ASSERT_EQ(hp::HidP_GetLinkCollectionNodes(nodes, &length, pd), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(nodes[0].NumberOfChildren, 3);
    EXPECT_EQ(nodes[0].FirstChild, 4); // Rx, the last declared
    EXPECT_EQ(nodes[4].NextSibling, 2);
    EXPECT_EQ(nodes[2].NextSibling, 1);
    EXPECT_EQ(nodes[1].NextSibling, 0);
    EXPECT_EQ(nodes[2].FirstChild, 3);
    EXPECT_EQ(nodes[3].Parent, 2);
    EXPECT_EQ(nodes[3].LinkUsage, 0x32);
    EXPECT_EQ(nodes[2].CollectionType, 2u);
}

// The arguments are page, link collection and usage, and 0 in each is a wildcard. Page 1 with
// usage 0x31 matches Y only.
TEST(Caps, SpecificCapsFilterAndCount) {
    Preparsed pd(kGamepad);
    HIDP_VALUE_CAPS caps[8];
    USHORT length = 8;
    EXPECT_EQ(hp::HidP_GetSpecificValueCaps(HidP_Input, 0x01, 0, 0x31, caps, &length, pd),
              HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 1);
    EXPECT_EQ(caps[0].NotRange.Usage, 0x31);

    length = 8; // the physical collection holds all five
    EXPECT_EQ(hp::HidP_GetSpecificValueCaps(HidP_Input, 0, 1, 0, caps, &length, pd),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(length, 5);
    length = 8; // the root alone holds none of them
    EXPECT_EQ(
        hp::HidP_GetSpecificValueCaps(HidP_Input, 0, hp::kLinkCollectionRoot, 0, caps, &length, pd),
        HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(length, 0);

    length = 8;
    // Page 0x09 holds the gamepad's buttons and no values. A search with no match sets the count
    // to 0.
    EXPECT_EQ(hp::HidP_GetSpecificValueCaps(HidP_Input, 0x09, 0, 0, caps, &length, pd),
              HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(length, 0);

    // Too small a buffer: what fits is copied and the count tells what is needed.
    length = 0;
    EXPECT_EQ(hp::HidP_GetValueCaps(HidP_Input, nullptr, &length, pd),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 5);
    length = 2;
    // With room for two, the first two caps (Rz, then Z at index 1) are copied, and the count
    // still reports all 5.
    EXPECT_EQ(hp::HidP_GetValueCaps(HidP_Input, caps, &length, pd), HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(caps[1].NotRange.Usage, 0x32);

    // Usage 12 falls inside the gamepad's single button range and 17 does not. The gamepad
    // declares no Feature buttons.
    HIDP_BUTTON_CAPS buttons[2];
    length = 2;
    EXPECT_EQ(hp::HidP_GetSpecificButtonCaps(HidP_Input, 0x09, 0, 12, buttons, &length, pd),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(length, 1);
    length = 2;
    EXPECT_EQ(hp::HidP_GetSpecificButtonCaps(HidP_Input, 0x09, 0, 17, buttons, &length, pd),
              HIDP_STATUS_USAGE_NOT_FOUND);
    length = 2;
    EXPECT_EQ(hp::HidP_GetButtonCaps(HidP_Feature, buttons, &length, pd),
              HIDP_STATUS_USAGE_NOT_FOUND);
}

// A buffer that was not made by the parser is refused the same way null is. The query functions
// return a status, the length functions return 0, and FreePreparsedData returns false.
TEST(Caps, RefusesForeignPreparsedDataAndBadReportTypes) {
    Preparsed pd(kBootKeyboard);
    alignas(8) unsigned char foreign[256] = {0x48, 0x69, 0x64, 0x50};
    auto* bogus = reinterpret_cast<PHIDP_PREPARSED_DATA>(foreign);
    HIDP_CAPS caps{};
    EXPECT_EQ(hp::HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(hp::HidP_GetCaps(bogus, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(caps.Usage, 0); // a failure leaves the caller's zeros
    EXPECT_EQ(caps.InputReportByteLength, 0);

    HIDP_BUTTON_CAPS buttons[2];
    USHORT length = 2;
    EXPECT_EQ(hp::HidP_GetButtonCaps(HidP_Input, buttons, &length, bogus),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(hp::HidP_GetButtonCaps(static_cast<HIDP_REPORT_TYPE>(3), buttons, &length, pd),
              HIDP_STATUS_INVALID_REPORT_TYPE);
    ULONG nodes = 0;
    EXPECT_EQ(hp::HidP_GetLinkCollectionNodes(nullptr, &nodes, bogus),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Input, bogus), 0u);
    EXPECT_EQ(hp::HidP_MaxUsageListLength(static_cast<HIDP_REPORT_TYPE>(-1), 0, pd), 0u);
    EXPECT_FALSE(hp::FreePreparsedData(bogus));
    EXPECT_FALSE(hp::FreePreparsedData(nullptr));
    // Valid data with a null caps pointer fails with INTERNAL_ERROR, not INVALID_PREPARSED_DATA.
    EXPECT_EQ(hp::HidP_GetCaps(pd, nullptr), HIDP_STATUS_INTERNAL_ERROR);
}

// A max data list counts 1 per variable button or value, and for an array its report count of
// slots. The keyboard's 6 key slots are an example. Usage page 0 means every page: here 0x07 gives
// the same 14, while 0x08 (LEDs) has no inputs.
TEST(Caps, ListLengths) {
    Preparsed keyboard(kBootKeyboard);
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Input, keyboard), 14u); // 8 modifiers + 6 keys
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Output, keyboard), 5u);
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Feature, keyboard), 0u);
    EXPECT_EQ(hp::HidP_MaxUsageListLength(HidP_Input, 0, keyboard), 14u);
    EXPECT_EQ(hp::HidP_MaxUsageListLength(HidP_Input, 0x07, keyboard), 14u);
    EXPECT_EQ(hp::HidP_MaxUsageListLength(HidP_Input, 0x08, keyboard), 0u);
    EXPECT_EQ(hp::HidP_MaxUsageListLength(HidP_Output, 0x08, keyboard), 5u);

    Preparsed gamepad(kGamepad);
    // 21 is the gamepad's 16 buttons plus 5 values. Its only page 0x09 entries are the 16 buttons.
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Input, gamepad), 21u);
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Output, gamepad), 0u); // value arrays are left out
    EXPECT_EQ(hp::HidP_MaxUsageListLength(HidP_Input, 0x09, gamepad), 16u);

    Preparsed board(kInterface256);
    // Interface256's single input value gives 0 here, just as the gamepad's output value array
    // does.
    EXPECT_EQ(hp::HidP_MaxDataListLength(HidP_Input, board), 0u);
    EXPECT_EQ(hp::HidP_MaxUsageListLength(HidP_Input, 0, board), 0u);
}

// Only MultiReport declares report IDs. A null pointer answers false.
TEST(Caps, ReportIdUse) {
    Preparsed board(kInterface256);
    Preparsed multi(kMultiReport);
    EXPECT_FALSE(hp::UsesReportIds(board));
    EXPECT_TRUE(hp::UsesReportIds(multi));
    EXPECT_FALSE(hp::UsesReportIds(nullptr));
}

// Reserved global items (tags 0xC to 0xF) reach the caller as unknown tokens
// of every data index they were in effect for.
TEST(Caps, ExtendedAttributesCarryUnknownGlobals) {
    const Descriptor withUnknowns = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, //
        0xC5, 0x2A,                               // reserved global 0xC, 1 byte
        0xF6, 0x34, 0x12,                         // reserved global 0xF, 2 bytes
        0x09, 0x02, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, //
        0xC0,
    };
    Preparsed pd(withUnknowns);
    ASSERT_NE(pd.get(), nullptr);
    alignas(8) unsigned char buffer[64] = {};
    auto* attributes = reinterpret_cast<PHIDP_EXTENDED_ATTRIBUTES>(buffer);
    ULONG length = sizeof buffer;
    ASSERT_EQ(hp::HidP_GetExtendedAttributes(HidP_Input, 0, pd, attributes, &length),
              HIDP_STATUS_SUCCESS);
    // The header is everything before the Data array, so the expected length is the header plus
    // one HIDP_UNKNOWN_TOKEN per unknown global.
    const ULONG header = offsetof(HIDP_EXTENDED_ATTRIBUTES, Data);
    EXPECT_EQ(length, header + 2 * sizeof(HIDP_UNKNOWN_TOKEN));
    ASSERT_EQ(attributes->NumGlobalUnknowns, 2);
    // Token is the item's prefix byte, and BitField is its data read little-endian: 0x34, 0x12
    // gives 0x1234.
    EXPECT_EQ(attributes->GlobalUnknowns[0].Token, 0xC5);
    EXPECT_EQ(attributes->GlobalUnknowns[0].BitField, 0x2Au);
    EXPECT_EQ(attributes->GlobalUnknowns[1].Token, 0xF6);
    EXPECT_EQ(attributes->GlobalUnknowns[1].BitField, 0x1234u);

    // When only one token fits, that one is written, the status is BUFFER_TOO_SMALL, and the
    // length reports the room needed for both.
    length = header + sizeof(HIDP_UNKNOWN_TOKEN); // room for one token only
    EXPECT_EQ(hp::HidP_GetExtendedAttributes(HidP_Input, 0, pd, attributes, &length),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, header + 2 * sizeof(HIDP_UNKNOWN_TOKEN));
    EXPECT_EQ(attributes->NumGlobalUnknowns, 1);

    length = sizeof buffer;
    // The descriptor declares one input value, so only data index 0 exists.
    EXPECT_EQ(hp::HidP_GetExtendedAttributes(HidP_Input, 1, pd, attributes, &length),
              HIDP_STATUS_DATA_INDEX_NOT_FOUND);
    EXPECT_EQ(hp::HidP_GetExtendedAttributes(HidP_Input, 0, nullptr, attributes, &length),
              HIDP_STATUS_INVALID_PREPARSED_DATA);

    Preparsed keyboard(kBootKeyboard);
    length = sizeof buffer;
    // Index 50 is one of the keyboard's key indices, and the keyboard has no reserved globals.
    // That gives zero tokens and a length of just the header.
    ASSERT_EQ(hp::HidP_GetExtendedAttributes(HidP_Input, 50, keyboard, attributes, &length),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(attributes->NumGlobalUnknowns, 0);
    EXPECT_EQ(length, header);
}

// The keyboard's view of a two-collection node: its own 9-byte report works in
// the node-wide 13-byte buffer, the other collection's reports are unknown.
TEST(Caps, BuffersOfTheNodeLengthServeEveryCollection) {
    // Collection 0 is the keyboard, with report ID 1. Its buffer is sized to the node's longest
    // input, 13 bytes, not its own 9.
    Preparsed keyboard(kTwoCollections, 0);
    auto input = keyboard.Report(HidP_Input);
    ASSERT_EQ(input.size(), 13u);
    USAGE keys[] = {0xE0, 0x04};
    ULONG length = 2;
    ASSERT_EQ(hp::HidP_SetUsages(HidP_Input, 0x07, 0, keys, &length, keyboard, input.data(),
                                 Length(input)),
              HIDP_STATUS_SUCCESS);
    // Byte 0 is the ID. 0xE0 sets bit 0 of the modifier byte 1, and key 0x04 lands in the first
    // key slot, byte 3.
    EXPECT_EQ(Byte(input, 0), 1u);
    EXPECT_EQ(Byte(input, 1), 0x01u);
    EXPECT_EQ(Byte(input, 3), 0x04u);
    // ID 2 and feature ID 3 belong to the other collection, so the keyboard's view rejects them.
    EXPECT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 2, keyboard, input.data(), Length(input)),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    auto feature = keyboard.Report(HidP_Feature);
    ASSERT_EQ(feature.size(), 5u);
    EXPECT_EQ(
        hp::HidP_InitializeReportForID(HidP_Feature, 3, keyboard, feature.data(), Length(feature)),
        HIDP_STATUS_REPORT_DOES_NOT_EXIST);

    // The consumer collection reuses the same 13-byte buffer, cleared. Volume Up goes into its
    // array with ID 2.
    Preparsed consumer(kTwoCollections, 1);
    input.assign(input.size(), 0);
    USAGE volumeUp[] = {0xE9};
    length = 1;
    ASSERT_EQ(hp::HidP_SetUsages(HidP_Input, 0x0C, 0, volumeUp, &length, consumer, input.data(),
                                 Length(input)),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Byte(input, 0), 2u);
    EXPECT_EQ(Byte(input, 1), 0xE9u);
    // Feature report 3 belongs to this collection, so the 5-byte buffer is accepted here.
    EXPECT_EQ(
        hp::HidP_InitializeReportForID(HidP_Feature, 3, consumer, feature.data(), Length(feature)),
        HIDP_STATUS_SUCCESS);
}

TEST(Caps, OnlyTheChosenTopLevelCollectionIsDescribed) {
    // The descriptor has two top-level collections, so index 2 yields no preparsed data.
    EXPECT_EQ(Preparsed(kTwoCollections, 2).get(), nullptr);
    Preparsed consumer(kTwoCollections, 1);
    HIDP_BUTTON_CAPS caps[2];
    USHORT length = 2;
    ASSERT_EQ(hp::HidP_GetButtonCaps(HidP_Input, caps, &length, consumer), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 1);
    // The consumer range reaches 0x3FF. That is the 1024 input data indices shown in the table's
    // second TwoCollections row.
    EXPECT_EQ(caps[0].ReportID, 2);
    EXPECT_EQ(caps[0].UsagePage, 0x0C);
    EXPECT_EQ(caps[0].Range.UsageMax, 0x3FF);
}

} // namespace
} // namespace kestrine::test
