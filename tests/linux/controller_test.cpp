// The HID device controller over the Linux services on a umockdev testbed:
// the first scan, data through the read thread, hot-plug arrivals, and an
// unplug under a running read thread.
#include "hid/HidControllerClass.h"
#include "platform/linux/linuxservices.h"
#include "platform/linux/scanrequests.h"
#include "platform/recheck.h"
#include "tests/linux/linux_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

namespace kestrine::test {
using namespace kplat;
using namespace std::chrono_literals;
namespace {

struct Seen {
    THidDevice* device;
    HIDD_ATTRIBUTES attributes;
    WideString vendor;
    WideString product;
};

class Recorder {
public:
    void Arrival(THidDevice* HidDev) {
        // Inside the event the device is accessible: its strings can be read.
        arrivals.push_back(
            Seen{HidDev, HidDev->Attributes(), HidDev->VendorName(), HidDev->ProductName()});
    }
    void Removal(THidDevice* HidDev) { removals.push_back(HidDev); }
    void Change(TObject*) { ++changes; }
    void Unplug(THidDevice* HidDev) { unplugs.push_back(HidDev); }
    void Data(THidDevice*, BYTE ReportID, const void* Data, WORD Size) {
        const auto* bytes = static_cast<const BYTE*>(Data);
        data.push_back({ReportID, Bytes(bytes, bytes + Size)});
    }
    void DataError(THidDevice*, DWORD Error) { errors.push_back(Error); }

    const Seen* Find(USHORT vid) const {
        for (const auto& s : arrivals)
            if (s.attributes.VendorID == vid)
                return &s;
        return nullptr;
    }

    std::vector<Seen> arrivals;
    std::vector<THidDevice*> removals;
    std::vector<THidDevice*> unplugs;
    std::vector<std::pair<BYTE, Bytes>> data;
    std::vector<DWORD> errors;
    int changes = 0;
};

class ControllerTest : public LinuxServicesTest {
protected:
    ControllerTest() { bindServices = false; }

    void TearDown() override {
        controller.reset();
        LinuxServicesTest::TearDown();
    }

    // A controller with every event recorded, after its first scan.
    void StartController() {
        controller = std::make_unique<THidDeviceController>();
        controller->SetOnArrival(MakeMethod(&recorder, &Recorder::Arrival));
        controller->SetOnRemoval(MakeMethod(&recorder, &Recorder::Removal));
        controller->SetOnDeviceUnplug(MakeMethod(&recorder, &Recorder::Unplug));
        controller->SetOnDeviceChange(MakeMethod(&recorder, &Recorder::Change));
        ASSERT_TRUE(PumpUntil([&] { return recorder.changes >= 1; }));
    }

    Recorder recorder;
    std::unique_ptr<THidDeviceController> controller;
};

TEST_F(ControllerTest, TheFirstScanFindsEveryDeviceWithItsAttributesAndStrings) {
    StartController();
    ASSERT_EQ(recorder.arrivals.size(), 3u);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);

    const Seen* interface = recorder.Find(0x1234);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->attributes.ProductID, 0x0001);
    EXPECT_EQ(interface->attributes.VersionNumber, 0x0102);
    EXPECT_EQ(interface->vendor, u"Kestrine Labs");
    EXPECT_EQ(interface->product, u"Quivane 256 canaux");
    const Seen* numberedDevice = recorder.Find(0xC0DE);
    ASSERT_NE(numberedDevice, nullptr);
    EXPECT_EQ(numberedDevice->attributes.ProductID, 0x8001);
    EXPECT_EQ(numberedDevice->product, u"Capteur numéroté");
    const Seen* bluetooth = recorder.Find(0x05AC);
    ASSERT_NE(bluetooth, nullptr);
    EXPECT_EQ(bluetooth->vendor, u"");
    EXPECT_EQ(bluetooth->product, u"Clavier sans fil");

    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, 0x0001));
    EXPECT_TRUE(held->HasReadWriteAccess());
    EXPECT_EQ(held->Caps().InputReportByteLength, 65);
    EXPECT_EQ(held->Caps().OutputReportByteLength, 65);
    EXPECT_EQ(held->SerialNumber(), u"KQ-000042");
    EXPECT_EQ(held->LanguageStrings().size(), 2u); // 0x0409 and 0x040C, asked of the device
    EXPECT_EQ(held->PnPInfo()->ClassDescr(), u"HIDClass");
    EXPECT_EQ(held->PnPInfo()->DevicePath(), u"/dev/hidraw0");
    controller->CheckIn(held);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
}

TEST_F(ControllerTest, ReportsFlowBothWaysThroughTheHidrawNode) {
    StartController();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, 0x0001));
    held->SetOnData(MakeMethod(&recorder, &Recorder::Data));

    Bytes out(65, 0);
    out[1] = 0x01, out[32] = 0x80;
    DWORD written = 0;
    ASSERT_TRUE(held->WriteFile(out.data(), 65, written));
    EXPECT_EQ(written, 65u);
    EXPECT_EQ(ifaceNode->WaitForWrite(), out);

    Bytes acknowledgement(64, 0);
    acknowledgement[0] = 0x01, acknowledgement[31] = 0x80;
    ifaceNode->QueueInput(acknowledgement);
    ASSERT_TRUE(PumpUntil([&] { return !recorder.data.empty(); }));
    EXPECT_EQ(recorder.data[0].first, 0); // no report IDs
    EXPECT_EQ(recorder.data[0].second, acknowledgement);
    controller->CheckIn(held);
}

TEST_F(ControllerTest, ADevicePluggedInWhileRunningArrivesAndLeavesWhenPulled) {
    StartController();
    int changesBefore = recorder.changes;
    UsbHidRecord late = NumberedRecord();
    late.port = "5", late.devnum = 6, late.hidInstance = "0006", late.minor = 6;
    late.idVendor = "abcd", late.product = "Capteur tardif", late.initialized = "6000";
    ASSERT_TRUE(testbed->Add(Records(late)));
    FakeHidraw lateNode(testbed->Get(), late.Devnode(), FakeOf(late));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Find(0xABCD) != nullptr; }));
    const Seen* const seen = recorder.Find(0xABCD);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(recorder.arrivals.size(), 4u);
    EXPECT_EQ(seen->product, u"Capteur tardif");
    EXPECT_GT(recorder.changes, changesBefore);
    EXPECT_EQ(controller->NumCheckedInDevices(), 4);
    EXPECT_EQ(controller->CountByID(0xABCD, 0x8001), 1);

    // Pulled while checked in: unplugged, removed and gone from the list.
    THidDevice* const arrived = seen->device;
    changesBefore = recorder.changes;
    lateNode.Unplug();
    testbed->Remove(late.Syspaths());
    ASSERT_TRUE(PumpUntil([&] { return !recorder.removals.empty(); }));
    EXPECT_EQ(recorder.unplugs, std::vector<THidDevice*>{arrived});
    EXPECT_EQ(recorder.removals, std::vector<THidDevice*>{arrived});
    EXPECT_GT(recorder.changes, changesBefore);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
    EXPECT_EQ(controller->CountByID(0xABCD, 0x8001), 0);
    EXPECT_EQ(recorder.arrivals.size(), 4u); // the others did not arrive again
}

TEST_F(ControllerTest, ADeviceTheUserMayNotOpenIsListedWithQueryOnlyAccess) {
    NodeAccessDenied denied(*testbed, numbered.Devnode());
    ASSERT_TRUE(denied.Active()) << "could not take the node's access away";
    StartController(); // the scan runs on this thread, which has lost the access
    ASSERT_EQ(recorder.arrivals.size(), 3u);
    const Seen* seen = recorder.Find(0xC0DE);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->attributes.ProductID, 0x8001);
    EXPECT_EQ(seen->product, u"Capteur numéroté");

    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0xC0DE, 0x8001));
    EXPECT_FALSE(held->HasReadWriteAccess());
    EXPECT_EQ(held->Caps().InputReportByteLength, 9); // the descriptor from sysfs
    Bytes output{3, 1, 2};
    DWORD written = 0;
    EXPECT_FALSE(held->WriteFile(output.data(), 3, written));
    EXPECT_TRUE(numberedNode->Written().empty());
    controller->CheckIn(held);

    // The others are unaffected.
    ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, 0x0001));
    EXPECT_TRUE(held->HasReadWriteAccess());
    controller->CheckIn(held);
}

TEST_F(ControllerTest, ADeviceWhoseNameForgesTheInterfaceIdsIsNotTakenForIt) {
    // A device the user may not open is identified from sysfs; its name
    // carries a second HID_ID line naming the interface.
    testbed->SetProperty(numbered.HidSyspath(), "HID_NAME",
                         "Capteur\nHID_ID=0003:00001234:00000001");
    NodeAccessDenied denied(*testbed, numbered.Devnode());
    ASSERT_TRUE(denied.Active()) << "could not take the node's access away";
    StartController();
    ASSERT_EQ(recorder.arrivals.size(), 3u);
    EXPECT_EQ(controller->CountByID(0x1234, 0x0001), 1);
    EXPECT_EQ(controller->CountByID(0xC0DE, 0x8001), 1);

    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, 0x0001));
    EXPECT_EQ(held->PnPInfo()->DevicePath(), u"/dev/hidraw0");
    EXPECT_TRUE(held->HasReadWriteAccess());
    controller->CheckIn(held);
}

TEST_F(ControllerTest, AnUnplugUnderTheReadThreadIsReportedUntilCheckIn) {
    StartController();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, 0x0001));
    THidDevice* const device = held;
    held->SetOnDataError(MakeMethod(&recorder, &Recorder::DataError));
    held->SetOnData(MakeMethod(&recorder, &Recorder::Data));
    ifaceNode->QueueInput(Bytes(64, 0x11));
    ASSERT_TRUE(PumpUntil([&] { return !recorder.data.empty(); })); // the thread reads

    ifaceNode->Unplug();
    testbed->Remove(iface.Syspaths());
    ASSERT_TRUE(PumpUntil([&] {
        return !recorder.errors.empty() && !recorder.unplugs.empty() && !recorder.removals.empty();
    }));
    // The reads that failed with the node's EIO gave no data; once the scan
    // closed the handle, every read the thread tries fails to start.
    EXPECT_EQ(recorder.data.size(), 1u);
    EXPECT_EQ(recorder.unplugs, std::vector<THidDevice*>{device});
    EXPECT_EQ(recorder.removals, std::vector<THidDevice*>{device});
    EXPECT_FALSE(held->IsPluggedIn());
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    EXPECT_EQ(controller->NumCheckedInDevices(), 2);

    controller->CheckIn(held); // stops the thread and releases the device
    EXPECT_EQ(held, nullptr);
    const std::size_t errors = recorder.errors.size();
    ProcessMessages();
    EXPECT_EQ(recorder.errors.size(), errors);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
}

TEST_F(ControllerTest, ANodeFailingAsAnUnpluggedOneIsTakenOutBeforeItsRemoveEvent) {
    StartController();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, 0x0001));
    THidDevice* const device = held;
    held->SetOnDataError(MakeMethod(&recorder, &Recorder::DataError));
    held->SetOnData(MakeMethod(&recorder, &Recorder::Data));
    ifaceNode->QueueInput(Bytes(64, 0x11));
    ASSERT_TRUE(PumpUntil([&] { return !recorder.data.empty(); }));

    // The device stops answering (it crashed, or its remove event is late):
    // every read gives EIO, while sysfs and udev still list the node.
    ifaceNode->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return !recorder.unplugs.empty() && !recorder.removals.empty(); }))
        << recorder.errors.size() << " read errors, and no unplug";
    EXPECT_EQ(recorder.unplugs, std::vector<THidDevice*>{device});
    EXPECT_EQ(recorder.removals, std::vector<THidDevice*>{device});
    EXPECT_FALSE(held->IsPluggedIn());
    controller->CheckIn(held);
    EXPECT_EQ(controller->CountByID(0x1234, 0x0001), 0);

    // Later scans do not bring it back, nor does its remove event.
    controller->DeviceChange();
    testbed->Remove(iface.Syspaths());
    const int changes = recorder.changes;
    QDeadlineTimer settle(300);
    PumpUntil([&] { return settle.hasExpired(); });
    EXPECT_EQ(controller->CountByID(0x1234, 0x0001), 0);
    EXPECT_EQ(recorder.arrivals.size(), 3u);
    EXPECT_EQ(recorder.changes, changes);
    EXPECT_EQ(controller->NumCheckedInDevices(), 2);
}

// A device plugged in while running, whose node is slow to answer.
class LateNodeTest : public ControllerTest {
protected:
    void PlugLate() {
        late.port = "5", late.devnum = 6, late.hidInstance = "0006", late.minor = 6;
        late.idVendor = "abcd", late.product = "Capteur tardif", late.initialized = "6000";
        ASSERT_TRUE(testbed->Add(Records(late)));
        lateNode = std::make_unique<FakeHidraw>(testbed->Get(), late.Devnode(), FakeOf(late));
    }
    // Plugs another device (k from 1) whose node answers only once ready
    // has passed after its plug event.
    void PlugSlow(int k, const std::string& vendor, std::chrono::milliseconds ready) {
        UsbHidRecord slow = NumberedRecord();
        slow.port = std::to_string(5 + k), slow.devnum = 6 + k, slow.minor = 6 + k;
        slow.hidInstance = "00" + std::to_string(10 + k); // hex, as the kernel names it
        slow.idVendor = vendor, slow.product = "Capteur lent";
        slow.initialized = std::to_string(6000 + k);
        const auto plugged = std::chrono::steady_clock::now();
        ASSERT_TRUE(testbed->Add(Records(slow)));
        slowNodes.push_back(
            std::make_unique<FakeHidraw>(testbed->Get(), slow.Devnode(), FakeOf(slow)));
        slowNodes.back()->FailRawInfoUntil(plugged + ready, EIO);
    }
    void TearDown() override {
        controller.reset();
        lateNode.reset(); // before the testbed goes
        slowNodes.clear();
        ControllerTest::TearDown();
    }
    int IdentifyCalls() const { return lateNode->IoctlCalls(_IOC_NR(HIDIOCGRAWINFO)); }

    UsbHidRecord late = NumberedRecord();
    std::unique_ptr<FakeHidraw> lateNode;
    std::vector<std::unique_ptr<FakeHidraw>> slowNodes;
};

TEST_F(LateNodeTest, ADeviceMissedAtItsOwnScanIsFoundByALaterOne) {
    StartController();
    PlugLate();
    lateNode->FailRawInfo(2, EIO); // not ready at its own scan, nor at the first retry
    ASSERT_TRUE(PumpUntil([&] { return recorder.Find(0xABCD) != nullptr; }))
        << IdentifyCalls() << " identification(s) tried";
    EXPECT_EQ(IdentifyCalls(), 3);
    EXPECT_EQ(recorder.Find(0xABCD)->product, u"Capteur tardif");
    EXPECT_EQ(controller->NumCheckedInDevices(), 4);
}

// Devices that take their time to start: their nodes answer only some time
// after their plug event, each found by a later scan.
TEST_F(LateNodeTest, DevicesThatAnswerSecondsAfterTheirPlugAreFound) {
    struct Case {
        const char* vendor;
        USHORT vendorId;
        std::chrono::milliseconds ready;
    };
    const Case cases[] = {{"ab01", 0xAB01, 300ms},
                          {"ab02", 0xAB02, 1500ms},
                          {"ab03", 0xAB03, 2500ms},
                          {"ab04", 0xAB04, 10s}};
    StartController();
    int k = 0;
    for (const Case& c : cases)
        ASSERT_NO_FATAL_FAILURE(PlugSlow(++k, c.vendor, c.ready));
    // The last retry comes about 16 s after the plug; a loaded machine takes
    // longer.
    const bool all = PumpUntil(
        [&] {
            return std::all_of(std::begin(cases), std::end(cases),
                               [&](const Case& c) { return recorder.Find(c.vendorId) != nullptr; });
        },
        kLongWait * 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ready after " << c.ready.count() << " ms");
        const Seen* seen = recorder.Find(c.vendorId);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->product, u"Capteur lent");
    }
    EXPECT_TRUE(all);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3 + static_cast<int>(std::size(cases)));
}

TEST_F(LateNodeTest, ADeviceThatNeverAnswersIsRetriedAFewTimesOnlyThenWhenAsked) {
    StartController();
    PlugLate();
    lateNode->FailRawInfo(1000, EIO);
    const int calls = 1 + hidraw::ScanRequests::kRetries;
    // The retries take about 16 s; a loaded machine may need longer.
    ASSERT_TRUE(PumpUntil([&] { return IdentifyCalls() >= calls; }, kLongWait * 6))
        << IdentifyCalls() << " identification(s) tried";
    // Longer than the last pause between retries: no further try comes.
    QDeadlineTimer after((hidraw::ScanRequests::kLongestRetry + 1s).count());
    PumpUntil([&] { return after.hasExpired(); });
    EXPECT_EQ(IdentifyCalls(), calls);
    EXPECT_EQ(recorder.Find(0xABCD), nullptr);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);

    // Asked to look again (the window's "Forcer énumération USB"), the
    // services try the missed node at once; still silent, it stays missed.
    RecheckMissedDevices();
    EXPECT_EQ(IdentifyCalls(), calls + 1);
    lateNode->FailRawInfo(0, EIO); // it answers from now on
    RecheckMissedDevices();
    EXPECT_EQ(IdentifyCalls(), calls + 2);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Find(0xABCD) != nullptr; }));
    EXPECT_EQ(recorder.Find(0xABCD)->product, u"Capteur tardif");
    EXPECT_EQ(controller->NumCheckedInDevices(), 4);
}

// Without libudev the services are not installed: the controller still
// works, as on a Windows without SetupApi.dll, and finds nothing.
TEST(ControllerWithoutLibudevTest, RunsAndFindsNoDevice) {
    HidTestbed testbed;
    const UsbHidRecord iface = InterfaceRecord();
    ASSERT_TRUE(testbed.Add(RootHubRecord() + Records(iface)));
    FakeHidraw node(testbed.Get(), iface.Devnode(), FakeOf(iface));
    ASSERT_FALSE(hidraw::InstallSystemServicesFrom("libkestrine-no-such-library.so.1"));

    Recorder recorder;
    {
        THidDeviceController controller;
        controller.SetOnArrival(MakeMethod(&recorder, &Recorder::Arrival));
        controller.SetOnDeviceChange(MakeMethod(&recorder, &Recorder::Change));
        QCoreApplication::processEvents();
        ProcessMessages();
        EXPECT_EQ(controller.Enumerate(), 0);
        EXPECT_EQ(controller.NumCheckedInDevices(), 0);
        THidDevice* held = nullptr;
        EXPECT_FALSE(controller.CheckOutByID(held, 0x1234, 0x0001));
        EXPECT_EQ(held, nullptr);
        controller.DeviceChange(); // a forced re-enumeration is harmless too
        ProcessMessages();
        EXPECT_EQ(controller.NumCheckedInDevices(), 0);
    }
    EXPECT_TRUE(recorder.arrivals.empty());
    // And nothing was left installed: the real services still come up.
    ASSERT_TRUE(InstallSystemServices());
    UninstallSystemServices();
}

} // namespace
} // namespace kestrine::test
