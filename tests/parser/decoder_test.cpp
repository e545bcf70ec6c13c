// The report descriptor decoded for people: the listing of whole descriptors,
// names of pages and usages, unknown and long items, and the faults that end
// decoding.
#include "platform/hidparse/descriptor_decoder.h"
#include "platform/hidparse/usage_names.h"
#include "tests/parser/descriptors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kestrine::test::Descriptor;
using kplat::hidparse::DecodeReportDescriptor;
using kplat::hidparse::DescriptorListing;

// Decodes and formats in one step, for tests that compare only the text. Tests that also check
// items, depth or the fault call DecodeReportDescriptor and DescriptorListing separately.
std::vector<std::string> Listing(const Descriptor& descriptor) {
    return DescriptorListing(DecodeReportDescriptor(descriptor));
}

// Each line has the item's offset as four hex digits, its raw bytes, then its name and data. The
// name is indented two spaces for each open collection. An End Collection line sits at the depth
// it closes back to, so the last C0 at 0031 is not indented.
TEST(DescriptorDecoder, MouseListsEveryItemIndentedByItsCollections) {
    // Offsets advance by each item's byte length: 05 01 at 0000 puts the next item at 0002. The
    // one-byte C0 at 0030 puts the final C0 at 0031.
    const std::vector<std::string> expected = {
        "0000  05 01           Usage Page (Generic Desktop)",
        "0002  09 02           Usage (Mouse)",
        "0004  A1 01           Collection (Application)",
        "0006  09 01             Usage (Pointer)",
        "0008  A1 00             Collection (Physical)",
        "000A  05 09               Usage Page (Button)",
        "000C  19 01               Usage Minimum (Button 1)",
        "000E  29 03               Usage Maximum (Button 3)",
        "0010  15 00               Logical Minimum (0)",
        "0012  25 01               Logical Maximum (1)",
        "0014  95 03               Report Count (3)",
        "0016  75 01               Report Size (1)",
        "0018  81 02               Input (Data, Var, Abs)",
        "001A  95 01               Report Count (1)",
        "001C  75 05               Report Size (5)",
        "001E  81 01               Input (Const, Array, Abs)",
        "0020  05 01               Usage Page (Generic Desktop)",
        "0022  09 30               Usage (X)",
        "0024  09 31               Usage (Y)",
        "0026  15 81               Logical Minimum (-127)",
        "0028  25 7F               Logical Maximum (127)",
        "002A  75 08               Report Size (8)",
        "002C  95 02               Report Count (2)",
        "002E  81 06               Input (Data, Var, Rel)",
        "0030  C0                End Collection",
        "0031  C0              End Collection",
    };
    EXPECT_EQ(Listing(kestrine::test::kBootMouse), expected);
}

TEST(DescriptorDecoder, VendorPageInterfaceListsWholeAndEndsWithoutFault) {
    // 06 00 FF is a two-byte Usage Page read little-endian as 0xFF00. Usages on that page have no
    // names, so they are printed as four hex digits.
    const auto decoded = DecodeReportDescriptor(kestrine::test::kInterface256);
    EXPECT_FALSE(decoded.fault);
    // A depth of 0 after the last item means every Collection was matched by an End Collection.
    EXPECT_EQ(decoded.depth, 0u);
    const std::vector<std::string> expected = {
        "0000  06 00 FF        Usage Page (Vendor-defined 0xFF00)",
        "0003  09 01           Usage (0x0001)",
        "0005  A1 01           Collection (Application)",
        "0007  09 02             Usage (0x0002)",
        "0009  15 00             Logical Minimum (0)",
        "000B  26 FF 00          Logical Maximum (255)",
        "000E  75 08             Report Size (8)",
        "0010  95 40             Report Count (64)",
        "0012  81 02             Input (Data, Var, Abs)",
        "0014  09 03             Usage (0x0003)",
        "0016  75 08             Report Size (8)",
        "0018  95 40             Report Count (64)",
        "001A  91 02             Output (Data, Var, Abs)",
        "001C  C0              End Collection",
    };
    EXPECT_EQ(DescriptorListing(decoded), expected);
}

TEST(DescriptorDecoder, KeyboardNamesModifiersLedsAndKeys) {
    const std::vector<std::string> lines = Listing(kestrine::test::kBootKeyboard);
    // kBootKeyboard has 31 two-byte items plus the final C0, giving 32 lines and no fault line.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[1], "0002  09 06           Usage (Keyboard)");
    EXPECT_EQ(lines[3], "0006  05 07             Usage Page (Keyboard/Keypad)");
    EXPECT_EQ(lines[4], "0008  19 E0             Usage Minimum (Keyboard LeftControl)");
    EXPECT_EQ(lines[5], "000A  29 E7             Usage Maximum (Keyboard Right GUI)");
    // After Usage Page (LED), the small values 01 and 05 name LEDs instead of keys.
    EXPECT_EQ(lines[16], "0020  05 08             Usage Page (LED)");
    EXPECT_EQ(lines[17], "0022  19 01             Usage Minimum (Num Lock)");
    EXPECT_EQ(lines[18], "0024  29 05             Usage Maximum (Kana)");
    EXPECT_EQ(lines[19], "0026  91 02             Output (Data, Var, Abs)");
    // Usage 0 on the keyboard page has its own name rather than a hex fallback.
    EXPECT_EQ(lines[28], "0038  19 00             Usage Minimum (No Event)");
    EXPECT_EQ(lines[29], "003A  29 65             Usage Maximum (Keyboard Application)");
    EXPECT_EQ(lines[30], "003C  81 00             Input (Data, Array, Abs)");
}

TEST(DescriptorDecoder, SeveralCollectionsAndReportIds) {
    const auto decoded = DecodeReportDescriptor(kestrine::test::kTwoCollections);
    ASSERT_FALSE(decoded.fault);
    std::vector<std::string> collections;
    // Collection items report the depth outside the collection they open. End Collection reports
    // the depth after closing. The Report IDs inside therefore show depth 1.
    for (const auto& item : decoded.items)
        if (item.name == "Collection" || item.name == "End Collection" || item.name == "Report ID")
            collections.push_back(std::to_string(item.depth) + " " +
                                  kplat::hidparse::ItemText(item));
    const std::vector<std::string> expected = {
        "0 Collection (Application)", "1 Report ID (1)", "0 End Collection",
        "0 Collection (Application)", "1 Report ID (2)", "1 Report ID (3)",
        "0 End Collection",
    };
    EXPECT_EQ(collections, expected);
    const std::vector<std::string> lines = DescriptorListing(decoded);
    // The listing has one line per decoded item and no fault line, because the decode ended
    // without a fault.
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[22], "002B  05 0C           Usage Page (Consumer)");
    EXPECT_EQ(lines[23], "002D  09 01           Usage (Consumer Control)");
    // Usage Maximum 0x03FF on the Consumer page is printed in hex, the same form UsageName returns
    // for unnamed usages in the last test.
    EXPECT_EQ(lines[29], "003A  2A FF 03          Usage Maximum (0x03FF)");
    EXPECT_EQ(lines[33], "0043  06 00 FF          Usage Page (Vendor-defined 0xFF00)");
    EXPECT_EQ(lines[39], "0051  B1 02             Feature (Data, Var, Abs)");
}

TEST(DescriptorDecoder, UnitsExponentsNullStateAndExtendedUsages) {
    const Descriptor descriptor = {
        0x05, 0x01,                   // Usage Page (Generic Desktop)
        0x0B, 0x30, 0x00, 0x09, 0x00, // Usage (Button: 0x30), a usage naming its page
        0xA1, 0x02,                   // Collection (Logical)
        0x65, 0x14,                   //   Unit (English Rotation: deg)
        0x67, 0x11, 0xF0, 0x00, 0x00, //   Unit (SI Linear: cm s^-1)
        0x55, 0x0E,                   //   Unit Exponent (-2)
        0x46, 0x3B, 0x01,             //   Physical Maximum (315)
        0x81, 0x42,                   //   Input (Data, Var, Abs, Null State)
        0xB1, 0xA3,                   //   Feature (Const, Var, Abs, No Preferred, Volatile)
        0xA1, 0x85,                   //   Collection (Vendor-defined 0x85)
        0xC0,                         //   End Collection
        0xC0,                         // End Collection
    };
    const std::vector<std::string> lines = Listing(descriptor);
    // Eleven items from the hand-written bytes plus the closing C0 of the outer collection make 12
    // lines.
    ASSERT_EQ(lines.size(), 12u);
    // 0B carries four data bytes. The high 16 bits (0x0009) choose the Button page and the low 16
    // bits (0x0030 = 48) the usage, so the page name leads the text.
    EXPECT_EQ(lines[1], "0002  0B 30 00 09 00  Usage (Button: Button 48)");
    EXPECT_EQ(lines[3], "0009  65 14             Unit (English Rotation: deg)");
    EXPECT_EQ(lines[4], "000B  67 11 F0 00 00    Unit (SI Linear: cm s^-1)");
    // 55 0E shows Unit Exponent as a signed 4-bit value: 0xE decodes to -2.
    EXPECT_EQ(lines[5], "0010  55 0E             Unit Exponent (-2)");
    EXPECT_EQ(lines[7], "0015  81 42             Input (Data, Var, Abs, Null State)");
    EXPECT_EQ(lines[8],
              "0017  B1 A3             Feature (Const, Var, Abs, No Preferred, Volatile)");
    // Collection type 0x85 has no name and is shown as vendor-defined with its hex value.
    EXPECT_EQ(lines[9], "0019  A1 85             Collection (Vendor-defined 0x85)");
}

TEST(DescriptorDecoder, LongAndUnknownItemsAreShownWithTheirBytesAndDecodingGoesOn) {
    const Descriptor descriptor = {
        0x05, 0x01,                               // Usage Page (Generic Desktop)
        0xFE, 0x04, 0x10, 0xAA, 0xBB, 0xCC, 0xDD, // Long item, tag 0x10, 4 bytes
        0xC5, 0x34,                               // Global tag 0xC: reserved
        0x0F, 0x01, 0x02, 0x03, 0x04,             // Reserved item type, 4 bytes
        0xF0,                                     // Main tag 0xF: reserved
        0x09, 0x02,                               // Usage (Mouse)
    };
    const auto decoded = DecodeReportDescriptor(descriptor);
    EXPECT_FALSE(decoded.fault);
    // Each unknown item still consumes its declared bytes. That keeps Usage (Mouse) aligned at
    // 0x11 and gives 6 items with no fault.
    ASSERT_EQ(decoded.items.size(), 6u);
    EXPECT_FALSE(decoded.items[1].known);
    // A long item is FE, a data-length byte (04), a tag byte (0x10) and four data bytes: 7 bytes
    // in all.
    EXPECT_EQ(decoded.items[1].bytes.size(), 7u);
    const std::vector<std::string> expected = {
        "0000  05 01           Usage Page (Generic Desktop)",
        "0002  FE 04 10 AA ..  Long Item (tag 0x10, 4 octets)",
        "0009  C5 34           Unknown (Global, tag 0xC: 34)",
        "000B  0F 01 02 03 04  Unknown (Reserved, tag 0x0: 01 02 03 04)",
        "0010  F0              Unknown (Main, tag 0xF)",
        "0011  09 02           Usage (Mouse)",
    };
    // The byte column fits up to five bytes, as 0F 01 02 03 04 shows. The seven-byte long item is
    // cut to four bytes followed by "..". C5 is a Global item with tag 0xC and one data byte. 0F
    // is the reserved item type with size code 3, meaning four data bytes.
    EXPECT_EQ(DescriptorListing(decoded), expected);
}

// One row of the fault table: a label, the input, the number of items decoded before the fault,
// the offset of the faulting item's first byte, and the exact fault message.
struct FaultCase {
    const char* name;
    Descriptor descriptor;
    std::size_t itemsBefore; // decoded before the fault
    std::size_t offset;
    const char* message;
};

// Lets gtest describe a parameter by its label instead of printing the whole struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DescriptorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DescriptorFaults, DecodingStopsAtTheFaultAndNamesIt) {
    const FaultCase& c = GetParam();
    const auto decoded = DecodeReportDescriptor(c.descriptor);
    ASSERT_TRUE(decoded.fault) << c.name;
    EXPECT_EQ(decoded.items.size(), c.itemsBefore) << c.name;
    EXPECT_EQ(decoded.fault->offset, c.offset) << c.name;
    EXPECT_EQ(decoded.fault->message, c.message) << c.name;
    const auto lines = DescriptorListing(decoded);
    // The listing adds exactly one line after the decoded items. That line carries the "défaut : "
    // prefix followed by the message.
    ASSERT_EQ(lines.size(), c.itemsBefore + 1) << c.name;
    EXPECT_NE(lines.back().find(std::string("défaut : ") + c.message), std::string::npos)
        << lines.back();
}

std::vector<FaultCase> Faults() {
    Descriptor deepCollections;
    // Thirty-three two-byte Collection items: the 33rd, at offset 32 × 2 = 64, exceeds the
    // 32-level limit after 32 items.
    for (int i = 0; i < 33; ++i)
        deepCollections.insert(deepCollections.end(), {0xA1, 0x00});
    Descriptor deepPush;
    // Seventeen one-byte Push items: the 17th, at offset 16, exceeds the 16-level limit.
    for (int i = 0; i < 17; ++i)
        deepPush.push_back(0xA4);
    Descriptor truncatedKeyboard = kestrine::test::kBootKeyboard;
    // Items 0–8 cover bytes 0–17. Item 9 starts at 18, so the expected count is 9 and the offset
    // is 18.
    truncatedKeyboard.resize(19); // Report Count (8) at 0x12 loses its data byte
    return {
        {"truncated short item",
         {0x05, 0x01, 0x26, 0xFF},
         1,
         2,
         "élément tronqué (2 octets de données annoncés, 1 présent)"},
        {"truncated keyboard", truncatedKeyboard, 9, 18,
         "élément tronqué (1 octet de données annoncé, 0 présent)"},
        {"truncated long item",
         {0x05, 0x01, 0xFE, 0x08, 0x10, 0x01, 0x02},
         1,
         2,
         "élément tronqué (8 octets de données annoncés, 2 présents)"},
        {"long item without its header",
         {0xFE, 0x08},
         0,
         0,
         "élément tronqué (8 octets de données annoncés, 0 présent)"},
        {"report id 0", {0x05, 0x01, 0x85, 0x00}, 1, 2, "Report ID 0 est réservé"},
        {"report id above 255", {0x86, 0x00, 0x01}, 0, 0, "Report ID 256 dépasse 255"},
        {"pop without push", {0x05, 0x01, 0xA4, 0xB4, 0xB4}, 3, 4, "Pop sans Push"},
        {"push too deep", deepPush, 16, 16, "Push au-delà de 16 niveaux"},
        {"collections too deep", deepCollections, 32, 64,
         "collections imbriquées sur plus de 32 niveaux"},
        {"end collection without collection",
         {0x05, 0x01, 0xC0},
         1,
         2,
         "End Collection sans Collection ouverte"},
        {"collections left open",
         {0xA1, 0x01, 0xA1, 0x00, 0xC0},
         3,
         5,
         "fin du descripteur avec 1 collection non fermée"},
        {"empty", {}, 0, 0, "descripteur vide"},
    };
}

// Runs DecodingStopsAtTheFaultAndNamesIt once for each row returned by Faults().
INSTANTIATE_TEST_SUITE_P(Table, DescriptorFaults, ::testing::ValuesIn(Faults()));

TEST(DescriptorDecoder, TooLongDescriptorIsDecodedUpToItsLimit) {
    // Each 0x00 byte is a one-byte item with no data. That gives one item per byte, so the 65536
    // items match a 65536-byte limit, and the message reports the full size of 65539.
    Descriptor descriptor(65536 + 3, 0x00); // Main tag 0, no data: reserved items
    const auto decoded = DecodeReportDescriptor(descriptor);
    ASSERT_TRUE(decoded.fault);
    EXPECT_EQ(decoded.items.size(), 65536u);
    EXPECT_EQ(decoded.fault->message, "descripteur de plus de 65536 octets (65539)");
}

TEST(UsageNames, PagesAndUsages) {
    using kplat::hidparse::UsageName;
    using kplat::hidparse::UsagePageName;
    // Known pages get names. Pages from 0xFF00 up are labelled vendor-defined with their value.
    // Other unnamed pages fall back to four hex digits.
    EXPECT_EQ(UsagePageName(0x0001), "Generic Desktop");
    EXPECT_EQ(UsagePageName(0x000C), "Consumer");
    EXPECT_EQ(UsagePageName(0xFFA0), "Vendor-defined 0xFFA0");
    EXPECT_EQ(UsagePageName(0x0013), "0x0013");
    EXPECT_EQ(UsageName(0x01, 0x39), "Hat Switch");
    EXPECT_EQ(UsageName(0x07, 0x04), "Keyboard a and A");
    EXPECT_EQ(UsageName(0x07, 0x27), "Keyboard 0 and )");
    EXPECT_EQ(UsageName(0x07, 0x45), "Keyboard F12");
    EXPECT_EQ(UsageName(0x09, 0), "No Button Pressed");
    EXPECT_EQ(UsageName(0x0C, 0xCD), "Play/Pause");
    EXPECT_EQ(UsageName(0x0D, 0x42), "Tip Switch");
    // On a vendor page, and for unnamed usages on known pages, UsageName returns the usage as four
    // hex digits.
    EXPECT_EQ(UsageName(0xFF00, 0x01), "0x0001");
    EXPECT_EQ(UsageName(0x01, 0xFFFF), "0xFFFF");
}

} // namespace
