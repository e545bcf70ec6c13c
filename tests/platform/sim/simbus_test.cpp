// Plugging and unplugging on the simulated bus: device-change broadcasts,
// instance numbers, paths, the device source and its registry properties,
// access modes, and devices that vanish between enumeration and open.
#include "platform/messages.h"
#include "platform/substitute/hidguids.h"
#include "platform/substitute/setupapi.h"
#include "tests/platform/sim/sim_fixture.h"
#include "tests/platform/substitute/setup_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

using kestrine::test::kReadWrite;
using kplat::sim::Kestrine256Interface;
using kplat::sim::SimAccess;
using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceModel;
namespace s = kplat::substitute;

namespace {

// Calls the substitute setup functions directly, so the walks in this file need no binding.
const kestrine::test::SetupCalls kCalls{&s::SetupDiGetClassDevsW, &s::SetupDiEnumDeviceInterfaces,
                                        &s::SetupDiGetDeviceInterfaceDetailW,
                                        &s::SetupDiDestroyDeviceInfoList};

// A three-button mouse: generic desktop page, report ID 1.
const std::vector<BYTE> kMouseDescriptor{
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05,
    0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01,
    0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09,
    0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

// Decodes little-endian UTF-16 from byte pairs; a zero unit ends a string and an empty string ends
// the list. The bytes 48 00 49 00 00 00 00 00 give {"HI"}. A last string without a zero is
// dropped, and an odd final byte is ignored.
std::vector<WideString> Strings(const kplat::RegistryProperty& property) {
    std::vector<WideString> out;
    WideString current;
    for (std::size_t i = 0; i + 1 < property.Data.size(); i += 2) {
        const auto unit = static_cast<WCHAR>(property.Data[i] | (property.Data[i + 1] << 8));
        if (unit != 0) {
            current.push_back(unit);
            continue;
        }
        if (current.empty())
            break;
        out.push_back(current);
        current.clear();
    }
    return out;
}

// The properties of a listed interface, read as the setup substitute reads
// them: one code at a time.
class Table {
public:
    // Shares the property set, so a Table built from a temporary interface entry stays valid.
    explicit Table(const kplat::DeviceInterface& iface) : FProperties(iface.Properties) {}
    const kplat::RegistryProperty& at(DWORD code) const {
        // A missing property set or code throws, as std::map::at does.
        const kplat::RegistryProperty* found = FProperties ? FProperties->Find(code) : nullptr;
        if (!found)
            throw std::out_of_range("no property " + std::to_string(code));
        return *found;
    }
    // Gives 0 or 1, like std::map::count.
    std::size_t count(DWORD code) const { return FProperties && FProperties->Find(code) ? 1 : 0; }
    std::size_t size() const {
        std::size_t n = 0;
        // Only codes 0 to 0x3F are counted. A property with a higher code is not included in
        // size().
        for (DWORD code = 0; code < 0x40; ++code)
            n += count(code);
        return n;
    }

private:
    std::shared_ptr<const kplat::RegistryProperties> FProperties;
};

class SimBusPlugTest : public kestrine::test::SimBusTest {};

TEST_F(SimBusPlugTest, EveryChangeBroadcastsTheDeviceChange) {
    std::vector<kplat::TMessage> received;
    HWND window = kplat::AllocateHWnd([&](kplat::TMessage& m) { received.push_back(m); });
    kplat::ProcessMessages();
    // Drops anything queued before the plug, so exactly the broadcasts below are counted.
    received.clear();

    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    kplat::ProcessMessages();
    // One plug gives exactly one broadcast: WM_DEVICECHANGE with DBT_DEVNODES_CHANGED.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Msg, WM_DEVICECHANGE);
    EXPECT_EQ(received[0].WParam, DBT_DEVNODES_CHANGED);

    ASSERT_TRUE(bus->Unplug(id));
    kplat::ProcessMessages();
    EXPECT_EQ(received.size(), 2u);

    // Nothing changed: nothing broadcast.
    EXPECT_FALSE(bus->Unplug(id));
    // An id that was never handed out is also refused.
    EXPECT_FALSE(bus->Unplug(id + 1000));
    kplat::ProcessMessages();
    EXPECT_EQ(received.size(), 2u);
    kplat::DeallocateHWnd(window);
}

TEST_F(SimBusPlugTest, InstanceNumbersAreNewAtEveryPlugAndNeverReused) {
    const SimDeviceId first = bus->Plug(Kestrine256Interface());
    const SimDeviceId second = bus->Plug(Kestrine256Interface());
    ASSERT_TRUE(bus->Unplug(first));
    const SimDeviceId again = bus->Plug(Kestrine256Interface());
    EXPECT_NE(first, second);
    EXPECT_NE(again, first);
    EXPECT_NE(again, second);
    // The listing excludes the unplugged device and keeps plug order.
    EXPECT_EQ(bus->PluggedDevices(), (std::vector<SimDeviceId>{second, again}));
    EXPECT_NE(bus->DevicePath(first), bus->DevicePath(again));
    EXPECT_TRUE(bus->IsPlugged(again));
    EXPECT_FALSE(bus->IsPlugged(first));
    // An unknown id has an empty path.
    EXPECT_TRUE(bus->DevicePath(first + 100000).empty());

    // Not even a new bus hands an old number out again.
    kplat::sim::ReleaseSimulatedBus();
    bus = &kplat::sim::UseSimulatedBus();
    const SimDeviceId later = bus->Plug(Kestrine256Interface());
    // The numbering carries over across buses, so the new device's number is larger than any
    // number handed out before.
    EXPECT_GT(later, again);
}

TEST_F(SimBusPlugTest, SourceListsPluggedDevicesWithTheirProperties) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    SimDeviceModel mouse;
    mouse.VendorID = 0x046D;
    mouse.ProductID = 0xC077;
    mouse.VersionNumber = 0x7200;
    mouse.ReportDescriptor = kMouseDescriptor;
    const SimDeviceId mouseId = bus->Plug(mouse);

    const auto interfaces = bus->Source()->PresentInterfaces();
    ASSERT_EQ(interfaces.size(), 2u);
    // Interfaces come in plug order, each carrying the instance number Plug returned.
    EXPECT_EQ(interfaces[0].InstanceNumber, id);
    EXPECT_EQ(interfaces[0].Path, bus->DevicePath(id));
    EXPECT_EQ(interfaces[1].InstanceNumber, mouseId);

    const Table p(interfaces[0]);
    EXPECT_EQ(Strings(p.at(SPDRP_CLASS)), std::vector<WideString>{u"HIDClass"});
    EXPECT_EQ(Strings(p.at(SPDRP_CLASSGUID)),
              std::vector<WideString>{u"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"});
    // The first hardware ID is built from vendor ID, product ID and version. For the mouse below,
    // 0x046D, 0xC077 and 0x7200 give VID_046D&PID_C077&REV_7200.
    EXPECT_EQ(
        Strings(p.at(SPDRP_HARDWAREID)),
        (std::vector<WideString>{u"HID\\VID_1234&PID_0001&REV_0100", u"HID\\VID_1234&PID_0001",
                                 u"HID\\VID_1234&UP:FF00_U:0001"}));
    EXPECT_EQ(Strings(p.at(SPDRP_COMPATIBLEIDS)),
              (std::vector<WideString>{u"HID_DEVICE_UP:FF00_U:0001", u"HID_DEVICE_UP:FF00",
                                       u"HID_DEVICE"}));
    EXPECT_EQ(p.at(SPDRP_CAPABILITIES).Type, REG_DWORD);
    EXPECT_EQ(p.at(SPDRP_BUSTYPEGUID).Type, REG_BINARY);
    // The bus type is stored as the raw bytes of a GUID.
    EXPECT_EQ(p.at(SPDRP_BUSTYPEGUID).Data.size(), sizeof(GUID));
    EXPECT_EQ(Strings(p.at(SPDRP_ENUMERATOR_NAME)), std::vector<WideString>{u"HID"});
    // Driver keys differ between devices.
    EXPECT_NE(Strings(p.at(SPDRP_DRIVER)), Strings(Table(interfaces[1]).at(SPDRP_DRIVER)));
    for (DWORD absent :
         {SPDRP_SERVICE, SPDRP_FRIENDLYNAME, SPDRP_LOCATION_INFORMATION, SPDRP_UI_NUMBER,
          SPDRP_UPPERFILTERS, SPDRP_LOWERFILTERS, SPDRP_SECURITY_SDS, SPDRP_DEVTYPE,
          SPDRP_EXCLUSIVE, SPDRP_ADDRESS, SPDRP_UI_NUMBER_FORMAT})
        EXPECT_EQ(p.count(absent), 0u) << absent;
    // The properties present among codes 0 to 0x3F.
    EXPECT_EQ(p.size(), 15u);

    EXPECT_EQ(Strings(Table(interfaces[1]).at(SPDRP_HARDWAREID))[0],
              u"HID\\VID_046D&PID_C077&REV_7200");
    // The mouse's first compatible ID differs from the interface's because its report descriptor
    // differs.
    EXPECT_EQ(Strings(Table(interfaces[1]).at(SPDRP_COMPATIBLEIDS))[0],
              u"HID_DEVICE_UP:0001_U:0002");

    ASSERT_TRUE(bus->Unplug(id));
    // An unplugged device disappears from the listing.
    ASSERT_EQ(bus->Source()->PresentInterfaces().size(), 1u);
}

TEST_F(SimBusPlugTest, PropertiesCanBeReplacedOmittedOrLeftOut) {
    SimDeviceModel model = Kestrine256Interface();
    model.Properties[SPDRP_FRIENDLYNAME] = kplat::TextProperty(u"Interface de test");
    model.Properties[SPDRP_CLASS] = kplat::TextProperty(u"Autre");
    // Entries in Properties replace defaults or add new ones, and OmittedProperties removes a
    // default.
    model.OmittedProperties = {SPDRP_HARDWAREID};
    bus->Plug(model);
    SimDeviceModel bare = Kestrine256Interface();
    // With defaults off and nothing set, the interface lists no properties at all.
    bare.DefaultProperties = false;
    bus->Plug(bare);

    const auto interfaces = bus->Source()->PresentInterfaces();
    const Table p(interfaces[0]);
    EXPECT_EQ(Strings(p.at(SPDRP_FRIENDLYNAME)), std::vector<WideString>{u"Interface de test"});
    EXPECT_EQ(Strings(p.at(SPDRP_CLASS)), std::vector<WideString>{u"Autre"});
    EXPECT_EQ(p.count(SPDRP_HARDWAREID), 0u);
    EXPECT_EQ(Table(interfaces[1]).size(), 0u);
}

TEST_F(SimBusPlugTest, UnopenableDeviceRefusesEveryAccess) {
    SimDeviceModel model = Kestrine256Interface();
    model.Access = SimAccess::Unopenable;
    const SimDeviceId id = bus->Plug(model);
    // Every access mode is refused, query-only (0) included. SetLastError beforehand ensures the
    // error checked comes from the open.
    for (DWORD access : {kReadWrite, DWORD{GENERIC_READ}, DWORD{0}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Open(id, access), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Refused opens leave no handle counted.
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
}

TEST_F(SimBusPlugTest, DeviceThatVanishesAfterEnumerationCannotBeOpened) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    const SimDeviceId stays = bus->Plug(Kestrine256Interface());
    std::vector<DWORD> openErrors;
    kestrine::test::WalkLikeAScan(
        kCalls, kplat::kHidInterfaceGuid,
        [&](HDEVINFO, SP_DEVINFO_DATA& devInfo, const WideString& path) {
            // Unplugs the first device only after the walk has listed it. Its open then fails with
            // ERROR_FILE_NOT_FOUND, while the second device still opens.
            if (devInfo.DevInst == id)
                bus->Unplug(id);
            HANDLE h = OpenPath(path, kReadWrite);
            if (h == INVALID_HANDLE_VALUE)
                h = OpenPath(path, 0);
            openErrors.push_back(h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        });
    EXPECT_EQ(openErrors, (std::vector<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_SUCCESS}));
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
    // Every successful open was closed, so no handle remains on either device.
    EXPECT_EQ(bus->OpenHandleCount(stays), 0);

    // A path of the bus's form that names no device at all.
    EXPECT_EQ(OpenPath(u"\\\\?\\hid#vid_1234&pid_0001#ksim&0&7fffffff#{x}", kReadWrite),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SimBusPlugTest, UnpluggedDevicesAreForgottenOnceReleased) {
    // Counts the devices kept before this test adds any, so the checks below hold whatever earlier
    // plugs left.
    const std::size_t before = bus->KeptDeviceCount();
    // Still open after its unplug: kept, and still answers for itself.
    const SimDeviceId held = bus->Plug(Kestrine256Interface());
    HANDLE h = Open(held, kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(bus->Unplug(held));

    std::vector<BYTE> report(65, 0);
    SimDeviceId last = 0;
    // 200 plug, write, close and unplug cycles. A closed, unplugged device is dropped at the next
    // plug, so the kept count does not grow with the cycles.
    for (int cycle = 0; cycle < 200; ++cycle) {
        last = bus->Plug(Kestrine256Interface());
        HANDLE other = Open(last, kReadWrite);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        report[1] = static_cast<BYTE>(cycle);
        ASSERT_TRUE(WriteFile(other, report.data(), 65, &n, nullptr));
        EXPECT_TRUE(CloseHandle(other));
        ASSERT_TRUE(bus->Unplug(last));
    }
    // The held one, and the last one until the next plug.
    EXPECT_EQ(bus->KeptDeviceCount(), before + 2);
    EXPECT_EQ(bus->OpenHandleCount(held), 1);
    // The last device's one written report can still be read until the next plug.
    EXPECT_EQ(bus->OutputReports(last).size(), 1u) << "kept until the next plug";

    EXPECT_TRUE(CloseHandle(h));
    const SimDeviceId next = bus->Plug(Kestrine256Interface());
    // After the close, the next plug drops both the held device and the last cycled one, leaving
    // only the new device: before + 1.
    EXPECT_EQ(bus->KeptDeviceCount(), before + 1);
    EXPECT_TRUE(bus->DevicePath(held).empty());
    EXPECT_TRUE(bus->OutputReports(last).empty());
    HANDLE fresh = Open(next, kReadWrite);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(SimBusPlugTest, FilesOutliveTheBusSoundly) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE h = Open(id, kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    kplat::sim::ReleaseSimulatedBus();

    std::vector<BYTE> report(65, 0);
    DWORD n = 0;
    // A handle that outlives its bus fails reads with ERROR_GEN_FAILURE and writes with
    // ERROR_DEVICE_NOT_CONNECTED, but can still be closed.
    EXPECT_FALSE(ReadFile(h, report.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_FALSE(WriteFile(h, report.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(h));
    // A new bus, so that the fixture's TearDown has one to release.
    bus = &kplat::sim::UseSimulatedBus();
}

} // namespace
