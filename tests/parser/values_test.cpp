// Usage values: raw, signed, scaled, null values and value arrays.
#include <numeric>
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace kestrine::test {
namespace {

constexpr USAGE kDesktop = 0x01;
constexpr USAGE kVendor = 0xFF00;

// These helpers move the raw, unscaled bits of the field, always in link collection 0.
NTSTATUS SetValue(const Preparsed& pd, HIDP_REPORT_TYPE type, USAGE page, USAGE usage, ULONG value,
                  std::vector<char>& report) {
    return hp::HidP_SetUsageValue(type, page, 0, usage, value, pd, report.data(), Length(report));
}

NTSTATUS GetValue(const Preparsed& pd, HIDP_REPORT_TYPE type, USAGE page, USAGE usage, ULONG& value,
                  std::vector<char>& report) {
    return hp::HidP_GetUsageValue(type, page, 0, usage, &value, pd, report.data(), Length(report));
}

// The scaled helpers are fixed to the input report and convert between logical and physical units.
NTSTATUS SetScaled(const Preparsed& pd, USAGE page, USAGE usage, LONG value,
                   std::vector<char>& report) {
    return hp::HidP_SetScaledUsageValue(HidP_Input, page, 0, usage, value, pd, report.data(),
                                        Length(report));
}

NTSTATUS GetScaled(const Preparsed& pd, USAGE page, USAGE usage, LONG& value,
                   std::vector<char>& report) {
    return hp::HidP_GetScaledUsageValue(HidP_Input, page, 0, usage, &value, pd, report.data(),
                                        Length(report));
}

TEST(Values, SignedAxesRoundTrip) {
    Preparsed pd(kGamepad);
    auto report = pd.Report(HidP_Input);
    // Layout: 2 bytes of buttons, then X, Y, Z, Rz, then the hat nibble.
    ASSERT_EQ(SetScaled(pd, kDesktop, 0x30, -100, report), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(SetScaled(pd, kDesktop, 0x35, 127, report), HIDP_STATUS_SUCCESS);
    // In two's complement, 256 - 100 = 156 = 0x9C.
    EXPECT_EQ(Byte(report, 3), 0x9Cu); // -100 in 8 bits
    EXPECT_EQ(Byte(report, 6), 0x7Fu);
    LONG scaled = 0;
    ASSERT_EQ(GetScaled(pd, kDesktop, 0x30, scaled, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(scaled, -100);
    ULONG raw = 0;
    ASSERT_EQ(GetValue(pd, HidP_Input, kDesktop, 0x30, raw, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0x9Cu); // raw values are unsigned

    // -128 fits in 8 bits but lies outside Y's range, so the scaled Set refuses it; the raw Set
    // writes 0x80 anyway, and the scaled Get then refuses it without touching its output.
    EXPECT_EQ(SetScaled(pd, kDesktop, 0x31, -128, report), HIDP_STATUS_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(SetValue(pd, HidP_Input, kDesktop, 0x31, 0x80, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(GetScaled(pd, kDesktop, 0x31, scaled, report), HIDP_STATUS_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(scaled, -100); // left as it was
}

TEST(Values, HatSwitchScalesAndHasANullValue) {
    Preparsed pd(kGamepad);
    auto report = pd.Report(HidP_Input);
    // 90 degrees at 45 degrees per step from logical 1 gives 1 + 90 / 45 = 3.
    ASSERT_EQ(SetScaled(pd, kDesktop, 0x39, 90, report), HIDP_STATUS_SUCCESS);
    ULONG raw = 0;
    ASSERT_EQ(GetValue(pd, HidP_Input, kDesktop, 0x39, raw, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 3u); // logical 1..8 over 0..315 degrees
    LONG degrees = -1;
    ASSERT_EQ(GetScaled(pd, kDesktop, 0x39, degrees, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(degrees, 90);

    // Out of the physical range: the null value goes in, and NULL comes back.
    EXPECT_EQ(SetScaled(pd, kDesktop, 0x39, 400, report), HIDP_STATUS_NULL);
    ASSERT_EQ(GetValue(pd, HidP_Input, kDesktop, 0x39, raw, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0u);
    // Raw 0 lies outside the logical range 1..8, so the scaled read reports NULL.
    EXPECT_EQ(GetScaled(pd, kDesktop, 0x39, degrees, report), HIDP_STATUS_NULL);

    ASSERT_EQ(SetValue(pd, HidP_Input, kDesktop, 0x39, 8, report), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(GetScaled(pd, kDesktop, 0x39, degrees, report), HIDP_STATUS_SUCCESS);
    // Raw 8 scales to (8 - 1) * 45 = 315 degrees.
    EXPECT_EQ(degrees, 315);
}

TEST(Values, InitializeReportWritesIdAndNullValues) {
    Preparsed gamepad(kGamepad);
    auto report = gamepad.Report(HidP_Input);
    // The buffer is filled with 0xFF so that every zero checked afterward must have been written
    // by the initializer.
    report.assign(report.size(), static_cast<char>(0xFF));
    ASSERT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 0, gamepad, report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    for (std::size_t i = 0; i < report.size(); ++i)
        EXPECT_EQ(Byte(report, i), 0u) << i; // the hat's null value is 0
    // This report is unnumbered, so only ID 0 is accepted, and a length of 7 is refused as a
    // mismatch with the caps.
    EXPECT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 1, gamepad, report.data(), Length(report)),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    EXPECT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 0, gamepad, report.data(), 7),
              HIDP_STATUS_INVALID_REPORT_LENGTH);

    // A null value outside a range that starts at 0: the value above its maximum.
    const Descriptor battery = {
        0x05, 0x06, 0x09, 0x20, 0xA1, 0x01,                         // Generic Device: battery
        0x85, 0x04, 0x09, 0x20, 0x15, 0x00, 0x25, 0x64, 0x75, 0x08, // strength 0..100
        0x95, 0x01, 0x81, 0x42, 0xC0,
    };
    Preparsed pd(battery);
    report = pd.Report(HidP_Input);
    ASSERT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 4, pd, report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Byte(report, 0), 4u);
    // The initializer writes ID 4 in byte 0 and the null value 101, one above the maximum of 100.
    EXPECT_EQ(Byte(report, 1), 101u);
    // A numbered report refuses ID 0.
    EXPECT_EQ(hp::HidP_InitializeReportForID(HidP_Input, 0, pd, report.data(), Length(report)),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
}

TEST(Values, InterfaceValueArrayRoundTrip) {
    Preparsed pd(kInterface256);
    auto report = pd.Report(HidP_Output);
    // The report holds 64 one-byte channels after byte 0.
    ASSERT_EQ(report.size(), 65u);
    std::vector<char> channels(64);
    // The channels count from 1 to 64, so each byte shows its own position.
    std::iota(channels.begin(), channels.end(), 1);
    ASSERT_EQ(hp::HidP_SetUsageValueArray(HidP_Output, kVendor, 0, 3, channels.data(), 64, pd,
                                          report.data(), Length(report)),
              HIDP_STATUS_SUCCESS);
    // Byte 0 stays 0, and element i lands in byte i + 1.
    EXPECT_EQ(Byte(report, 0), 0u);
    EXPECT_EQ(Byte(report, 1), 1u);
    EXPECT_EQ(Byte(report, 64), 64u);

    auto input = pd.Report(HidP_Input);
    for (std::size_t i = 1; i < input.size(); ++i)
        input[i] = static_cast<char>(0xFF - i);
    std::vector<char> acks(64);
    ASSERT_EQ(hp::HidP_GetUsageValueArray(HidP_Input, kVendor, 0, 2, acks.data(), 64, pd,
                                          input.data(), Length(input)),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(static_cast<unsigned char>(acks[0]), 0xFEu);
    EXPECT_EQ(static_cast<unsigned char>(acks[63]), 0xBFu);

    // The single-value entries see the first element.
    ULONG first = 0;
    ASSERT_EQ(GetValue(pd, HidP_Input, kVendor, 2, first, input), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(first, 0xFEu);

    // 63 bytes are fewer than the 64 that the array needs.
    EXPECT_EQ(hp::HidP_GetUsageValueArray(HidP_Input, kVendor, 0, 2, acks.data(), 63, pd,
                                          input.data(), Length(input)),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    // Usage 3 exists only in the output report, so the input lookup does not find it.
    EXPECT_EQ(hp::HidP_GetUsageValueArray(HidP_Input, kVendor, 0, 3, acks.data(), 64, pd,
                                          input.data(), Length(input)),
              HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST(Values, ValueArrayErrors) {
    Preparsed gamepad(kGamepad);
    auto report = gamepad.Report(HidP_Input);
    char buffer[8];
    // X is a single value, not a value array, so the array call refuses it.
    EXPECT_EQ(hp::HidP_GetUsageValueArray(HidP_Input, kDesktop, 0, 0x30, buffer, 8, gamepad,
                                          report.data(), Length(report)),
              HIDP_STATUS_NOT_VALUE_ARRAY);

    // Three 12-bit samples: read bit-packed, but written only in whole bytes.
    const Descriptor packed = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x05, 0x15, 0x00, 0x26, 0xFF, 0x0F,
        0x75, 0x0C, 0x95, 0x03, 0x81, 0x02, 0x75, 0x04, 0x95, 0x01, 0x81, 0x01, 0xC0,
    };
    Preparsed pd(packed);
    auto input = pd.Report(HidP_Input);
    ASSERT_EQ(input.size(), 6u);
    // Read little-endian from byte 1, the 36 bits of samples take 5 bytes, which the array read
    // copies verbatim.
    const unsigned char samples[] = {0, 0x21, 0x43, 0x65, 0x87, 0x09};
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>(samples[i]);
    char out[5] = {};
    ASSERT_EQ(hp::HidP_GetUsageValueArray(HidP_Input, kVendor, 0, 5, out, 5, pd, input.data(),
                                          Length(input)),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x21u);
    EXPECT_EQ(static_cast<unsigned char>(out[4]), 0x09u);
    EXPECT_EQ(hp::HidP_SetUsageValueArray(HidP_Input, kVendor, 0, 5, out, 5, pd, input.data(),
                                          Length(input)),
              HIDP_STATUS_NOT_IMPLEMENTED);
    ULONG first = 0;
    ASSERT_EQ(GetValue(pd, HidP_Input, kVendor, 5, first, input), HIDP_STATUS_SUCCESS);
    // The first element is the low 12 bits of 0x4321, which is 0x321.
    EXPECT_EQ(first, 0x321u);
}

TEST(Values, BadLogicalOrPhysicalRanges) {
    const Descriptor inverted = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                               //
        0x09, 0x10, 0x15, 0x10, 0x25, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, // min > max
        0x09, 0x11, 0x15, 0x00, 0x25, 0x0A, 0x35, 0x05, 0x45, 0x05, 0x81, 0x02, // flat physical
        0xC0,
    };
    Preparsed pd(inverted);
    auto report = pd.Report(HidP_Input);
    LONG value = 0;
    // A logical minimum above the maximum blocks scaling in both directions, and so does a flat
    // physical range of 5..5.
    EXPECT_EQ(GetScaled(pd, kVendor, 0x10, value, report), HIDP_STATUS_BAD_LOG_PHY_VALUES);
    EXPECT_EQ(SetScaled(pd, kVendor, 0x10, 3, report), HIDP_STATUS_BAD_LOG_PHY_VALUES);
    EXPECT_EQ(GetScaled(pd, kVendor, 0x11, value, report), HIDP_STATUS_BAD_LOG_PHY_VALUES);
    EXPECT_EQ(SetScaled(pd, kVendor, 0x11, 5, report), HIDP_STATUS_BAD_LOG_PHY_VALUES);
    // The raw entries do not scale and still work.
    EXPECT_EQ(SetValue(pd, HidP_Input, kVendor, 0x10, 7, report), HIDP_STATUS_SUCCESS);
}

TEST(Values, WideSignedFieldsScaleWithoutOverflow) {
    const Descriptor wide = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x20, //
        0x17, 0x00, 0x00, 0x00, 0x80,                         // Logical Minimum (INT32_MIN)
        0x27, 0xFF, 0xFF, 0xFF, 0x7F,                         // Logical Maximum (INT32_MAX)
        0x37, 0x00, 0x00, 0x00, 0x80,                         // Physical Minimum (INT32_MIN)
        0x47, 0xFF, 0xFF, 0xFF, 0x7F,                         // Physical Maximum (INT32_MAX)
        0x75, 0x20, 0x95, 0x01, 0x81, 0x02, 0xC0,
    };
    Preparsed pd(wide);
    auto report = pd.Report(HidP_Input);
    ASSERT_EQ(report.size(), 5u);
    // INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    for (const LONG value : {LONG{-2147483647 - 1}, LONG{-1}, LONG{0}, LONG{2147483647}}) {
        ASSERT_EQ(SetScaled(pd, kVendor, 0x20, value, report), HIDP_STATUS_SUCCESS);
        // back starts at 1, which is not among the tested values, so a Get that never writes it
        // cannot pass.
        LONG back = 1;
        ASSERT_EQ(GetScaled(pd, kVendor, 0x20, back, report), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(back, value);
    }
}

TEST(Values, SetWritesRawBitsOfTheFieldOnly) {
    Preparsed pd(kGamepad);
    auto report = pd.Report(HidP_Input);
    ASSERT_EQ(SetValue(pd, HidP_Input, kDesktop, 0x39, 0x1F, report), HIDP_STATUS_SUCCESS);
    // 0x1F is wider than the 4-bit field, so only its low four bits, 0x0F, are written.
    EXPECT_EQ(Byte(report, 7), 0x0Fu); // the hat nibble; the padding nibble stays 0
}

TEST(Values, LookupErrors) {
    Preparsed pd(kMultiReport);
    auto report = pd.Report(HidP_Input);
    report[0] = 1;
    ULONG value = 0;
    // Usage 0x21 is in report 2, so a buffer carrying ID 1 is refused for both Get and Set.
    EXPECT_EQ(GetValue(pd, HidP_Input, kVendor, 0x21, value, report),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    EXPECT_EQ(GetValue(pd, HidP_Input, kVendor, 0x99, value, report), HIDP_STATUS_USAGE_NOT_FOUND);
    // The right usage on the wrong page is reported as not found, not as a report-ID mismatch.
    EXPECT_EQ(GetValue(pd, HidP_Input, 0x01, 0x21, value, report), HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(SetValue(pd, HidP_Input, kVendor, 0x21, 5, report),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    report[0] = 0;
    ASSERT_EQ(SetValue(pd, HidP_Input, kVendor, 0x21, 5, report), HIDP_STATUS_SUCCESS);
    // With byte 0 cleared, Set writes ID 2 and then puts the value in byte 2.
    EXPECT_EQ(Byte(report, 0), 2u);
    EXPECT_EQ(Byte(report, 2), 5u);
    ASSERT_EQ(GetValue(pd, HidP_Input, kVendor, 0x21, value, report), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, 5u);
    // A null value pointer returns an internal error.
    EXPECT_EQ(hp::HidP_GetUsageValue(HidP_Input, kVendor, 0, 0x21, nullptr, pd, report.data(),
                                     Length(report)),
              HIDP_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(hp::HidP_GetUsageValue(HidP_Input, kVendor, 2, 0x21, &value, pd, report.data(),
                                     Length(report)),
              HIDP_STATUS_USAGE_NOT_FOUND); // no link collection 2

    auto feature = pd.Report(HidP_Feature);
    std::vector<char> bytes(16, 7);
    ASSERT_EQ(hp::HidP_SetUsageValueArray(HidP_Feature, kVendor, 0, 0x30, bytes.data(), 16, pd,
                                          feature.data(), Length(feature)),
              HIDP_STATUS_SUCCESS);
    // The feature array sits in report 3; 16 bytes of 7 fill bytes 1 through 16.
    EXPECT_EQ(Byte(feature, 0), 3u);
    EXPECT_EQ(Byte(feature, 16), 7u);
}

} // namespace
} // namespace kestrine::test
