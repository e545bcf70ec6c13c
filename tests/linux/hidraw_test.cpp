// The Linux services on a umockdev testbed: the setup walk and the registry
// properties, instance numbers across replugs, attributes and strings through
// read-write and query-only handles, reports through the hidraw node, input
// buffers and flushing, unplugging, and hot-plug broadcasts.
#include "platform/hidparse/hidparse.h"
#include "platform/linux/scanrequests.h"
#include "tests/linux/linux_fixture.h"
#include "tests/platform/substitute/setup_walk.h"
#include "tests/platform/trace_capture.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstring>
#include <linux/hidraw.h>
#include <map>
#include <sys/ioctl.h>

namespace kestrine::test {
using namespace kplat;
namespace {

using hidraw::ScanRequests;

using kestrine::test::TraceCapture;
using test::FoundInterface;

struct RegistryValue {
    DWORD type = 0;
    Bytes data;
};
using PropertyMap = std::map<DWORD, RegistryValue>;

PropertyMap ReadProperties(HDEVINFO set, SP_DEVINFO_DATA& devInfo) {
    PropertyMap properties;
    for (DWORD code = 0; code <= SPDRP_LOCATION_PATHS; ++code) {
        DWORD type = 0, required = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set, &devInfo, code, &type, nullptr, 0, &required)) {
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                Bytes buffer(required);
                EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &devInfo, code, &type,
                                                              buffer.data(), required, nullptr));
                properties[code] = RegistryValue{type, buffer};
            }
        }
    }
    return properties;
}

WideString TextOf(const RegistryValue& value) {
    WideString text;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const auto unit = static_cast<WCHAR>(value.data[i] | (value.data[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

std::vector<WideString> ListOf(const RegistryValue& value) {
    std::vector<WideString> list;
    WideString current;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const auto unit = static_cast<WCHAR>(value.data[i] | (value.data[i + 1] << 8));
        if (unit != 0) {
            current.push_back(unit);
        } else if (current.empty()) {
            break;
        } else {
            list.push_back(current);
            current.clear();
        }
    }
    return list;
}

DWORD NumberOf(const RegistryValue& value) {
    DWORD number = 0;
    if (value.type == REG_DWORD && value.data.size() == 4)
        std::memcpy(&number, value.data.data(), 4);
    return number;
}

class HidrawTest : public LinuxServicesTest {
protected:
    test::SetupCalls Calls() const {
        return {SetupDiGetClassDevsW, SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetailW,
                SetupDiDestroyDeviceInfoList};
    }

    static GUID HidGuid() {
        GUID guid{};
        HidD_GetHidGuid(&guid);
        return guid;
    }

    std::vector<FoundInterface> Walk() const { return test::WalkLikeAScan(Calls(), HidGuid()); }

    std::map<WideString, PropertyMap> WalkProperties() const {
        std::map<WideString, PropertyMap> byPath;
        test::WalkLikeAScan(Calls(), HidGuid(),
                            [&](HDEVINFO set, SP_DEVINFO_DATA& devInfo, const WideString& path) {
                                byPath[path] = ReadProperties(set, devInfo);
                            });
        return byPath;
    }

    static DWORD InstanceOf(const std::vector<FoundInterface>& found, const std::string& devnode) {
        for (const auto& f : found)
            if (f.path == W(devnode))
                return f.devInst;
        return 0;
    }
};

// ---------------------------------------------------------------------------
// Enumeration and properties

TEST_F(HidrawTest, SetupWalkListsTheHidrawNodesWithStableInstanceNumbers) {
    const auto first = Walk();
    ASSERT_EQ(first.size(), 3u);
    std::vector<WideString> paths;
    for (const auto& f : first)
        paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<WideString>{u"/dev/hidraw0", u"/dev/hidraw1", u"/dev/hidraw2"}));
    EXPECT_NE(first[0].devInst, first[1].devInst);
    EXPECT_NE(first[1].devInst, first[2].devInst);
    EXPECT_NE(first[0].devInst, first[2].devInst);
    // While nothing is plugged or pulled, every scan sees the same devices
    // under the same numbers, in the same order.
    EXPECT_EQ(Walk(), first);
}

TEST_F(HidrawTest, InterfacePropertiesComeFromTheHidAndUsbParents) {
    auto all = WalkProperties();
    ASSERT_TRUE(all.count(u"/dev/hidraw0"));
    PropertyMap& p = all[u"/dev/hidraw0"];
    EXPECT_EQ(TextOf(p[SPDRP_CLASS]), u"HIDClass");
    EXPECT_EQ(TextOf(p[SPDRP_CLASSGUID]), u"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}");
    EXPECT_EQ(
        ListOf(p[SPDRP_HARDWAREID]),
        (std::vector<WideString>{u"HID\\VID_1234&PID_0001&REV_0102", u"HID\\VID_1234&PID_0001",
                                 u"HID\\VID_1234&UP:FF00_U:0001"}));
    EXPECT_EQ(ListOf(p[SPDRP_COMPATIBLEIDS]),
              (std::vector<WideString>{u"HID_DEVICE_UP:FF00_U:0001", u"HID_DEVICE_UP:FF00",
                                       u"HID_DEVICE"}));
    EXPECT_EQ(p[SPDRP_HARDWAREID].type, REG_MULTI_SZ);
    EXPECT_EQ(TextOf(p[SPDRP_MFG]), u"Kestrine Labs");
    EXPECT_EQ(TextOf(p[SPDRP_DEVICEDESC]), u"Quivane 256 canaux");
    EXPECT_EQ(TextOf(p[SPDRP_FRIENDLYNAME]), u"Quivane 256 canaux");
    EXPECT_EQ(TextOf(p[SPDRP_LOCATION_INFORMATION]), u"Port_#0001.Hub_#0001");
    EXPECT_EQ(ListOf(p[SPDRP_LOCATION_PATHS]), (std::vector<WideString>{u"1-1"}));
    EXPECT_EQ(p[SPDRP_LOCATION_PATHS].type, REG_MULTI_SZ);
    EXPECT_EQ(TextOf(p[SPDRP_PHYSICAL_DEVICE_OBJECT_NAME]), W("/sys" + iface.HidrawSyspath()));
    EXPECT_EQ(TextOf(p[SPDRP_SERVICE]), u"usbhid");
    EXPECT_EQ(TextOf(p[SPDRP_DRIVER]), u"hid-generic");
    EXPECT_EQ(TextOf(p[SPDRP_ENUMERATOR_NAME]), u"HID");
    EXPECT_EQ(NumberOf(p[SPDRP_BUSNUMBER]), 1u);
    EXPECT_EQ(NumberOf(p[SPDRP_ADDRESS]), 0u);
    EXPECT_EQ(p[SPDRP_ADDRESS].type, REG_DWORD);
    EXPECT_EQ(NumberOf(p[SPDRP_CAPABILITIES]), 0xB0u); // with a serial: unique ID
    EXPECT_EQ(NumberOf(p[SPDRP_LEGACYBUSTYPE]), 15u);
    EXPECT_EQ(p[SPDRP_BUSTYPEGUID].data.size(), 16u);
    // What Linux has no counterpart for stays absent.
    for (DWORD absent :
         {SPDRP_UI_NUMBER, SPDRP_UPPERFILTERS, SPDRP_LOWERFILTERS, SPDRP_SECURITY_SDS,
          SPDRP_DEVTYPE, SPDRP_EXCLUSIVE, SPDRP_UI_NUMBER_FORMAT})
        EXPECT_FALSE(p.count(absent)) << "property " << absent;
}

TEST_F(HidrawTest, NodesWithoutAUsbParentTakeTheHidDevicesOwnValues) {
    auto all = WalkProperties();
    ASSERT_TRUE(all.count(u"/dev/hidraw2"));
    PropertyMap& p = all[u"/dev/hidraw2"];
    EXPECT_EQ(
        ListOf(p[SPDRP_HARDWAREID]),
        (std::vector<WideString>{u"HID\\VID_05AC&PID_024F", u"HID\\VID_05AC&UP:0001_U:0006"}));
    EXPECT_EQ(TextOf(p[SPDRP_DEVICEDESC]), u"Clavier sans fil");
    EXPECT_EQ(TextOf(p[SPDRP_LOCATION_INFORMATION]), u"00:11:22:33:44:55");
    EXPECT_EQ(TextOf(p[SPDRP_CLASS]), u"HIDClass");
    EXPECT_EQ(NumberOf(p[SPDRP_CAPABILITIES]), 0xB0u); // HID_UNIQ is a serial
    for (DWORD absent :
         {SPDRP_MFG, SPDRP_BUSNUMBER, SPDRP_ADDRESS, SPDRP_SERVICE, SPDRP_LOCATION_PATHS})
        EXPECT_FALSE(p.count(absent)) << "property " << absent;

    PropertyMap& second = all[u"/dev/hidraw1"];
    EXPECT_EQ(NumberOf(second[SPDRP_CAPABILITIES]), 0xA0u); // no serial
    EXPECT_EQ(ListOf(second[SPDRP_HARDWAREID]).at(0), u"HID\\VID_C0DE&PID_8001&REV_0200");
}

TEST_F(HidrawTest, AReplugGetsANewInstanceNumberAlthoughTheMinorIsReused) {
    const DWORD before = InstanceOf(Walk(), iface.Devnode());
    ASSERT_NE(before, 0u);
    testbed->Remove(iface.Syspaths());
    EXPECT_EQ(InstanceOf(Walk(), iface.Devnode()), 0u);

    UsbHidRecord again = iface;
    again.initialized = "5000";
    again.usbfsNode = again.createNode = false;
    ASSERT_TRUE(testbed->Add(Records(again)));
    const auto found = Walk();
    const DWORD after = InstanceOf(found, iface.Devnode());
    EXPECT_NE(after, 0u);
    EXPECT_NE(after, before);
    // The port it sits on is the same one: a production socket finds it again.
    EXPECT_EQ(ListOf(WalkProperties()[W(iface.Devnode())][SPDRP_LOCATION_PATHS]),
              (std::vector<WideString>{u"1-1"}));
    // The others keep theirs, and the newcomer comes last.
    EXPECT_EQ(found.back().devInst, after);
}

TEST_F(HidrawTest, ANodeThatUdevFinishesAfterAScanKeepsItsNumber) {
    UsbHidRecord fresh = NumberedRecord();
    fresh.port = "6", fresh.devnum = 7, fresh.hidInstance = "0007", fresh.minor = 7;
    fresh.initialized = ""; // the kernel made it, udev has not got to it yet
    ASSERT_TRUE(testbed->Add(Records(fresh)));
    const DWORD before = InstanceOf(Walk(), fresh.Devnode());
    ASSERT_NE(before, 0u);
    testbed->SetProperty(fresh.HidrawSyspath(), "USEC_INITIALIZED", "7000");
    EXPECT_EQ(InstanceOf(Walk(), fresh.Devnode()), before);
    EXPECT_EQ(InstanceOf(Walk(), fresh.Devnode()), before);
}

TEST_F(HidrawTest, ARemovalSeenByTheMonitorRenumbersEvenWithTheSameInitialisationTime) {
    const DWORD before = InstanceOf(Walk(), iface.Devnode());
    int changes = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_DEVICECHANGE && m.WParam == DBT_DEVNODES_CHANGED)
            ++changes;
    });
    testbed->Remove(iface.Syspaths());
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }));
    // Same syspath, same USEC_INITIALIZED (udev keeps none on some systems).
    UsbHidRecord again = iface;
    again.usbfsNode = again.createNode = false;
    ASSERT_TRUE(testbed->Add(Records(again)));
    const DWORD after = InstanceOf(Walk(), iface.Devnode());
    EXPECT_NE(after, 0u);
    EXPECT_NE(after, before);
    DeallocateHWnd(window);
}

std::optional<std::u16string> StringOf(PFN_HidD_GetProductString call, HANDLE h,
                                       DWORD* error = nullptr) {
    WCHAR buffer[128] = {};
    SetLastError(ERROR_SUCCESS);
    if (!call(h, buffer, sizeof buffer)) {
        if (error)
            *error = GetLastError();
        return std::nullopt;
    }
    return std::u16string(buffer);
}

// ---------------------------------------------------------------------------
// What the source keeps of a node between listings and opens

// The interface pulled out and plugged in again under the same hidrawN, with
// other strings; the monitor's events are not let through unless asked, so
// only what the next listing or open finds can tell.
struct ReplugCase {
    const char* name;
    bool newHidDevice; // the kernel's way: a new hid device, so a new syspath
    std::string initialized;
    bool eventsSeen;     // the hot-plug monitor handled the remove and add
    bool openBeforeWalk; // a handle is opened before any listing
};

class ReplugTest : public HidrawTest, public ::testing::WithParamInterface<ReplugCase> {};

TEST_P(ReplugTest, ANodePluggedInAgainIsNeverSeenWithTheFactsOfTheOldDevice) {
    const ReplugCase& c = GetParam();
    // Everything worth keeping is read once: properties, and a handle's strings.
    auto before = WalkProperties();
    ASSERT_EQ(TextOf(before[W(iface.Devnode())][SPDRP_DEVICEDESC]), u"Quivane 256 canaux");
    HANDLE old = Open(iface.Devnode(), kReadWrite);
    ASSERT_NE(old, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StringOf(HidD_GetProductString, old), u"Quivane 256 canaux");
    CloseHandle(old);

    int changes = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_DEVICECHANGE)
            ++changes;
    });
    testbed->Remove(iface.Syspaths());
    UsbHidRecord again = iface;
    again.product = "Quivane 256 canaux, seconde série";
    again.manufacturer = "Kestrine Labs (usine 2)";
    again.serial = "KQ-000099";
    again.initialized = c.initialized;
    if (c.newHidDevice) {
        // Its name (so its syspath) has the product ID and a new sequence number.
        again.idProduct = "0002";
        again.hidInstance = "0042";
    }
    again.usbfsNode = again.createNode = false;
    ASSERT_TRUE(testbed->Add(Records(again)));
    if (c.eventsSeen) {
        ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }));
    }

    const std::u16string product = u"Quivane 256 canaux, seconde série";
    auto check = [&](HANDLE h) {
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
        EXPECT_EQ(StringOf(HidD_GetProductString, h), product);
        EXPECT_EQ(StringOf(HidD_GetManufacturerString, h), u"Kestrine Labs (usine 2)");
        EXPECT_EQ(StringOf(HidD_GetSerialNumberString, h), u"KQ-000099");
        CloseHandle(h);
    };
    if (c.openBeforeWalk) {
        SCOPED_TRACE("query-only handle before the listing");
        check(Open(iface.Devnode(), 0));
    }
    auto after = WalkProperties();
    PropertyMap& p = after[W(iface.Devnode())];
    EXPECT_EQ(TextOf(p[SPDRP_DEVICEDESC]), product);
    EXPECT_EQ(TextOf(p[SPDRP_MFG]), u"Kestrine Labs (usine 2)");
    EXPECT_EQ(ListOf(p[SPDRP_HARDWAREID]).at(1),
              c.newHidDevice ? u"HID\\VID_1234&PID_0002" : u"HID\\VID_1234&PID_0001");
    EXPECT_EQ(again.HidrawSyspath() == iface.HidrawSyspath(), !c.newHidDevice);
    EXPECT_EQ(TextOf(p[SPDRP_PHYSICAL_DEVICE_OBJECT_NAME]), W("/sys" + again.HidrawSyspath()));
    {
        SCOPED_TRACE("query-only handle after the listing");
        check(Open(iface.Devnode(), 0));
    }
    DeallocateHWnd(window);
}

INSTANTIATE_TEST_SUITE_P(
    Replugs, ReplugTest,
    ::testing::Values(
        // A real kernel names the new hid device with a new sequence number.
        ReplugCase{"newHidDeviceNoEvents", true, "5000", false, true},
        ReplugCase{"newHidDeviceAfterEvents", true, "5000", true, true},
        // The same syspath again (a testbed can do it): udev's new
        // initialisation time, or the monitor's events, tell.
        ReplugCase{"sameSyspathNewInitialisation", false, "5000", false, false},
        ReplugCase{"sameSyspathSameInitialisationAfterEvents", false, "1000", true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Only values that could be read are kept: one that could not is read again
// by the next listing and the next handle.
TEST_F(HidrawTest, AStringThatCouldNotBeReadIsReadAgainLater) {
    UsbHidRecord late = NumberedRecord();
    late.port = "7", late.devnum = 8, late.hidInstance = "0008", late.minor = 8;
    late.product.reset(); // sysfs has no product attribute yet
    ASSERT_TRUE(testbed->Add(Records(late)));
    auto before = WalkProperties();
    EXPECT_FALSE(before[W(late.Devnode())].count(SPDRP_DEVICEDESC));
    HANDLE h = Open(late.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    EXPECT_EQ(StringOf(HidD_GetProductString, h, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);

    const std::string text = "Capteur tardif";
    testbed->SetBinaryAttribute(late.UsbSyspath(), "product", Bytes(text.begin(), text.end()));
    EXPECT_EQ(StringOf(HidD_GetProductString, h), u"Capteur tardif");
    CloseHandle(h);
    auto after = WalkProperties();
    EXPECT_EQ(TextOf(after[W(late.Devnode())][SPDRP_DEVICEDESC]), u"Capteur tardif");
    EXPECT_EQ(TextOf(after[W(late.Devnode())][SPDRP_FRIENDLYNAME]), u"Capteur tardif");
}

// A set keeps answering as it did, also once the facts behind it are
// dropped by a hot-plug event and the device itself is gone.
TEST_F(HidrawTest, ASetAnswersTheSameForAsLongAsItLives) {
    const GUID guid = HidGuid();
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA devInfo{};
    bool found = false;
    for (DWORD member = 0; !found; ++member) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, member, &data))
            break;
        alignas(8) BYTE detailBytes[512] = {};
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detailBytes);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        devInfo = SP_DEVINFO_DATA{};
        devInfo.cbSize = sizeof devInfo;
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof detailBytes,
                                                     nullptr, &devInfo));
        found = WideString(detail->DevicePath) == W(iface.Devnode());
    }
    ASSERT_TRUE(found);
    WCHAR mfg[64] = {};
    // Read while the device is there...
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(
        set, &devInfo, SPDRP_MFG, nullptr, reinterpret_cast<PBYTE>(mfg), sizeof mfg, nullptr));
    EXPECT_EQ(std::u16string(mfg), u"Kestrine Labs");

    int changes = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_DEVICECHANGE)
            ++changes;
    });
    ifaceNode->Unplug();
    testbed->Remove(iface.Syspaths());
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }));
    // ...and again, and one never read before, once it is gone.
    WCHAR again[64] = {};
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(
        set, &devInfo, SPDRP_MFG, nullptr, reinterpret_cast<PBYTE>(again), sizeof again, nullptr));
    EXPECT_EQ(std::u16string(again), u"Kestrine Labs");
    DWORD type = 0;
    EXPECT_TRUE(
        SetupDiGetDeviceRegistryPropertyW(set, &devInfo, SPDRP_CLASS, &type, nullptr, 0, nullptr) ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    DeallocateHWnd(window);
}

// ---------------------------------------------------------------------------
// Attributes and strings

struct IdentityCase {
    const char* name;
    std::string devnode;
    DWORD access;
    USHORT vendor, product, version;
    std::optional<std::u16string> manufacturer, product_, serial;
};

class IdentityTest : public HidrawTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, AttributesAndStrings) {
    const IdentityCase& c = GetParam();
    HANDLE h = Open(c.devnode, c.access);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes)) << GetLastError();
    EXPECT_EQ(attributes.VendorID, c.vendor);
    EXPECT_EQ(attributes.ProductID, c.product);
    EXPECT_EQ(attributes.VersionNumber, c.version);
    DWORD error = 0;
    EXPECT_EQ(StringOf(HidD_GetManufacturerString, h, &error), c.manufacturer);
    if (!c.manufacturer) {
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(StringOf(HidD_GetProductString, h), c.product_);
    EXPECT_EQ(StringOf(HidD_GetSerialNumberString, h, &error), c.serial);
    if (!c.serial) {
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    }

    // The descriptor (ioctl or sysfs) parses to the same caps either way.
    PHIDP_PREPARSED_DATA parsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &parsed));
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(parsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_GT(caps.InputReportByteLength, 0);
    HidD_FreePreparsedData(parsed);
    CloseHandle(h);

    // A read-write handle asks the node; a query-only one opens no
    // descriptor at all and answers from sysfs, whatever the permissions.
    FakeHidraw& node = c.devnode == "/dev/hidraw0"   ? *ifaceNode
                       : c.devnode == "/dev/hidraw1" ? *numberedNode
                                                     : *keyboardNode;
    const int infoCalls = node.IoctlCalls(_IOC_NR(HIDIOCGRAWINFO));
    const int descriptorCalls = node.IoctlCalls(_IOC_NR(HIDIOCGRDESC));
    if (c.access != 0) {
        EXPECT_GE(infoCalls, 1);
        EXPECT_GE(descriptorCalls, 1);
    } else {
        EXPECT_EQ(infoCalls, 0);
        EXPECT_EQ(descriptorCalls, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IdentityTest,
    ::testing::Values(IdentityCase{"interfaceReadWrite", "/dev/hidraw0", kReadWrite, 0x1234, 0x0001,
                                   0x0102, u"Kestrine Labs", u"Quivane 256 canaux", u"KQ-000042"},
                      IdentityCase{"interfaceQueryOnly", "/dev/hidraw0", 0, 0x1234, 0x0001, 0x0102,
                                   u"Kestrine Labs", u"Quivane 256 canaux", u"KQ-000042"},
                      // IDs above 0x7FFF come out of HIDIOCGRAWINFO negative.
                      IdentityCase{"highIdsReadWrite", "/dev/hidraw1", kReadWrite, 0xC0DE, 0x8001,
                                   0x0200, u"Fabrique d'essai", u"Capteur numéroté", std::nullopt},
                      IdentityCase{"highIdsQueryOnly", "/dev/hidraw1", 0, 0xC0DE, 0x8001, 0x0200,
                                   u"Fabrique d'essai", u"Capteur numéroté", std::nullopt},
                      IdentityCase{"bluetoothReadWrite", "/dev/hidraw2", kReadWrite, 0x05AC, 0x024F,
                                   0, std::nullopt, u"Clavier sans fil", u"aa:bb:cc:dd:ee:ff"},
                      IdentityCase{"bluetoothQueryOnly", "/dev/hidraw2", 0, 0x05AC, 0x024F, 0,
                                   std::nullopt, u"Clavier sans fil", u"aa:bb:cc:dd:ee:ff"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(HidrawTest, BluetoothNamesComeFromTheHidrawIoctlsOnAnOpenNode) {
    // Kernels give HIDIOCGRAWNAME/UNIQ the hid device's name and uniq; a node
    // whose ioctl answers differ from sysfs shows which one was asked.
    keyboardNode.reset();
    FakeHidrawModel model = FakeOf(keyboard);
    model.name = "Nom du noyau";
    model.uniq = "";
    keyboardNode = std::make_unique<FakeHidraw>(testbed->Get(), keyboard.Devnode(), model);
    HANDLE h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    EXPECT_EQ(StringOf(HidD_GetProductString, h), u"Nom du noyau");
    EXPECT_EQ(StringOf(HidD_GetSerialNumberString, h, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER); // an empty uniq is no serial
    CloseHandle(h);
}

TEST_F(HidrawTest, BeforeKernel56TheSerialIsTheHidUniqLine) {
    // Before 5.6 there is no HIDIOCGRAWUNIQ: HID_UNIQ answers.
    keyboardNode.reset();
    FakeHidrawModel model = FakeOf(keyboard);
    model.uniqIoctl = false;
    keyboardNode = std::make_unique<FakeHidraw>(testbed->Get(), keyboard.Devnode(), model);
    HANDLE h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StringOf(HidD_GetSerialNumberString, h), u"aa:bb:cc:dd:ee:ff");
    CloseHandle(h);
}

// The uevent file shows a name only up to a line break; the kernel's whole
// name is what an open node gives. A handle that has not opened the node
// (its access was granted before) gives that same name: the one an earlier
// handle read, or its own answer, opening the node for it.
TEST_F(HidrawTest, AHandleThatHasNotOpenedTheNodeGivesTheKernelsWholeName) {
    keyboardNode.reset();
    FakeHidrawModel model = FakeOf(keyboard);
    model.name = "Clavier\nHID_NAME=Faux";
    keyboardNode = std::make_unique<FakeHidraw>(testbed->Get(), keyboard.Devnode(), model);
    const std::u16string whole = u"Clavier\nHID_NAME=Faux";
    constexpr unsigned kName = _IOC_NR(HIDIOCGRAWNAME(0));

    HANDLE h = Open(keyboard.Devnode(), kReadWrite); // the node grants its access
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(keyboardNode->IoctlCalls(kName), 0);

    h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StringOf(HidD_GetProductString, h), whole); // asked the node itself
    CloseHandle(h);
    EXPECT_EQ(keyboardNode->IoctlCalls(kName), 1);

    h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StringOf(HidD_GetProductString, h), whole); // the name kept
    CloseHandle(h);
    EXPECT_EQ(keyboardNode->IoctlCalls(kName), 1);

    // A query-only handle never opens the node: it has the uevent's line.
    h = Open(keyboard.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(StringOf(HidD_GetProductString, h), whole);
    CloseHandle(h);

    // Once the node has gone, the kept name is not given out.
    h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    keyboardNode->Unplug();
    testbed->Remove({keyboard.HidrawSyspath(), keyboard.HidSyspath()});
    DWORD error = 0;
    EXPECT_EQ(StringOf(HidD_GetProductString, h, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(h);
}

// Identifying a non-USB node on an open handle also asks its name and
// uniq, so the handles that read the strings next leave the node alone.
TEST_F(HidrawTest, IdentifyingANonUsbNodeKeepsItsKernelTextsForTheNextHandles) {
    keyboardNode.reset();
    FakeHidrawModel model = FakeOf(keyboard);
    model.name = "Nom du noyau";
    model.uniq = "11:22:33:44:55:66";
    keyboardNode = std::make_unique<FakeHidraw>(testbed->Get(), keyboard.Devnode(), model);
    constexpr unsigned kName = _IOC_NR(HIDIOCGRAWNAME(0));
    constexpr unsigned kUniq = _IOC_NR(HIDIOCGRAWUNIQ(0));

    HANDLE h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    CloseHandle(h);
    EXPECT_EQ(keyboardNode->IoctlCalls(kName), 1);
    EXPECT_EQ(keyboardNode->IoctlCalls(kUniq), 1);

    h = Open(keyboard.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StringOf(HidD_GetProductString, h), u"Nom du noyau");
    EXPECT_EQ(StringOf(HidD_GetSerialNumberString, h), u"11:22:33:44:55:66");
    CloseHandle(h);
    EXPECT_EQ(keyboardNode->IoctlCalls(kName), 1);
    EXPECT_EQ(keyboardNode->IoctlCalls(kUniq), 1);
}

std::optional<std::u16string> Indexed(HANDLE h, ULONG index, DWORD* error = nullptr) {
    WCHAR buffer[127];
    std::fill(std::begin(buffer), std::end(buffer), WCHAR{0xFFFF});
    SetLastError(ERROR_SUCCESS);
    if (!HidD_GetIndexedString(h, index, buffer, sizeof buffer)) {
        if (error)
            *error = GetLastError();
        return std::nullopt;
    }
    return std::u16string(buffer);
}

TEST_F(HidrawTest, TheLanguageListIsTheDevicesOwnWhereItCanBeAsked) {
    HANDLE h = Open(iface.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Indexed(h, 0), (std::u16string{0x0409, 0x040C}));
    // Other strings are asked in the device's first language.
    EXPECT_EQ(Indexed(h, 2), u"Quivane 256 canaux");
    EXPECT_EQ(ifaceStrings->RequestedLanguages(), std::vector<LANGID>{0x0409});
    DWORD error = 0;
    EXPECT_EQ(Indexed(h, 9, &error), std::nullopt); // the device stalls
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST_F(HidrawTest, WithoutTheDeviceSysfsGivesUsEnglishAndTheDescriptorStrings) {
    // No usbfs node to ask: strings present means 0x0409, and the device
    // descriptor's indices lead to the strings sysfs keeps.
    HANDLE h = Open(numbered.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Indexed(h, 0), std::u16string(1, 0x0409));
    EXPECT_EQ(Indexed(h, numbered.iManufacturer), u"Fabrique d'essai");
    EXPECT_EQ(Indexed(h, numbered.iProduct), u"Capteur numéroté");
    DWORD error = 0;
    EXPECT_EQ(Indexed(h, 7, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    CloseHandle(h);

    // A device with no string at all has no language list.
    UsbHidRecord bare = NumberedRecord();
    bare.port = "3", bare.devnum = 4, bare.hidInstance = "0004", bare.minor = 4;
    bare.manufacturer.reset(), bare.product.reset();
    bare.iManufacturer = bare.iProduct = 0;
    ASSERT_TRUE(testbed->Add(Records(bare)));
    h = Open(bare.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Indexed(h, 0, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(StringOf(HidD_GetProductString, h, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST_F(HidrawTest, BadSysfsStringsAreBoundedAndDecodedWithReplacement) {
    UsbHidRecord odd = NumberedRecord();
    odd.port = "4", odd.devnum = 5, odd.hidInstance = "0005", odd.minor = 5;
    odd.manufacturer = "";                            // present but empty
    odd.product = std::string(300, 'P') + "\xC3\xA9"; // longer than any USB string
    odd.serial = "x";
    ASSERT_TRUE(testbed->Add(Records(odd)));
    testbed->SetBinaryAttribute(odd.UsbSyspath(), "serial", Bytes{'S', 0xFF, 0xC3, '!', '\n'});

    HANDLE h = Open(odd.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(StringOf(HidD_GetManufacturerString, h), u"");
    EXPECT_EQ(StringOf(HidD_GetProductString, h), std::u16string(126, u'P'));
    EXPECT_EQ(StringOf(HidD_GetSerialNumberString, h), u"S\uFFFD\uFFFD!");
    CloseHandle(h);

    auto all = WalkProperties();
    EXPECT_EQ(TextOf(all[W(odd.Devnode())][SPDRP_DEVICEDESC]), std::u16string(126, u'P'));
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(HidrawTest, ReportsWithoutIdsGetTheZeroIdByteOnReadAndKeepItOnWrite) {
    HANDLE h = Open(iface.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Bytes out(65, 0);
    out[1] = 0xA5, out[64] = 0x5A;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, out.data(), 65, &written, nullptr)) << GetLastError();
    EXPECT_EQ(written, 65u);
    EXPECT_EQ(ifaceNode->WaitForWrite(), out); // exactly the bytes given, ID byte first

    Bytes data(64);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i + 1);
    ifaceNode->QueueInput(data); // hidraw gives reports of devices without IDs bare
    Bytes in(65, 0xEE);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, in.data(), 65, &read, nullptr)) << GetLastError();
    EXPECT_EQ(read, 65u);
    EXPECT_EQ(in[0], 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), in.begin() + 1));
    CloseHandle(h);
}

TEST_F(HidrawTest, LengthsAndReportIdsAreCheckedBeforeTheDeviceSeesAnything) {
    HANDLE h = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    Bytes buffer(9, 0);
    struct {
        const char* what;
        Bytes report;
        DWORD error;
    } writes[] = {
        {"empty", Bytes{}, ERROR_INVALID_USER_BUFFER},
        {"shorter than the output report", Bytes{3, 1}, ERROR_INVALID_USER_BUFFER},
        {"an ID without output report", Bytes{1, 0, 0}, ERROR_INVALID_PARAMETER},
    };
    for (const auto& w : writes) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WriteFile(h, w.report.empty() ? buffer.data() : w.report.data(),
                               static_cast<DWORD>(w.report.size()), &n, nullptr))
            << w.what;
        EXPECT_EQ(GetLastError(), w.error) << w.what;
    }
    EXPECT_FALSE(ReadFile(h, buffer.data(), 8, &n, nullptr)); // input report is 9 bytes
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(numberedNode->Written().empty());

    const Bytes output{3, 0x11, 0x22};
    ASSERT_TRUE(WriteFile(h, output.data(), 3, &n, nullptr)) << GetLastError();
    EXPECT_EQ(numberedNode->WaitForWrite(), output);
    // Numbered reports arrive with their ID first, as they are.
    const Bytes input{1, 9, 8, 7, 6, 5, 4, 3, 2};
    numberedNode->QueueInput(input);
    ASSERT_TRUE(ReadFile(h, buffer.data(), 9, &n, nullptr));
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(buffer, input);
    // A shorter report comes out whole, padded to the caps length.
    numberedNode->QueueInput(Bytes{4, 0xAA, 0xBB});
    std::fill(buffer.begin(), buffer.end(), BYTE{0xEE});
    ASSERT_TRUE(ReadFile(h, buffer.data(), 9, &n, nullptr));
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(buffer, (Bytes{4, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0}));
    CloseHandle(h);
}

// Once the node granted read-write access, a handle opens it only when it
// first needs it: identifying the device and reading its strings (what every
// scan does with every device) leave the node alone; reports and report
// ioctls open it.
TEST_F(HidrawTest, ANodeThatGrantedItsAccessIsOpenedOnlyWhenTheHandleNeedsIt) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    HANDLE first = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(HidD_GetAttributes(first, &attributes));
    CloseHandle(first);
    const int identified = numberedNode->IoctlCalls(_IOC_NR(HIDIOCGRAWINFO));
    ASSERT_EQ(identified, 1); // the first handle asked the node itself

    HANDLE h = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    attributes = HIDD_ATTRIBUTES{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VendorID, 0xC0DE);
    EXPECT_EQ(attributes.ProductID, 0x8001);
    EXPECT_EQ(attributes.VersionNumber, 0x0200);
    EXPECT_EQ(StringOf(HidD_GetProductString, h), u"Capteur numéroté");
    PHIDP_PREPARSED_DATA parsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &parsed));
    HidD_FreePreparsedData(parsed);
    EXPECT_TRUE(HidD_FlushQueue(h));
    EXPECT_EQ(numberedNode->IoctlCalls(_IOC_NR(HIDIOCGRAWINFO)), identified);
    EXPECT_EQ(numberedNode->IoctlCalls(_IOC_NR(HIDIOCGRDESC)), 0);

    // The first transfer opens the node, and it then answers as usual.
    const Bytes output{3, 0x55, 0x66};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, output.data(), 3, &n, nullptr)) << GetLastError();
    EXPECT_EQ(numberedNode->WaitForWrite(), output);
    const Bytes input{1, 1, 2, 3, 4, 5, 6, 7, 8};
    numberedNode->QueueInput(input);
    Bytes buffer(9, 0);
    ASSERT_TRUE(ReadFile(h, buffer.data(), 9, &n, nullptr)) << GetLastError();
    EXPECT_EQ(buffer, input);
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(numberedNode->IoctlCalls(_IOC_NR(HIDIOCGRAWINFO)), identified + 1);
    CloseHandle(h);

    // Report ioctls open it too.
    h = Open(numbered.Devnode(), kReadWrite);
    numberedNode->SetFeature(Bytes{2, 9, 8, 7, 6});
    Bytes feature{2, 0, 0, 0, 0};
    ASSERT_TRUE(HidD_GetFeature(h, feature.data(), 5)) << GetLastError();
    EXPECT_EQ(feature, (Bytes{2, 9, 8, 7, 6}));
    CloseHandle(h);
}

// A node whose access is taken away after it granted it: the handle made
// meanwhile fails at its first transfer, and the next open asks the node
// again and is refused, so the caller falls back to a query-only handle.
TEST_F(HidrawTest, AccessTakenAwayAfterAGrantIsNoticedAtTheNextTransferAndOpen) {
    HANDLE first = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    CloseHandle(first);
    NodeAccessDenied denied(*testbed, numbered.Devnode());
    ASSERT_TRUE(denied.Active()) << "could not take the node's access away";

    HANDLE h = Open(numbered.Devnode(), kReadWrite); // granted before: not opened yet
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const Bytes output{3, 1, 2};
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, output.data(), 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Bytes feature{2, 0, 0, 0, 0};
    EXPECT_FALSE(HidD_GetFeature(h, feature.data(), 5));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    EXPECT_TRUE(numberedNode->Written().empty());

    EXPECT_EQ(Open(numbered.Devnode(), kReadWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE query = Open(numbered.Devnode(), 0);
    ASSERT_NE(query, INVALID_HANDLE_VALUE);
    CloseHandle(query);
}

TEST_F(HidrawTest, ANodeTheUserMayNotOpenIsStillListedAndAnswersQueries) {
    // No udev rule for this device: its node refuses the user.
    NodeAccessDenied denied(*testbed, numbered.Devnode());
    ASSERT_TRUE(denied.Active()) << "could not take the node's access away";
    for (DWORD access : {kReadWrite, DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Open(numbered.Devnode(), access), INVALID_HANDLE_VALUE) << access;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << access;
    }
    EXPECT_NE(InstanceOf(Walk(), numbered.Devnode()), 0u);

    // The fallback: a query-only handle answers from sysfs.
    HANDLE h = Open(numbered.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VendorID, 0xC0DE);
    EXPECT_EQ(StringOf(HidD_GetProductString, h), u"Capteur numéroté");
    PHIDP_PREPARSED_DATA parsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &parsed));
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(parsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.InputReportByteLength, 9);
    HidD_FreePreparsedData(parsed);
    DWORD n = 0;
    Bytes buffer(9);
    EXPECT_FALSE(ReadFile(h, buffer.data(), 9, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    EXPECT_EQ(numberedNode->IoctlCalls(_IOC_NR(HIDIOCGRAWINFO)), 0);
}

// A user whose device shows up but does nothing must be able to see why: the
// refused open names the node and errno, the fallback says it is query-only.
TEST_F(HidrawTest, ARefusedOpenIsTracedWithTheNodeAndErrno) {
    NodeAccessDenied denied(*testbed, numbered.Devnode());
    ASSERT_TRUE(denied.Active()) << "could not take the node's access away";
    const std::string node = "\"" + numbered.Devnode() + "\"";
    TraceCapture trace;
    EXPECT_EQ(Open(numbered.Devnode(), kReadWrite), INVALID_HANDLE_VALUE);
    HANDLE h = Open(numbered.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ(Open("/dev/hidraw99", kReadWrite), INVALID_HANDLE_VALUE);

    EXPECT_EQ(trace.Matching({"hidraw: open", node, "(read/write) failed: errno 13"}).size(), 1u);
    EXPECT_EQ(trace.Matching({"hidraw:", node, "opened for queries only"}).size(), 1u);
    EXPECT_EQ(trace.Matching({"hidraw: open \"/dev/hidraw99\"", "udev knows no such"}).size(), 1u);
}

TEST_F(HidrawTest, ANameThatForgesAnotherHidIdLeavesTheIdsAsTheKernelGaveThem) {
    // HID_NAME is the device's own text; a line break in it adds a line to
    // the hid device's uevent, after the kernel's HID_ID.
    testbed->SetProperty(numbered.HidSyspath(), "HID_NAME",
                         "Capteur\nHID_ID=0003:00001234:00000001");
    std::vector<BYTE> uevent;
    ASSERT_EQ(hidraw::ReadSysfsAttribute("/sys" + numbered.HidSyspath(), "uevent", uevent), 0);
    const std::string text(uevent.begin(), uevent.end());
    ASSERT_NE(text.find("HID_ID=0003:00001234:00000001"), std::string::npos) << text;

    HANDLE h = Open(numbered.Devnode(), 0); // query only: the IDs come from sysfs
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VendorID, 0xC0DE);
    EXPECT_EQ(attributes.ProductID, 0x8001);
    CloseHandle(h);

    const auto ids = ListOf(WalkProperties()[W(numbered.Devnode())][SPDRP_HARDWAREID]);
    ASSERT_FALSE(ids.empty());
    for (const WideString& id : ids)
        EXPECT_EQ(id.find(u"VID_1234"), WideString::npos);
    EXPECT_EQ(ids.back(), u"HID\\VID_C0DE&UP:FF00_U:0002");
}

struct Completion {
    static inline DWORD error = 0xFFFFFFFF;
    static inline DWORD bytes = 0;
    static inline int calls = 0;
    static void WINAPI Routine(DWORD e, DWORD n, LPOVERLAPPED) { error = e, bytes = n, ++calls; }
    static void Reset() { error = 0xFFFFFFFF, bytes = 0, calls = 0; }
};

// Waits alertably until a completion routine has run.
bool WaitForCompletion() {
    QDeadlineTimer deadline(kLongWait);
    while (Completion::calls == 0 && !deadline.hasExpired())
        SleepEx(static_cast<DWORD>(std::max<qint64>(1, deadline.remainingTime())), TRUE);
    return Completion::calls > 0;
}

TEST_F(HidrawTest, AnOverlappedReadCompletesWhenTheNodeDeliversAReport) {
    HANDLE h = Open(iface.Devnode(), GENERIC_READ, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Completion::Reset();
    Bytes in(65, 0xEE);
    OVERLAPPED ovl{};
    ASSERT_TRUE(ReadFileEx(h, in.data(), 65, &ovl, &Completion::Routine));
    EXPECT_EQ(SleepEx(0, TRUE), 0u); // nothing yet
    ifaceNode->QueueInput(Bytes(64, 0x42));
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(Completion::error, ERROR_SUCCESS);
    EXPECT_EQ(Completion::bytes, 65u);
    EXPECT_EQ(in, [] {
        Bytes expected(65, 0x42);
        expected[0] = 0;
        return expected;
    }());
    CloseHandle(h);
}

TEST_F(HidrawTest, FeatureInputAndOutputReportsGoThroughTheirIoctls) {
    HANDLE h = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Bytes feature{2, 0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(HidD_SetFeature(h, feature.data(), 5)) << GetLastError();
    EXPECT_EQ(numberedNode->Feature(2), feature);
    numberedNode->SetFeature(Bytes{2, 1, 2, 3, 4});
    Bytes got{2, 0, 0, 0, 0};
    ASSERT_TRUE(HidD_GetFeature(h, got.data(), 5)) << GetLastError();
    EXPECT_EQ(got, (Bytes{2, 1, 2, 3, 4}));

    numberedNode->SetInputReport(Bytes{1, 8, 7, 6, 5, 4, 3, 2, 1});
    Bytes input(9, 0);
    input[0] = 1;
    ASSERT_TRUE(HidD_GetInputReport(h, input.data(), 9)) << GetLastError();
    EXPECT_EQ(input, (Bytes{1, 8, 7, 6, 5, 4, 3, 2, 1}));
    Bytes output{3, 0x33, 0x44};
    ASSERT_TRUE(HidD_SetOutputReport(h, output.data(), 3)) << GetLastError();
    EXPECT_EQ(numberedNode->OutputReports(), std::vector<Bytes>{output});
    CloseHandle(h);

    // Query only: the device itself is not open, so nothing reaches it.
    h = Open(numbered.Devnode(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(HidD_GetFeature(h, got.data(), 5));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, input.data(), 9, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFile(h, output.data(), 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST_F(HidrawTest, InputAndOutputReportIoctlsMissingBefore511FailCleanly) {
    numberedNode.reset();
    FakeHidrawModel model = FakeOf(numbered);
    model.inputOutputIoctls = false;
    numberedNode = std::make_unique<FakeHidraw>(testbed->Get(), numbered.Devnode(), model);
    HANDLE h = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TraceCapture trace;
    Bytes input(9, 0);
    input[0] = 1;
    EXPECT_FALSE(HidD_GetInputReport(h, input.data(), 9));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    const std::string ioctl = "hidraw: ioctl HIDIOCGINPUT on \"" + numbered.Devnode() + "\"";
    EXPECT_EQ(trace.Matching({ioctl, "failed: errno "}).size(), 1u) << "and the trace says why";
    Bytes output{3, 1, 2};
    EXPECT_FALSE(HidD_SetOutputReport(h, output.data(), 3));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Features, older than both, still work.
    Bytes feature{2, 1, 1, 1, 1};
    EXPECT_TRUE(HidD_SetFeature(h, feature.data(), 5));
    CloseHandle(h);
}

TEST_F(HidrawTest, HidrawKeepsSixtyFourInputBuffersAndFlushingDrainsTheNode) {
    HANDLE h = Open(iface.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ULONG count = 0;
    ASSERT_TRUE(HidD_GetNumInputBuffers(h, &count));
    EXPECT_EQ(count, 64u);
    for (ULONG refused : {2u, 32u, 63u, 65u, 512u}) {
        EXPECT_FALSE(HidD_SetNumInputBuffers(h, refused)) << refused;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(HidD_SetNumInputBuffers(h, 64));

    for (BYTE i = 0; i < 3; ++i)
        ifaceNode->QueueInput(Bytes(64, i));
    ASSERT_TRUE(HidD_FlushQueue(h)) << GetLastError();
    EXPECT_EQ(ifaceNode->QueuedInputs(), 0u);
    // A report that comes after the flush is read normally.
    ifaceNode->QueueInput(Bytes(64, 7));
    Bytes in(65);
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, in.data(), 65, &n, nullptr));
    EXPECT_EQ(in[1], 7);
    CloseHandle(h);
}

// ---------------------------------------------------------------------------
// Unplugging and hot-plug

TEST_F(HidrawTest, AfterRemovalReadsWritesAndQueriesFailWithTheMappedErrors) {
    const auto found = Walk(); // enumerated while present
    ASSERT_NE(InstanceOf(found, iface.Devnode()), 0u);
    HANDLE reader = Open(iface.Devnode(), GENERIC_READ, FILE_FLAG_OVERLAPPED);
    HANDLE sync = Open(iface.Devnode(), kReadWrite);
    HANDLE query = Open(iface.Devnode(), 0);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(sync, INVALID_HANDLE_VALUE);
    ASSERT_NE(query, INVALID_HANDLE_VALUE);
    Completion::Reset();
    Bytes in(65);
    OVERLAPPED ovl{};
    ASSERT_TRUE(ReadFileEx(reader, in.data(), 65, &ovl, &Completion::Routine));

    ifaceNode->Unplug();
    testbed->Remove(iface.Syspaths());

    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(Completion::error, ERROR_GEN_FAILURE); // read: EIO
    Bytes out(65, 0);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(sync, out.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED); // write: ENODEV
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    EXPECT_FALSE(HidD_GetAttributes(sync, &attributes));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED); // ioctl: ENODEV
    DWORD error = 0;
    EXPECT_EQ(StringOf(HidD_GetProductString, query, &error), std::nullopt);
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED); // its sysfs is gone
    EXPECT_FALSE(HidD_GetAttributes(query, &attributes));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

    // Found by the last scan, gone before the open.
    EXPECT_EQ(Open(iface.Devnode(), kReadWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(iface.Devnode(), 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(reader);
    CloseHandle(sync);
    CloseHandle(query);
}

// The hot-plug events and the new instance numbers they lead to are traced.
TEST_F(HidrawTest, UdevEventsAndNewDevicesAreTraced) {
    int broadcasts = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_DEVICECHANGE && m.WParam == DBT_DEVNODES_CHANGED)
            ++broadcasts;
    });
    TraceCapture trace;
    UsbHidRecord late = NumberedRecord();
    late.port = "5", late.devnum = 6, late.hidInstance = "0006", late.minor = 6;
    late.initialized = "6000";
    const std::string node = "\"" + late.Devnode() + "\"";
    ASSERT_TRUE(testbed->Add(Records(late)));
    ASSERT_TRUE(PumpUntil([&] { return broadcasts >= 1; }));
    EXPECT_NE(InstanceOf(Walk(), late.Devnode()), 0u);
    testbed->Remove(late.Syspaths());
    ASSERT_TRUE(PumpUntil([&] { return broadcasts >= 2; }));
    DeallocateHWnd(window);

    EXPECT_EQ(trace.Matching({"udev: event add", node}).size(), 1u);
    EXPECT_EQ(trace.Matching({"udev: event remove", node}).size(), 1u);
    EXPECT_EQ(trace.Matching({"udev:", node, "is a new device: instance"}).size(), 1u);
}

TEST_F(HidrawTest, PluggingAndPullingBroadcastADeviceChangeToEveryNotificationWindow) {
    int first = 0, second = 0;
    auto counter = [](int& count) {
        return [&count](TMessage& m) {
            if (m.Msg == WM_DEVICECHANGE && m.WParam == DBT_DEVNODES_CHANGED && m.LParam == 0)
                ++count;
        };
    };
    HWND a = AllocateHWnd(counter(first));
    HWND b = AllocateHWnd(counter(second));

    UsbHidRecord late = NumberedRecord();
    late.port = "5", late.devnum = 6, late.hidInstance = "0006", late.minor = 6;
    late.initialized = "6000";
    ASSERT_TRUE(testbed->Add(Records(late)));
    ASSERT_TRUE(PumpUntil([&] { return first >= 1 && second >= 1; }));
    EXPECT_NE(InstanceOf(Walk(), late.Devnode()), 0u);

    const int before = first;
    testbed->Remove(late.Syspaths());
    ASSERT_TRUE(PumpUntil([&] { return first > before; }));
    EXPECT_EQ(InstanceOf(Walk(), late.Devnode()), 0u);
    DeallocateHWnd(a);
    DeallocateHWnd(b);
}

// umockdev keeps passing a descriptor's reads to the fake that answered its
// open, also once the fake is destroyed (as a churn does right after an
// unplug): it must answer as an unplugged node, not from freed memory.
TEST_F(HidrawTest, ANodeStillOpenWhenItsFakeGoesAnswersAsUnplugged) {
    HANDLE h = Open(numbered.Devnode(), kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    numberedNode.reset();
    Bytes buffer(9);
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, buffer.data(), 9, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    const Bytes output{3, 1, 2};
    EXPECT_FALSE(WriteFile(h, output.data(), 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(HidrawTest, ABurstOfPlugEventsMakesOneBroadcast) {
    int broadcasts = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_DEVICECHANGE && m.WParam == DBT_DEVNODES_CHANGED)
            ++broadcasts;
    });
    // Ten devices at once, as a hub that powers up gives them.
    constexpr int kDevices = 10;
    std::string records;
    for (int i = 0; i < kDevices; ++i) {
        UsbHidRecord d = NumberedRecord();
        d.port = std::to_string(10 + i), d.devnum = 20 + i, d.minor = 10 + i;
        d.hidInstance = "00" + std::to_string(20 + i), d.initialized = std::to_string(9000 + i);
        records += Records(d);
    }
    ASSERT_TRUE(testbed->Add(records));
    ASSERT_TRUE(PumpUntil([&] { return broadcasts >= 1; }));
    // Later events of the same burst would have come within the wait.
    QDeadlineTimer settle(4 * ScanRequests::kBurstMax.count());
    PumpUntil([&] { return settle.hasExpired(); });
    EXPECT_EQ(broadcasts, 1);
    EXPECT_EQ(Walk().size(), 3u + kDevices);
    DeallocateHWnd(window);
}

} // namespace
} // namespace kestrine::test
