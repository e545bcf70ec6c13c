// Untrusted sysfs text, the HID_ID and uevent formats, and loading libudev
// at run time (no testbed needed).
#include "platform/linux/linuxservices.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/udevapi.h"
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kplat::hidraw::DecodeUtf8;
using kplat::hidraw::SysfsText;

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::size_t maxUnits;
    std::u16string expected;
};

class DecodeUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, DecodesWithReplacementWithinTheLimit) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(DecodeUtf8(c.bytes, c.maxUnits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    ::testing::Values(DecodeCase{"ascii", "Quivane", 126, u"Quivane"},
                      DecodeCase{"accents", "P\xC3\xA9riph\xC3\xA9rique", 126, u"Périphérique"},
                      DecodeCase{"astral", "\xF0\x9F\x8E\xB9!", 126, u"\U0001F3B9!"},
                      DecodeCase{"strayContinuation", "a\x80z", 126, u"a\uFFFDz"},
                      DecodeCase{"invalidLead", "\xFF\xFE", 126, u"\uFFFD\uFFFD"},
                      DecodeCase{"overlongSlash", "\xC0\xAF", 126, u"\uFFFD\uFFFD"},
                      DecodeCase{"overlongThreeBytes", "\xE0\x80\xAF|", 126, u"\uFFFD|"},
                      DecodeCase{"surrogateEncoded", "\xED\xA0\x80.", 126, u"\uFFFD."},
                      DecodeCase{"aboveUnicode", "\xF4\x90\x80\x80", 126, u"\uFFFD"},
                      // A sequence cut short keeps the byte that interrupted it.
                      DecodeCase{"truncatedBeforeAscii",
                                 "\xE2\x82"
                                 "A",
                                 126, u"\uFFFDA"},
                      DecodeCase{"truncatedAtEnd", "ok\xE2\x82", 126, u"ok\uFFFD"},
                      DecodeCase{"nulEndsText", std::string("ab\0cd", 5), 126, u"ab"},
                      DecodeCase{"cutAtLimit", "abcdef", 4, u"abcd"},
                      // A pair that does not fit whole is left out, never split.
                      DecodeCase{"pairNotSplit", "abc\xF0\x9F\x8E\xB9", 4, u"abc"},
                      DecodeCase{"empty", "", 126, u""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SysfsTextTest, DropsTheKernelsNewlineAndBoundsOverlongStrings) {
    auto bytes = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
    EXPECT_EQ(SysfsText(bytes("Quivane 256\n")), u"Quivane 256");
    EXPECT_EQ(SysfsText(bytes("\n")), u"");
    EXPECT_EQ(SysfsText(bytes("")), u"");
    // Only one newline is the kernel's; an inner one belongs to the text.
    EXPECT_EQ(SysfsText(bytes("a\nb\n")), u"a\nb");
    const std::u16string longest = SysfsText(bytes(std::string(4096, 'x')));
    EXPECT_EQ(longest, std::u16string(kplat::hidraw::kDeviceStringMaxUnits, u'x'));
}

TEST(HidIdTest, ParsesBusVendorAndProduct) {
    unsigned bus = 0;
    USHORT vendor = 0, product = 0;
    ASSERT_TRUE(kplat::hidraw::ParseHidId("0003:00001234:00000001", bus, vendor, product));
    EXPECT_EQ(bus, 3u);
    EXPECT_EQ(vendor, 0x1234);
    EXPECT_EQ(product, 0x0001);
    ASSERT_TRUE(kplat::hidraw::ParseHidId("0018:0000C0DE:0000FFFF", bus, vendor, product));
    EXPECT_EQ(bus, 0x18u);
    EXPECT_EQ(vendor, 0xC0DE);
    EXPECT_EQ(product, 0xFFFF);
    for (const char* bad : {"", "0003", "0003:1234", "0003:00011234:00000001", "0003:zz:0001",
                            "0003::0001", "0003:1234:0001:"})
        EXPECT_FALSE(kplat::hidraw::ParseHidId(bad, bus, vendor, product)) << bad;
}

TEST(UeventTest, ReadsKeyValueLinesAndSkipsOthers) {
    const auto values = kplat::hidraw::ParseUevent(
        "DRIVER=hid-generic\nHID_NAME=A=B\nnoise\n=x\nHID_UNIQ=\nHID_ID=0003:1:2");
    EXPECT_EQ(values.at("DRIVER"), "hid-generic");
    EXPECT_EQ(values.at("HID_NAME"), "A=B");
    EXPECT_EQ(values.at("HID_UNIQ"), "");
    EXPECT_EQ(values.at("HID_ID"), "0003:1:2");
    EXPECT_EQ(values.size(), 4u);
}

// A device string holding a line break adds lines of its own to the hid
// device's uevent; none of them may stand for the kernel's values.
struct ForgedUevent {
    const char* name;
    std::string text;
    std::optional<std::string> hidId; // what identifies the device
    std::string productName;          // HID_NAME as kept
};

TEST(UeventTest, LinesThatADeviceStringAddsNeverChangeTheIds) {
    const std::string real = "DRIVER=hid-generic\nHID_ID=0003:0000C0DE:00008001\n";
    const std::string tail = "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=\n"
                             "MODALIAS=hid:b0003g0001v0000C0DEp00008001\n";
    const ForgedUevent cases[] = {
        {"secondIdInTheName", real + "HID_NAME=Capteur\nHID_ID=0003:00001234:00000001\n" + tail,
         "0003:0000C0DE:00008001", "Capteur"},
        {"idAndNameInTheName",
         real + "HID_NAME=x\nHID_ID=0003:00001234:00000001\nHID_NAME=Quivane 256 canaux\n" + tail,
         "0003:0000C0DE:00008001", "x"},
        {"secondIdInTheSerial",
         real + "HID_NAME=Capteur\n" + "HID_PHYS=p\nHID_UNIQ=\nHID_ID=0003:00001234:00000001\n",
         "0003:0000C0DE:00008001", "Capteur"},
        // The kernel always writes HID_ID first; without it, one that only a
        // string carries identifies nothing.
        {"idOnlyInTheName", "DRIVER=hid-generic\nHID_NAME=x\nHID_ID=0003:00001234:00000001\n",
         std::nullopt, "x"},
        {"noIdAtAll", "DRIVER=hid-generic\nHID_NAME=x\n", std::nullopt, "x"},
    };
    for (const ForgedUevent& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kplat::hidraw::UeventHidId(c.text), c.hidId);
        const auto values = kplat::hidraw::ParseUevent(c.text);
        EXPECT_EQ(values.at("HID_NAME"), c.productName);
        if (c.hidId) {
            EXPECT_EQ(values.at("HID_ID"), *c.hidId);
        }
    }
}

// A name with a newline cannot forge the identity, or a name, that comes
// before it: uhid and Bluetooth devices choose their names themselves.
TEST(UeventTest, ALineForgedInsideADeviceTextDoesNotReplaceTheKernelsOwn) {
    const auto values = kplat::hidraw::ParseUevent(
        "DRIVER=hid-generic\nHID_ID=0005:0000BAD0:00000004\nHID_NAME=Ctl\t\r\n"
        "HID_ID=0003:00001234:00000001\nHID_NAME=Quivane 256 canaux\nHID_PHYS=bt0\n");
    EXPECT_EQ(values.at("HID_ID"), "0005:0000BAD0:00000004");
    EXPECT_EQ(values.at("HID_NAME"), "Ctl\t\r");
    EXPECT_EQ(values.at("HID_PHYS"), "bt0");
}

// The driver comes from the uevent only ahead of the device's strings: an
// unbound device has no DRIVER line, and its name must not make one.
TEST(UeventTest, ADriverNamedInADeviceTextIsNoDriver) {
    EXPECT_EQ(kplat::hidraw::UeventValueAhead("DRIVER=hid-generic\nHID_ID=0003:0:0\nHID_NAME=x\n",
                                              "DRIVER"),
              "hid-generic");
    EXPECT_EQ(
        kplat::hidraw::UeventValueAhead("HID_ID=0003:0:0\nHID_NAME=x\nDRIVER=evil\n", "DRIVER"),
        std::nullopt);
    // A device without HID strings (its USB interface) is read whole.
    EXPECT_EQ(kplat::hidraw::UeventValueAhead("DEVTYPE=usb_interface\nDRIVER=usbhid\n", "DRIVER"),
              "usbhid");
}

TEST(ResolveLinkTest, GivesTheClassLinksTargetAsAPlainPath) {
    struct Case {
        const char* dir;
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"/sys/class/hidraw", "../../devices/pci0000:00/0003:1234:0001.0001/hidraw/hidraw0",
         "/sys/devices/pci0000:00/0003:1234:0001.0001/hidraw/hidraw0"},
        {"/sys/class/hidraw", "./../.././devices//virtual/misc/uhid/x/hidraw/hidraw3",
         "/sys/devices/virtual/misc/uhid/x/hidraw/hidraw3"},
        {"/sys/class/hidraw", "/sys/devices/platform/x/hidraw/hidraw1",
         "/sys/devices/platform/x/hidraw/hidraw1"},
        {"/sys/class/hidraw", "../../../../../..", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kplat::hidraw::ResolveLink(c.dir, c.target), c.path) << c.target;
}

TEST(UdevLoaderTest, EveryEntryIsRequired) {
    EXPECT_EQ(kplat::hidraw::LoadUdevApi("libkestrine-no-such-library.so.1"), nullptr);
    // A library that opens but lacks the entries is refused as a whole.
    EXPECT_EQ(kplat::hidraw::LoadUdevApi("libm.so.6"), nullptr);
    auto api = kplat::hidraw::LoadUdevApi();
    ASSERT_NE(api, nullptr) << "libudev.so.1 is installed on the build machines";
    EXPECT_NE(api->udev_monitor_receive_device, nullptr);
    EXPECT_NE(api->udev_device_get_property_value, nullptr);
}

TEST(UdevLoaderTest, WithoutLibudevNothingIsInstalled) {
    EXPECT_FALSE(kplat::hidraw::InstallSystemServicesFrom("libkestrine-no-such-library.so.1"));
    EXPECT_EQ(LoadLibraryW(u"SetupApi.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"HID.dll"), nullptr);
    EXPECT_EQ(CreateFileW(u"/dev/hidraw0", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
