// Device text for people and for CSV files, without Qt: the one display rule
// over the table of hostile strings and every code unit, and the CSV field
// read back by an RFC 4180 reader whichever separator the file uses.
#include "tests/inspect/hostile_texts.h"

#include "inspect/DeviceText.h"

#include <gtest/gtest.h>

namespace kestrine::test {

namespace {

using kinspect::CsvField;
using kinspect::DeviceText;
using kinspect::SpreadsheetText;

class HostileDeviceText : public ::testing::TestWithParam<HostileText> {};

TEST_P(HostileDeviceText, IsShownOnOneLineAndWrittenToCsvAsRead) {
    const HostileText& t = GetParam();
    EXPECT_EQ(DeviceText(t.raw), t.shown);
    EXPECT_TRUE(TerminalSafe(kinspect::DeviceTextUtf8(t.raw)));
    for (WCHAR separator : {u',', u';', u'\t'}) {
        // One record of three fields, the text as read between two others.
        const WideString line = u"a" + WideString(1, separator) + CsvField(t.raw, separator) +
                                WideString(1, separator) + u"b\n";
        const auto records = ReadCsv(line, separator);
        ASSERT_EQ(records.size(), 1u) << static_cast<int>(separator);
        ASSERT_EQ(records[0].size(), 3u) << static_cast<int>(separator);
        EXPECT_TRUE(records[0][1] == t.raw) << static_cast<int>(separator);
    }
    const WideString sheet = SpreadsheetText(t.raw);
    EXPECT_TRUE(sheet == (t.sheet ? *t.sheet : t.raw));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileDeviceText, ::testing::ValuesIn(HostileTexts()),
                         [](const auto& row) { return Identifier(row.param.name); });

// Every code unit alone: the ones that could disguise a line come out as
// printable ASCII, every other one unchanged.
TEST(DeviceText, NoCodeUnitThatDisguisesALineGetsThrough) {
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto c = static_cast<WCHAR>(u);
        const bool disguises = u < 0x20 || (u >= 0x7F && u <= 0x9F) ||
                               (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
                               u == 0x200E || u == 0x200F || u == 0x061C || u == 0x2028 ||
                               u == 0x2029 || (u >= 0xD800 && u <= 0xDFFF);
        const WideString shown = DeviceText(WideString(1, c));
        if (!disguises) {
            EXPECT_TRUE(shown == WideString(1, c)) << u;
            continue;
        }
        for (WCHAR out : shown)
            EXPECT_TRUE(out >= 0x20 && out < 0x7F) << u;
    }
}

TEST(DeviceText, APairOfSurrogatesIsOneCharacterAndStays) {
    const WideString smile = Units({u'o', u'k', 0xD83D, 0xDE00});
    EXPECT_TRUE(DeviceText(smile) == smile);
    // Reversed, the two halves are no pair.
    EXPECT_TRUE(DeviceText(Units({0xDE00, 0xD83D})) == WideString(u"\\uDE00\\uD83D"));
}

struct FieldCase {
    const char16_t* text;
    char16_t separator;
    const char16_t* field;
};

TEST(CsvField, QuotesWhatASpreadsheetWouldSplitAndNothingElse) {
    for (const FieldCase& c : {
             FieldCase{u"Quivane 256 canaux (1234:0001)", u',', u"Quivane 256 canaux (1234:0001)"},
             FieldCase{u"", u',', u""}, FieldCase{u"a,b", u',', u"\"a,b\""},
             FieldCase{u"a;b", u',', u"\"a;b\""}, // the other list separator too
             FieldCase{u"a,b", u';', u"\"a,b\""}, FieldCase{u"a\tb", u'\t', u"\"a\tb\""},
             FieldCase{u"a\tb", u',', u"a\tb"},
             FieldCase{u"dit \"oui\"", u',', u"\"dit \"\"oui\"\"\""},
             FieldCase{u"a\nb", u',', u"\"a\nb\""}, FieldCase{u"a\rb", u';', u"\"a\rb\""},
             FieldCase{u"\x1B[2J\x07", u',', u"\x1B[2J\x07"}, // kept as read
             FieldCase{u"=1+1", u',', u"=1+1"},               // SpreadsheetText's part
         })
        EXPECT_TRUE(CsvField(c.text, c.separator) == WideString(c.field))
            << kinspect::DeviceTextUtf8(c.text);
}

TEST(SpreadsheetText, NeutralisesAFormulaWhereverACellCouldStart) {
    for (const auto& [text, safe] : std::vector<std::pair<WideString, WideString>>{
             {u"=1+1", u"'=1+1"},
             {u"+33 1 23", u"'+33 1 23"},
             {u"-2", u"'-2"},
             {u"@SUM(A1)", u"'@SUM(A1)"},
             {u"\t=1", u"'\t'=1"},
             {u"\r=1", u"'\r'=1"},
             {u"a\n=1", u"a\n'=1"},
             {u"a\"=1", u"a\"'=1"},
             {u"Quivane 256-A1 (v=2)", u"Quivane 256-A1 (v=2)"}, // mid-word: no cell starts
             {u"a; =1", u"a; =1"},                               // a space before: text
             {u"", u""},
         })
        EXPECT_TRUE(SpreadsheetText(text) == safe) << kinspect::DeviceTextUtf8(text);
}

} // namespace

} // namespace kestrine::test
