// Data lists: HidP_GetData and HidP_SetData.
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace kestrine::test {
namespace {

// Builds a button entry. Passing on=false asks SetData to clear that index.
HIDP_DATA Button(USHORT index, bool on = true) {
    HIDP_DATA data{};
    data.DataIndex = index;
    data.On = on ? TRUE : FALSE;
    return data;
}

// Builds a value entry that carries the raw, unscaled value.
HIDP_DATA Value(USHORT index, ULONG raw) {
    HIDP_DATA data{};
    data.DataIndex = index;
    data.RawValue = raw;
    return data;
}

// The list's size goes in as the length. On return the length holds how many entries were applied
// before any failure, and it is copied to done when the caller asks for it.
NTSTATUS SetData(const Preparsed& pd, HIDP_REPORT_TYPE type, std::vector<HIDP_DATA> list,
                 std::vector<char>& report, ULONG* done = nullptr) {
    ULONG length = static_cast<ULONG>(list.size());
    const NTSTATUS status =
        hp::HidP_SetData(type, list.data(), &length, pd, report.data(), Length(report));
    if (done != nullptr)
        *done = length;
    return status;
}

// Sizes the list to MaxDataListLength, so a complete read fits. It expects success and trims the
// list to the count returned.
std::vector<HIDP_DATA> GetData(const Preparsed& pd, HIDP_REPORT_TYPE type,
                               std::vector<char>& report) {
    std::vector<HIDP_DATA> list(hp::HidP_MaxDataListLength(type, pd));
    ULONG length = static_cast<ULONG>(list.size());
    EXPECT_EQ(hp::HidP_GetData(type, list.data(), &length, pd, report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    list.resize(length);
    return list;
}

// Gamepad data indices: buttons 0..15, Rz 16, Z 17, Y 18, X 19, hat 20.
TEST(Data, GamepadRoundTrip) {
    Preparsed pd(kGamepad);
    auto report = pd.Report(HidP_Input);
    ASSERT_EQ(SetData(pd, HidP_Input,
                      {Button(0), Button(9), Value(19, 0x10), Value(16, 0xF0), Value(20, 5)},
                      report),
              HIDP_STATUS_SUCCESS);
    // Button 0 is bit 0 of byte 1, and button 9 is bit 1 of byte 2. The axes occupy bytes 3..6 in
    // the order X, Y, Z, Rz, so their indices run backwards through the report. The hat is byte 7.
    EXPECT_EQ(Byte(report, 1), 0x01u);
    EXPECT_EQ(Byte(report, 2), 0x02u);
    EXPECT_EQ(Byte(report, 3), 0x10u); // X
    EXPECT_EQ(Byte(report, 6), 0xF0u); // Rz
    EXPECT_EQ(Byte(report, 7), 0x05u);

    const auto list = GetData(pd, HidP_Input, report);
    // Both pressed buttons, then every value (zero or not).
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0].DataIndex, 0);
    EXPECT_TRUE(list[0].On);
    EXPECT_EQ(list[1].DataIndex, 9);
    EXPECT_EQ(list[2].DataIndex, 16);
    EXPECT_EQ(list[2].RawValue, 0xF0u);
    EXPECT_EQ(list[5].DataIndex, 19);
    EXPECT_EQ(list[5].RawValue, 0x10u);
    EXPECT_EQ(list[6].DataIndex, 20);
    EXPECT_EQ(list[6].RawValue, 5u);

    ASSERT_EQ(SetData(pd, HidP_Input, {Button(9, false)}, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Byte(report, 2), 0u);
}

TEST(Data, SetStopsAtTheFirstFailingEntry) {
    Preparsed pd(kGamepad);
    auto report = pd.Report(HidP_Input);
    ULONG done = 0;
    // The gamepad's indices stop at 20. Index 21 fails after the first entry has been applied, and
    // done shows 1.
    EXPECT_EQ(SetData(pd, HidP_Input, {Button(1), Button(21), Button(2)}, report, &done),
              HIDP_STATUS_DATA_INDEX_NOT_FOUND);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(Byte(report, 1), 0x02u); // the first entry stays written, the third is not

    auto output = pd.Report(HidP_Output);
    // The only output index belongs to a value array, which SetData rejects before applying
    // anything.
    EXPECT_EQ(SetData(pd, HidP_Output, {Value(0, 1)}, output, &done), HIDP_STATUS_IS_VALUE_ARRAY);
    EXPECT_EQ(done, 0u);
}

TEST(Data, KeyboardArrayByDataIndex) {
    Preparsed pd(kBootKeyboard);
    auto report = pd.Report(HidP_Input);
    // Keys 0..101 have data indices 8..109: 'a' (4) is 12; Left Alt (0xE2) is 2.
    ASSERT_EQ(SetData(pd, HidP_Input, {Button(12), Button(2), Button(13)}, report),
              HIDP_STATUS_SUCCESS);
    // Modifier index 2 is bit 2 of byte 1. Keys 12 and 13 fill the array slots in order: usage 4
    // in byte 3, usage 5 in byte 4.
    EXPECT_EQ(Byte(report, 1), 0x04u);
    EXPECT_EQ(Byte(report, 3), 0x04u);
    EXPECT_EQ(Byte(report, 4), 0x05u);
    auto list = GetData(pd, HidP_Input, report);
    ASSERT_EQ(list.size(), 3u);
    // The modifiers come first, then the array keys, in index order.
    EXPECT_EQ(list[0].DataIndex, 2);
    EXPECT_EQ(list[1].DataIndex, 12);
    EXPECT_EQ(list[2].DataIndex, 13);

    // Too short a list: filled as far as it goes, the length says what is needed.
    HIDP_DATA two[2];
    ULONG length = 2;
    EXPECT_EQ(hp::HidP_GetData(HidP_Input, two, &length, pd, report.data(), Length(report)),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(two[1].DataIndex, 12);

    // Clearing a key empties its slot, and GetData no longer lists it.
    ASSERT_EQ(SetData(pd, HidP_Input, {Button(12, false)}, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Byte(report, 3), 0u);
    list = GetData(pd, HidP_Input, report);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].DataIndex, 13);
}

TEST(Data, ReportIdsAndUnknownReports) {
    Preparsed pd(kMultiReport);
    auto report = pd.Report(HidP_Input);
    // Data indices: 0x10 array 0, then 0x22 1, 0x21 2, 0x20 3, buttons 4..11.
    ASSERT_EQ(SetData(pd, HidP_Input, {Value(3, 0x33), Button(11)}, report), HIDP_STATUS_SUCCESS);
    // Index 3 (usage 0x20) and button 11 both live in report 2, which the first entry selects.
    // Button 11, the eighth button, is bit 7 of byte 4.
    EXPECT_EQ(Byte(report, 0), 2u);
    EXPECT_EQ(Byte(report, 1), 0x33u);
    EXPECT_EQ(Byte(report, 4), 0x80u);
    ULONG done = 0;
    // Index 0 belongs to report 1, but the buffer already carries ID 2.
    EXPECT_EQ(SetData(pd, HidP_Input, {Value(0, 1)}, report, &done),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);

    // GetData leaves value arrays out: report 1 holds nothing else.
    report.assign(report.size(), 0);
    report[0] = 1;
    EXPECT_TRUE(GetData(pd, HidP_Input, report).empty());

    // No report 9 exists, so nothing is listed. A null length is INTERNAL_ERROR, and a 3-byte
    // buffer is refused as the wrong length for this node's input report.
    report[0] = 9;
    HIDP_DATA list[4];
    ULONG length = 4;
    EXPECT_EQ(hp::HidP_GetData(HidP_Input, list, &length, pd, report.data(), Length(report)),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(hp::HidP_GetData(HidP_Input, list, nullptr, pd, report.data(), Length(report)),
              HIDP_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(hp::HidP_SetData(HidP_Input, list, &length, pd, report.data(), 3),
              HIDP_STATUS_INVALID_REPORT_LENGTH);
}

} // namespace
} // namespace kestrine::test
