// The device-setup substitute over a device source made by the test.
#include "platform/substitute/setupapi.h"

#include "platform/substitute/devicesource.h"
#include "platform/substitute/hidguids.h"
#include "tests/platform/substitute/setup_walk.h"
#include "tests/platform/trace_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace s = kplat::substitute;
using kestrine::test::FoundInterface;
using kplat::DeviceInterface;
using kplat::RegistryProperty;

namespace {

// Returns a fresh copy of the interfaces the test stored, on every call.
// SetIsASnapshotTakenAtTheCall relies on the set keeping what it got at creation.
class ListSource : public kplat::DeviceSource {
public:
    std::vector<DeviceInterface> interfaces;
    std::vector<DeviceInterface> PresentInterfaces() override { return interfaces; }
};

// Builds one present interface from an instance number, a path and fixed registry properties; the
// default is no properties.
DeviceInterface Interface(DWORD instance, const WideString& path,
                          std::map<DWORD, RegistryProperty> properties = {}) {
    return DeviceInterface{instance, path, kplat::FixedProperties(std::move(properties))};
}

// Points the shared walk helper at the substitute's setup functions.
const kestrine::test::SetupCalls kCalls{&s::SetupDiGetClassDevsW, &s::SetupDiEnumDeviceInterfaces,
                                        &s::SetupDiGetDeviceInterfaceDetailW,
                                        &s::SetupDiDestroyDeviceInfoList};

class SetupApiTest : public ::testing::Test {
protected:
    // Each test installs its own source, and TearDown removes it so nothing carries over to later
    // tests.
    void SetUp() override { s::SetDeviceSource(source); }
    void TearDown() override { s::SetDeviceSource(nullptr); }

    // A set of the HID interfaces and the records of its first member.
    HDEVINFO OpenFirst(SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA& devInfo) {
        // Opens the HID interface set and enumerates member 0. The caller owns the returned set
        // and must destroy it.
        HDEVINFO set = s::SetupDiGetClassDevsW(&kplat::kHidInterfaceGuid, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        iface = SP_DEVICE_INTERFACE_DATA{};
        iface.cbSize = sizeof iface;
        EXPECT_TRUE(
            s::SetupDiEnumDeviceInterfaces(set, nullptr, &kplat::kHidInterfaceGuid, 0, &iface));
        devInfo = SP_DEVINFO_DATA{};
        devInfo.cbSize = sizeof devInfo;
        DWORD required = 0;
        // The size query fails for lack of a buffer, but it still fills devInfo, which is all the
        // callers need from it; its return value and required size are ignored.
        s::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, &devInfo);
        return set;
    }

    std::shared_ptr<ListSource> source = std::make_shared<ListSource>();
};

// Interfaces come back in source order, not sorted by instance (12, 3, 40), including the case of
// an empty source.
TEST_F(SetupApiTest, ScanWalkFindsEveryInterfaceInSourceOrder) {
    const std::vector<std::vector<DeviceInterface>> cases{
        {},
        {Interface(7, u"\\\\?\\hid#one")},
        {Interface(12, u"\\\\?\\hid#a"), Interface(3, u"\\\\?\\hid#longer-path-b"),
         Interface(40, u"c")},
    };
    for (const auto& interfaces : cases) {
        SCOPED_TRACE(interfaces.size());
        source->interfaces = interfaces;
        std::vector<FoundInterface> expected;
        for (const auto& i : interfaces)
            expected.push_back(FoundInterface{i.InstanceNumber, i.Path});
        EXPECT_EQ(kestrine::test::WalkLikeAScan(kCalls, kplat::kHidInterfaceGuid), expected);
    }
}

// The set captures the interfaces at SetupDiGetClassDevsW. Clearing the source afterwards still
// leaves member 0, and only member 0.
TEST_F(SetupApiTest, SetIsASnapshotTakenAtTheCall) {
    source->interfaces = {Interface(1, u"first")};
    HDEVINFO set = s::SetupDiGetClassDevsW(&kplat::kHidInterfaceGuid, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    source->interfaces.clear();
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    EXPECT_TRUE(s::SetupDiEnumDeviceInterfaces(set, nullptr, &kplat::kHidInterfaceGuid, 0, &iface));
    EXPECT_FALSE(
        s::SetupDiEnumDeviceInterfaces(set, nullptr, &kplat::kHidInterfaceGuid, 1, &iface));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
}

// The HID interface GUID, the enumerator "hid" (lowercase here), or all classes with
// DIGCF_DEVICEINTERFACE each list both interfaces. Another interface GUID, the setup class without
// DIGCF_DEVICEINTERFACE, or another enumerator give a valid but empty set.
TEST_F(SetupApiTest, OnlyHidInterfaceQueriesListTheInterfaces) {
    source->interfaces = {Interface(1, u"first"), Interface(2, u"second")};
    // This GUID matches no class known to the substitute.
    const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* name;
        const GUID* guid;
        const char16_t* enumerator;
        DWORD flags;
        DWORD members;
    };
    const Case cases[] = {
        {"HID interfaces", &kplat::kHidInterfaceGuid, nullptr,
         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, 2},
        {"HID enumerator", &kplat::kHidInterfaceGuid, u"hid", DIGCF_DEVICEINTERFACE, 2},
        {"all classes", nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE, 2},
        {"other interface class", &other, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, 0},
        {"setup class, no interfaces", &kplat::kHidClassGuid, nullptr, DIGCF_PRESENT, 0},
        {"other enumerator", &kplat::kHidInterfaceGuid, u"USB", DIGCF_DEVICEINTERFACE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDEVINFO set = s::SetupDiGetClassDevsW(c.guid, c.enumerator, nullptr, c.flags);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        DWORD members = 0;
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        // The count stops at the first index that fails, so it equals the number of members, and
        // that failure leaves ERROR_NO_MORE_ITEMS.
        while (s::SetupDiEnumDeviceInterfaces(set, nullptr, &kplat::kHidInterfaceGuid, members,
                                              &iface))
            ++members;
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        EXPECT_EQ(members, c.members);
        EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
    }

    SetLastError(ERROR_SUCCESS);
    // A null GUID without DIGCF_ALLCLASSES is refused outright with ERROR_INVALID_PARAMETER,
    // rather than giving an empty set.
    EXPECT_EQ(s::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A device record narrows the enumeration to that device's interfaces. DevInst 2 picks "second" at
// index 0, and index 1 is already past its only interface.
TEST_F(SetupApiTest, EnumerationNarrowedToOneDevice) {
    source->interfaces = {Interface(1, u"first"), Interface(2, u"second")};
    HDEVINFO set = s::SetupDiGetClassDevsW(&kplat::kHidInterfaceGuid, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Only DevInst is filled in besides cbSize, and that is enough to select the device.
    device.DevInst = 2;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    ASSERT_TRUE(s::SetupDiEnumDeviceInterfaces(set, &device, &kplat::kHidInterfaceGuid, 0, &iface));
    EXPECT_TRUE(iface.InterfaceClassGuid == kplat::kHidInterfaceGuid);
    EXPECT_EQ(iface.Flags, SPINT_ACTIVE);
    std::array<BYTE, 64> buffer{};
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // cbSize is the fixed part of the record, not the buffer size; 64 bytes hold the path "second"
    // with room to spare.
    detail->cbSize = s::kDetailFixedSize;
    ASSERT_TRUE(
        s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, buffer.size(), nullptr, nullptr));
    EXPECT_EQ(WideString(detail->DevicePath), u"second");
    EXPECT_FALSE(
        s::SetupDiEnumDeviceInterfaces(set, &device, &kplat::kHidInterfaceGuid, 1, &iface));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, DetailQueryFillsTheDeviceRecordAndNeverWritesPastTheBuffer) {
    source->interfaces = {Interface(9, u"abcdef")};
    SP_DEVICE_INTERFACE_DATA iface;
    SP_DEVINFO_DATA devInfo;
    HDEVINFO set = OpenFirst(iface, devInfo);
    EXPECT_EQ(devInfo.DevInst, 9u);
    EXPECT_TRUE(devInfo.ClassGuid == kplat::kHidClassGuid);

    // "abcdef" takes 6 units plus a terminator, 14 bytes after the path offset.
    const DWORD required = static_cast<DWORD>(s::kDetailPathOffset + 7 * sizeof(WCHAR));
    DWORD reported = 0;
    EXPECT_FALSE(s::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &reported, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(reported, required);

    // One byte short: refused, and nothing written after the fixed part.
    std::array<BYTE, 64> buffer;
    buffer.fill(0xAB);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = s::kDetailFixedSize;
    EXPECT_FALSE(
        s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Only the first DWORD, the cbSize the test wrote, differs from the fill, so the refused call
    // wrote nothing at all.
    for (std::size_t i = sizeof(DWORD); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xAB) << i;

    ASSERT_TRUE(
        s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr));
    EXPECT_EQ(WideString(detail->DevicePath), u"abcdef");
    // A successful call writes exactly required bytes, and the fill past them is intact.
    for (std::size_t i = required; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xAB) << i;
    EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, RecordSizesAndHandlesAreChecked) {
    source->interfaces = {Interface(5, u"path")};
    SP_DEVICE_INTERFACE_DATA iface;
    SP_DEVINFO_DATA devInfo;
    HDEVINFO set = OpenFirst(iface, devInfo);
    std::array<BYTE, 64> buffer{};
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    const auto size = static_cast<DWORD>(buffer.size());

    struct Case {
        const char* name;
        std::function<BOOL()> call;
        DWORD error;
    };
    SP_DEVICE_INTERFACE_DATA badIface = iface;
    // The record is 4 bytes short of its real size.
    badIface.cbSize = sizeof badIface - 4;
    SP_DEVICE_INTERFACE_DATA foreignIface = iface;
    // The altered Reserved field no longer matches any record this set gave out.
    foreignIface.Reserved = 99;
    SP_DEVINFO_DATA badDevInfo = devInfo;
    badDevInfo.cbSize = sizeof(SP_DEVINFO_DATA) + 1;
    SP_DEVINFO_DATA strangerDevInfo = devInfo;
    // Instance 77 is not in the set; the source holds only instance 5.
    strangerDevInfo.DevInst = 77;
    // 0x1234 is a set handle that SetupDiGetClassDevsW never returned here.
    const HDEVINFO stale = reinterpret_cast<HDEVINFO>(std::uintptr_t{0x1234});
    DWORD type = 0, required = 0;
    BYTE data[16];
    // The same fault can map to different codes per call. An interface record of the wrong size
    // gives ERROR_INVALID_USER_BUFFER to enumeration but ERROR_INVALID_PARAMETER to the detail
    // query. A device record of the wrong size works the other way round.
    const Case cases[] = {
        {"enum: interface record too small",
         [&] {
             return s::SetupDiEnumDeviceInterfaces(set, nullptr, &kplat::kHidInterfaceGuid, 0,
                                                   &badIface);
         },
         ERROR_INVALID_USER_BUFFER},
        {"enum: device record too large",
         [&] {
             SP_DEVICE_INTERFACE_DATA out = iface;
             return s::SetupDiEnumDeviceInterfaces(set, &badDevInfo, &kplat::kHidInterfaceGuid, 0,
                                                   &out);
         },
         ERROR_INVALID_PARAMETER},
        {"enum: unknown set",
         [&] {
             SP_DEVICE_INTERFACE_DATA out = iface;
             return s::SetupDiEnumDeviceInterfaces(stale, nullptr, &kplat::kHidInterfaceGuid, 0,
                                                   &out);
         },
         ERROR_INVALID_HANDLE},
        {"detail: interface record of the wrong size",
         [&] {
             detail->cbSize = s::kDetailFixedSize;
             return s::SetupDiGetDeviceInterfaceDetailW(set, &badIface, detail, size, nullptr,
                                                        nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"detail: interface record of another set",
         [&] {
             detail->cbSize = s::kDetailFixedSize;
             return s::SetupDiGetDeviceInterfaceDetailW(set, &foreignIface, detail, size, nullptr,
                                                        nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"detail: device record of the wrong size",
         [&] {
             detail->cbSize = s::kDetailFixedSize;
             return s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr,
                                                        &badDevInfo);
         },
         ERROR_INVALID_USER_BUFFER},
        {"detail: cbSize of the whole record, not its fixed part",
         [&] {
             // cbSize must equal the fixed part exactly, so even the whole record's size is
             // refused.
             detail->cbSize = s::kDetailFixedSize + 2;
             return s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr,
                                                        nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"detail: the 32-bit fixed size on this build",
         [&] {
             // This is the fixed size the other pointer width uses: 6 on a 64-bit build and 8 on a
             // 32-bit one.
             detail->cbSize = sizeof(void*) == 8 ? 6 : 8;
             return s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr,
                                                        nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"detail: buffer smaller than the fixed part",
         [&] {
             detail->cbSize = s::kDetailFixedSize;
             return s::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, 3, nullptr, nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"detail: no buffer but a size",
         [&] {
             // A null buffer with a nonzero size is refused, unlike null with 0, which is the size
             // query.
             return s::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 10, nullptr, nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"detail: unknown set",
         [&] {
             return s::SetupDiGetDeviceInterfaceDetailW(stale, &iface, nullptr, 0, nullptr,
                                                        nullptr);
         },
         ERROR_INVALID_HANDLE},
        {"property: device record of the wrong size",
         [&] {
             return s::SetupDiGetDeviceRegistryPropertyW(set, &badDevInfo, SPDRP_CLASS, &type, data,
                                                         sizeof data, &required);
         },
         ERROR_INVALID_PARAMETER},
        {"property: device not in the set",
         [&] {
             return s::SetupDiGetDeviceRegistryPropertyW(set, &strangerDevInfo, SPDRP_CLASS, &type,
                                                         data, sizeof data, &required);
         },
         ERROR_NO_SUCH_DEVINST},
        {"property: code beyond the last property",
         [&] {
             // SPDRP_MAXIMUM_PROPERTY is one past the last valid code.
             return s::SetupDiGetDeviceRegistryPropertyW(set, &devInfo, SPDRP_MAXIMUM_PROPERTY,
                                                         &type, data, sizeof data, &required);
         },
         ERROR_INVALID_REG_PROPERTY},
        {"property: unknown set",
         [&] {
             return s::SetupDiGetDeviceRegistryPropertyW(stale, &devInfo, SPDRP_CLASS, &type, data,
                                                         sizeof data, &required);
         },
         ERROR_INVALID_HANDLE},
        {"destroy: unknown set", [&] { return s::SetupDiDestroyDeviceInfoList(stale); },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A set can be destroyed once; afterwards its handle is unknown.
    EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(s::SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SetupApiTest, RegistryPropertiesAreHandedOutAsStored) {
    source->interfaces = {Interface(
        4, u"p",
        {{SPDRP_CLASS, kplat::TextProperty(u"HIDClass")},
         {SPDRP_HARDWAREID, kplat::MultiTextProperty({u"HID\\VID_1234&PID_0001", u"HID_DEVICE"})},
         {SPDRP_CAPABILITIES, kplat::NumberProperty(0x000000A0)},
         {SPDRP_BUSTYPEGUID, kplat::BinaryProperty({1, 2, 3})}})};
    SP_DEVICE_INTERFACE_DATA iface;
    SP_DEVINFO_DATA devInfo;
    HDEVINFO set = OpenFirst(iface, devInfo);

    // Encodes count UTF-16 units low byte first, including any zero units the count covers;
    // "HIDClass" with count 9 gives 16 bytes of text plus a 2-byte terminator.
    auto bytes = [](const char16_t* units, std::size_t count) {
        std::vector<BYTE> out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(static_cast<BYTE>(units[i] & 0xFF));
            out.push_back(static_cast<BYTE>(units[i] >> 8));
        }
        return out;
    };
    struct Case {
        DWORD code;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The hardware-ID list is 21 units, a zero, 10 units, a zero, and the literal's own final
    // zero: 34 units, ending in two zero units.
    const Case cases[] = {
        {SPDRP_CLASS, REG_SZ, bytes(u"HIDClass", 9)},
        {SPDRP_HARDWAREID, REG_MULTI_SZ, bytes(u"HID\\VID_1234&PID_0001\0HID_DEVICE\0", 34)},
        {SPDRP_CAPABILITIES, REG_DWORD, {0xA0, 0, 0, 0}},
        {SPDRP_BUSTYPEGUID, REG_BINARY, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::array<BYTE, 128> buffer;
        buffer.fill(0xEE);
        DWORD type = 0, required = 0;
        // Every expected size is at least 3 bytes, so size - 1 stays positive.
        const auto size = static_cast<DWORD>(c.data.size());

        // Too small by one byte: the type and size come back, the buffer stays.
        EXPECT_FALSE(s::SetupDiGetDeviceRegistryPropertyW(set, &devInfo, c.code, &type,
                                                          buffer.data(), size - 1, &required));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(required, size);
        EXPECT_EQ(type, c.type);
        // The short call wrote nothing into any of the 128 bytes.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }));

        type = required = 0;
        ASSERT_TRUE(s::SetupDiGetDeviceRegistryPropertyW(set, &devInfo, c.code, &type,
                                                         buffer.data(), buffer.size(), &required));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(required, size);
        EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + size), c.data);
        // The byte right after the data keeps its fill, so no terminator is added beyond what is
        // stored.
        EXPECT_EQ(buffer[size], 0xEE);
    }
    EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
}

// Absent properties fail with ERROR_INVALID_DATA. The buffer keeps its fill, and type and required
// stay 0.
TEST_F(SetupApiTest, AbsentPropertyFailsAndLeavesTheBufferAsItWas) {
    source->interfaces = {Interface(4, u"p", {{SPDRP_CLASS, kplat::TextProperty(u"HIDClass")}})};
    SP_DEVICE_INTERFACE_DATA iface;
    SP_DEVINFO_DATA devInfo;
    HDEVINFO set = OpenFirst(iface, devInfo);
    for (DWORD code : {SPDRP_FRIENDLYNAME, SPDRP_UI_NUMBER, SPDRP_UPPERFILTERS,
                       SPDRP_UI_NUMBER_FORMAT, SPDRP_ADDRESS}) {
        SCOPED_TRACE(code);
        std::array<BYTE, 2048> buffer;
        buffer.fill(0x5A);
        DWORD type = 0, required = 0;
        EXPECT_FALSE(s::SetupDiGetDeviceRegistryPropertyW(set, &devInfo, code, &type, buffer.data(),
                                                          buffer.size(), &required));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0x5A; }));
        EXPECT_EQ(type, 0u);
        EXPECT_EQ(required, 0u);
    }
    EXPECT_TRUE(s::SetupDiDestroyDeviceInfoList(set));
}

// Each set creation leaves trace records: a count line and one line per interface, or a single
// line saying why the set is empty.
TEST_F(SetupApiTest, TheTraceSaysWhatEachClassSetHoldsAndWhy) {
    source->interfaces = {Interface(7, u"/dev/hidraw0"), Interface(9, u"/dev/hidraw1")};
    // This is the HID setup class GUID, not the interface class GUID, so it falls under "a class
    // other than".
    const GUID otherClass = kplat::kHidClassGuid;
    struct Case {
        const GUID* guid;
        PCWSTR enumerator;
        DWORD flags;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases{
        {&kplat::kHidInterfaceGuid,
         nullptr,
         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE,
         {"2 HID interface(s) present", "instance 7: \"/dev/hidraw0\"",
          "instance 9: \"/dev/hidraw1\""}},
        {&kplat::kHidInterfaceGuid, nullptr, DIGCF_PRESENT, {"empty set, a device set"}},
        {&otherClass, nullptr, DIGCF_DEVICEINTERFACE, {"empty set, a class other than"}},
        {&kplat::kHidInterfaceGuid,
         u"USB",
         DIGCF_DEVICEINTERFACE,
         {"empty set, an enumerator other than HID"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records.front());
        kestrine::test::TraceCapture trace;
        HDEVINFO set = s::SetupDiGetClassDevsW(c.guid, c.enumerator, nullptr, c.flags);
        const std::vector<std::string> records = trace.Records();
        // The number of records must match exactly, and each is checked as a substring after the
        // "setupapi: SetupDiGetClassDevsW: " prefix.
        ASSERT_EQ(records.size(), c.records.size());
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_NE(records[i].find("setupapi: SetupDiGetClassDevsW: " + c.records[i]),
                      std::string::npos)
                << records[i];
        s::SetupDiDestroyDeviceInfoList(set);
    }
    // With no source installed, the trace gives its own reason for the empty set.
    s::SetDeviceSource(nullptr);
    kestrine::test::TraceCapture trace;
    HDEVINFO set =
        s::SetupDiGetClassDevsW(&kplat::kHidInterfaceGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    EXPECT_EQ(trace.Matching({"empty set, no device source"}).size(), 1u);
    s::SetupDiDestroyDeviceInfoList(set);
}

TEST(RegistryValues, StoredForms) {
    // Empty text stores only its 2-byte terminator.
    EXPECT_EQ(kplat::TextProperty(u"").Data, (std::vector<BYTE>{0, 0}));
    // An empty list stores a single zero unit, where a non-empty one ends in two.
    EXPECT_EQ(kplat::MultiTextProperty({}).Data, (std::vector<BYTE>{0, 0}));
    EXPECT_EQ(kplat::MultiTextProperty({u"A", u"B"}).Data,
              (std::vector<BYTE>{'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0}));
    const RegistryProperty number = kplat::NumberProperty(0x12345678);
    EXPECT_EQ(number.Type, REG_DWORD);
    // The number is stored low byte first.
    EXPECT_EQ(number.Data, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
    // The GUID is written in lowercase hex, in braces, with hyphenated groups.
    EXPECT_EQ(kplat::GuidToRegistryString(kplat::kHidClassGuid),
              u"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}");
}

} // namespace
