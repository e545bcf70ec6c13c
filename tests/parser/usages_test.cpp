// Button usages in report buffers: set, get, unset, and their errors.
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace kestrine::test {
namespace {

constexpr USAGE kKeyboardPage = 0x07;
constexpr USAGE kButtonPage = 0x09;

// The in/out length starts as the usage count and comes back as the index where processing
// stopped; done exposes that count to the caller.
NTSTATUS SetUsages(const Preparsed& pd, HIDP_REPORT_TYPE type, USAGE page,
                   std::vector<USAGE> usages, std::vector<char>& report, ULONG* done = nullptr) {
    ULONG length = static_cast<ULONG>(usages.size());
    const NTSTATUS status = hp::HidP_SetUsages(type, page, 0, usages.data(), &length, pd,
                                               report.data(), Length(report));
    if (done != nullptr)
        *done = length;
    return status;
}

std::vector<USAGE> GetUsages(const Preparsed& pd, HIDP_REPORT_TYPE type, USAGE page,
                             std::vector<char>& report) {
    // 32 entries are enough for every report used here; the status must be success, so a larger
    // result would fail the test.
    std::vector<USAGE> usages(32);
    ULONG length = static_cast<ULONG>(usages.size());
    EXPECT_EQ(hp::HidP_GetUsages(type, page, 0, usages.data(), &length, pd, report.data(),
                                 Length(report)),
              HIDP_STATUS_SUCCESS);
    // The buffer is trimmed to the count that came back through length.
    usages.resize(length);
    return usages;
}

TEST(Usages, KeyboardRoundTrip) {
    Preparsed pd(kBootKeyboard);
    auto report = pd.Report(HidP_Input);
    ASSERT_EQ(SetUsages(pd, HidP_Input, kKeyboardPage, {0xE1, 0x04, 0x05}, report),
              HIDP_STATUS_SUCCESS);
    // Left Shift is modifier bit 1; the keys take the first free slots.
    EXPECT_EQ(Byte(report, 0), 0u);
    EXPECT_EQ(Byte(report, 1), 0x02u);
    EXPECT_EQ(Byte(report, 2), 0u);
    // The key slots start at byte 3, and the two keys fill the first two slots in the order given.
    EXPECT_EQ(Byte(report, 3), 0x04u);
    EXPECT_EQ(Byte(report, 4), 0x05u);
    // Get returns the modifier before the array keys, matching the order they were set.
    EXPECT_EQ(GetUsages(pd, HidP_Input, kKeyboardPage, report),
              (std::vector<USAGE>{0xE1, 0x04, 0x05}));

    // Setting a key that is already down keeps one slot for it.
    ASSERT_EQ(SetUsages(pd, HidP_Input, kKeyboardPage, {0x04}, report), HIDP_STATUS_SUCCESS);
    // The third slot, byte 5, stays empty, so the repeated 0x04 was not stored twice.
    EXPECT_EQ(Byte(report, 5), 0u);

    ULONG length = 2;
    USAGE release[] = {0x04, 0xE1};
    // One Unset clears usages held in different fields: the key slot of 0x04 and the modifier bit
    // of 0xE1.
    ASSERT_EQ(hp::HidP_UnsetUsages(HidP_Input, kKeyboardPage, 0, release, &length, pd,
                                   report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(GetUsages(pd, HidP_Input, kKeyboardPage, report), (std::vector<USAGE>{0x05}));
}

TEST(Usages, ErrorsReportTheFailingIndex) {
    Preparsed pd(kBootKeyboard);
    auto report = pd.Report(HidP_Input);
    ULONG done = 0;
    // Seven keys in six slots: the seventh fails, the six before stay set.
    EXPECT_EQ(SetUsages(pd, HidP_Input, kKeyboardPage, {4, 5, 6, 7, 8, 9, 10}, report, &done),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    // done is the zero-based index of the failing usage, 6, which equals the number of keys stored
    // before it.
    EXPECT_EQ(done, 6u);
    // The sixth key, 9, sits in byte 8, the last of the slots that begin at byte 3.
    EXPECT_EQ(Byte(report, 8), 9u);
    // 0x66 lies beyond the array's usage range.
    EXPECT_EQ(SetUsages(pd, HidP_Input, kKeyboardPage, {0xE0, 0x66}, report, &done),
              HIDP_STATUS_USAGE_NOT_FOUND);
    // 0xE0 was set before 0x66 failed, so done is 1 and 0xE0 shows as bit 0 of the modifier byte,
    // 0x01.
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(Byte(report, 1), 0x01u);

    USAGE release[] = {0xE0, 0xE2};
    ULONG length = 2;
    EXPECT_EQ(hp::HidP_UnsetUsages(HidP_Input, kKeyboardPage, 0, release, &length, pd,
                                   report.data(), Length(report)),
              HIDP_STATUS_BUTTON_NOT_PRESSED);
    // 0xE0 is released and 0xE2 was never pressed, so length comes back as 1, the index of the
    // failing usage.
    EXPECT_EQ(length, 1u);
    USAGE key[] = {0x20};
    length = 1;
    EXPECT_EQ(hp::HidP_UnsetUsages(HidP_Input, kKeyboardPage, 0, key, &length, pd, report.data(),
                                   Length(report)),
              HIDP_STATUS_BUTTON_NOT_PRESSED);
    // 0x20 is not among the pressed keys, so the failure is at index 0.
    EXPECT_EQ(length, 0u);
}

TEST(Usages, GetReportsWhatItNeeds) {
    Preparsed pd(kBootKeyboard);
    auto report = pd.Report(HidP_Input);
    ASSERT_EQ(SetUsages(pd, HidP_Input, kKeyboardPage, {0xE0, 0xE7, 0x1E, 0x1F}, report),
              HIDP_STATUS_SUCCESS);
    USAGE usages[2] = {};
    ULONG length = 2;
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Input, kKeyboardPage, 0, usages, &length, pd, report.data(),
                                 Length(report)),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    // On BUFFER_TOO_SMALL, length reports the 4 usages that are needed, while the two slots that
    // fit still receive the first usages, the modifiers.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(usages[0], 0xE0);
    EXPECT_EQ(usages[1], 0xE7);

    length = 2; // no button of the LED page in the input report
    EXPECT_EQ(
        hp::HidP_GetUsages(HidP_Input, 0x08, 0, usages, &length, pd, report.data(), Length(report)),
        HIDP_STATUS_USAGE_NOT_FOUND);
    // A page with no matching field sets length to 0.
    EXPECT_EQ(length, 0u);

    USAGE_AND_PAGE both[8];
    length = 8;
    // GetUsagesEx returns every page in one call; entry 2 is the first array key because the two
    // modifiers come first.
    ASSERT_EQ(hp::HidP_GetUsagesEx(HidP_Input, 0, both, &length, pd, report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(both[2].Usage, 0x1E);
    EXPECT_EQ(both[2].UsagePage, kKeyboardPage);
}

TEST(Usages, ReportLengthAndTypeAreChecked) {
    Preparsed pd(kBootKeyboard);
    // The buffer length must match the caps length exactly; a buffer too short or too long is
    // refused the same way.
    std::vector<char> shortReport(8, 0);
    USAGE usages[4];
    ULONG length = 4;
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Input, kKeyboardPage, 0, usages, &length, pd,
                                 shortReport.data(), Length(shortReport)),
              HIDP_STATUS_INVALID_REPORT_LENGTH);
    std::vector<char> longReport(10, 0);
    EXPECT_EQ(hp::HidP_SetUsages(HidP_Input, kKeyboardPage, 0, usages, &length, pd,
                                 longReport.data(), Length(longReport)),
              HIDP_STATUS_INVALID_REPORT_LENGTH);
    // A null buffer is reported as a length error, not as an internal error.
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Input, kKeyboardPage, 0, usages, &length, pd, nullptr, 9),
              HIDP_STATUS_INVALID_REPORT_LENGTH);
    // A report type that the keyboard lacks gives REPORT_DOES_NOT_EXIST, while a value outside the
    // enum gives INVALID_REPORT_TYPE.
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Feature, kKeyboardPage, 0, usages, &length, pd,
                                 longReport.data(), Length(longReport)),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    EXPECT_EQ(hp::HidP_GetUsages(static_cast<HIDP_REPORT_TYPE>(7), kKeyboardPage, 0, usages,
                                 &length, pd, longReport.data(), Length(longReport)),
              HIDP_STATUS_INVALID_REPORT_TYPE);
    auto report = pd.Report(HidP_Input);
    // A null length pointer is an internal error, and null preparsed data has its own status.
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Input, kKeyboardPage, 0, usages, nullptr, pd, report.data(),
                                 Length(report)),
              HIDP_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Input, kKeyboardPage, 0, usages, &length, nullptr,
                                 report.data(), Length(report)),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
}

TEST(Usages, LedsInTheOutputReport) {
    Preparsed pd(kBootKeyboard);
    auto report = pd.Report(HidP_Output);
    ASSERT_EQ(report.size(), 2u);
    ASSERT_EQ(SetUsages(pd, HidP_Output, 0x08, {0x01, 0x03}, report), HIDP_STATUS_SUCCESS);
    // Usages 0x01 and 0x03 set bits 0 and 2 of byte 1: 0x01 | 0x04 = 0x05.
    EXPECT_EQ(Byte(report, 1), 0x05u);
    EXPECT_EQ(GetUsages(pd, HidP_Output, 0x08, report), (std::vector<USAGE>{0x01, 0x03}));
}

// Numbered reports: a usage is found only in its own report; a Set on a
// report whose ID byte is still 0 writes the ID.
TEST(Usages, ReportIdsAreHonoured) {
    Preparsed pd(kMultiReport);
    auto report = pd.Report(HidP_Input);
    // Button 3 lives in report 2: because byte 0 was 0, Set writes ID 2 there, and the button
    // appears as bit 2 of byte 4.
    ASSERT_EQ(SetUsages(pd, HidP_Input, kButtonPage, {3}, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Byte(report, 0), 2u);
    EXPECT_EQ(Byte(report, 4), 0x04u);
    EXPECT_EQ(GetUsages(pd, HidP_Input, kButtonPage, report), (std::vector<USAGE>{3}));

    report.assign(report.size(), 0);
    report[0] = 1;
    // With ID 1 already in byte 0, neither Set nor Get rewrites it; both refuse, because button 3
    // belongs to report 2 only.
    EXPECT_EQ(SetUsages(pd, HidP_Input, kButtonPage, {3}, report),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    USAGE usages[8];
    ULONG length = 8;
    EXPECT_EQ(hp::HidP_GetUsages(HidP_Input, kButtonPage, 0, usages, &length, pd, report.data(),
                                 Length(report)),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
}

// A consumer-control array whose selectors start at 1: 0 is an empty slot.
TEST(Usages, OneBasedSelectorArray) {
    const Descriptor consumer = {
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, //
        0x09, 0xCD, 0x09, 0xB5, 0x09, 0xE2, // Play/Pause, Next, Mute
        0x15, 0x01, 0x25, 0x03,             // selectors 1 to 3
        0x75, 0x02, 0x95, 0x02, 0x81, 0x00, // two 2-bit slots, array
        0x75, 0x04, 0x95, 0x01, 0x81, 0x01, // padding
        0xC0,
    };
    Preparsed pd(consumer);
    ASSERT_NE(pd.get(), nullptr);
    auto report = pd.Report(HidP_Input);
    ASSERT_EQ(report.size(), 2u);
    // 0x0B is 0b1011: bits 0-1 hold 3 and bits 2-3 hold 2, so the slots fill from the least
    // significant bit.
    report[1] = 0x0B; // slot 0 = 3 (Mute), slot 1 = 2 (Next)
    // Selector n maps to the usage at position n minus the logical minimum in declaration order,
    // so 3 gives 0xE2 and 2 gives 0xB5.
    EXPECT_EQ(GetUsages(pd, HidP_Input, 0x0C, report), (std::vector<USAGE>{0xE2, 0xB5}));
    USAGE mute[] = {0xE2};
    ULONG length = 1;
    // Unset writes 0 into the slot that held Mute, which means empty because the selectors start
    // at 1.
    ASSERT_EQ(
        hp::HidP_UnsetUsages(HidP_Input, 0x0C, 0, mute, &length, pd, report.data(), Length(report)),
        HIDP_STATUS_SUCCESS);
    ASSERT_EQ(SetUsages(pd, HidP_Input, 0x0C, {0xCD}, report), HIDP_STATUS_SUCCESS);
    // Set takes the first empty slot: slot 0 becomes 1 and slot 1 keeps 2 (0x08), so the byte is
    // 0x08 | 0x01 = 0x09.
    EXPECT_EQ(Byte(report, 1), 0x09u); // slot 0 = 1 (Play/Pause)
    EXPECT_EQ(GetUsages(pd, HidP_Input, 0x0C, report), (std::vector<USAGE>{0xCD, 0xB5}));

    // The array's caps list its usages last first, numbered in that order.
    HIDP_BUTTON_CAPS caps[3];
    USHORT count = 3;
    ASSERT_EQ(hp::HidP_GetButtonCaps(HidP_Input, caps, &count, pd), HIDP_STATUS_SUCCESS);
    // There is one button cap per usage in the array.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(caps[0].NotRange.Usage, 0xE2);
    EXPECT_EQ(caps[0].NotRange.DataIndex, 0);
    EXPECT_EQ(caps[2].NotRange.Usage, 0xCD);
    EXPECT_EQ(caps[2].NotRange.DataIndex, 2);
}

TEST(Usages, ListDifference) {
    USAGE previous[] = {4, 5, 6, 0, 9};
    USAGE current[] = {5, 7, 0, 0, 4};
    USAGE breaks[5], makes[5];
    // breaks gets usages found in previous but not in current, makes gets those found in current
    // but not in previous, and both are zero-filled to the given length.
    ASSERT_EQ(hp::HidP_UsageListDifference(previous, current, breaks, makes, 5),
              HIDP_STATUS_SUCCESS);
    // A 0 ends a list: 9 after it is no usage, nor is the 4 after current's 0.
    EXPECT_EQ(std::vector<USAGE>(breaks, breaks + 5), (std::vector<USAGE>{4, 6, 0, 0, 0}));
    EXPECT_EQ(std::vector<USAGE>(makes, makes + 5), (std::vector<USAGE>{7, 0, 0, 0, 0}));

    // The outputs may overwrite the inputs.
    USAGE before[] = {1, 2};
    USAGE after[] = {2, 3};
    // Passing the same arrays as inputs and outputs still gives 1 as the break and 3 as the make,
    // each followed by 0.
    ASSERT_EQ(hp::HidP_UsageListDifference(before, after, before, after, 2), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(before[0], 1);
    EXPECT_EQ(before[1], 0);
    EXPECT_EQ(after[0], 3);
    EXPECT_EQ(after[1], 0);
}

} // namespace
} // namespace kestrine::test
