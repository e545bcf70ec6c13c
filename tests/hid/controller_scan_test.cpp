// The controller's scans on the simulated bus: the first scan, arrivals,
// removals of free and checked-out devices, replugging, notifications during
// a scan, the notification filter, devices that cannot be made, failing
// setup queries and the OnDeviceChange setter.
#include "tests/hid/controller_support.h"
#include "tests/platform/trace_capture.h"

using namespace kestrine::test;

namespace {

using kestrine::test::TraceCapture;

// Each test gets a fresh simulated bus from SetUp, plus the fixture's controller, recorder and
// name maps, and nothing more.
class ScanTest : public ControllerTest {};

TEST_F(ScanTest, FirstScanReportsAChangeWithNoDevicePresent) {
    // The first dispatched notification scans an empty bus, yet still fires OnDeviceChange once,
    // with the controller as its sender.
    Start();
    EXPECT_EQ(rec.Take(), Log({"DeviceChange"}));
    EXPECT_EQ(rec.lastSender, controller.get());
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(controller->NumCheckedInDevices(), 0);

    // The same empty bus scanned again fires nothing: the change event follows only an actual
    // difference in the list.
    Rescan();
    EXPECT_TRUE(rec.Take().empty()) << "nothing changed";
}

TEST_F(ScanTest, DevicesPresentAtStartArriveInSetupOrderThenOneChange) {
    Plug("A");
    Plug("B");
    Plug("C");
    std::vector<std::vector<std::string>> listed;
    std::vector<bool> accessible;
    std::vector<std::int32_t> checkedInDuringArrival;
    // Runs inside each Arrival after its entry is logged, taking a snapshot of the list, the
    // device's accessibility and the check-in count at that moment.
    rec.onArrival = [&](THidDevice* device) {
        listed.push_back(ListNames());
        accessible.push_back(device->IsAccessible());
        checkedInDuringArrival.push_back(controller->NumCheckedInDevices());
        EXPECT_FALSE(device->ProductName().empty()) << "readable during its arrival";
    };
    Start();

    EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "Arrival(B)", "Arrival(C)", "DeviceChange"}));
    // Each arriving device, and those before it, already in the list.
    EXPECT_EQ(listed, (std::vector<std::vector<std::string>>{{"A"}, {"A", "B"}, {"A", "B", "C"}}));
    EXPECT_EQ(accessible, (std::vector<bool>{true, true, true}));
    // The counters are brought up to date only after the arrivals.
    EXPECT_EQ(checkedInDuringArrival, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
    // Once the scan is done, each listed device is closed again and belongs to this controller.
    for (THidDevice* device : List()) {
        EXPECT_FALSE(device->IsAccessible()) << "accessible only inside the event";
        EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(THidTestPeer::Controller(*device), controller.get());
    }

    Rescan();
    EXPECT_TRUE(rec.Take().empty()) << "an unchanged rescan fires nothing";
    EXPECT_EQ(ListNames(), Log({"A", "B", "C"})) << "the known objects are kept";
}

TEST_F(ScanTest, UnpluggingAFreeDeviceUnplugsRemovesAndForgetsIt) {
    Plug("A");
    Plug("B");
    Start();
    // Discards the first scan's arrivals and change, so later checks see only the unplug's events.
    rec.Take();
    bool pluggedAtRemoval = true;
    // Records whether the device still counted as plugged in while its OnRemoval ran.
    rec.onRemoval = [&](THidDevice* device) { pluggedAtRemoval = device->IsPluggedIn(); };

    Unplug("B");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(B)", "Removal(B)", "DeviceChange"}));
    EXPECT_FALSE(pluggedAtRemoval);
    EXPECT_EQ(ListNames(), Log({"A"}));
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);

    // The walk reaches only the free device A, at index 0, and returns the count 1.
    EXPECT_EQ(controller->Enumerate(), 1);
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,0)"}));
    EXPECT_TRUE(Balanced());
    Rescan();
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(ScanTest, ACheckedOutDeviceThatVanishesIsReportedAtEveryScanUntilCheckedIn) {
    Plug("A");
    Plug("B");
    Start();
    rec.Take();
    THidDevice* held = nullptr;
    // Index 1 is B, the second device plugged, which stays held through its unplug.
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    EXPECT_TRUE(Balanced());

    Unplug("B");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(B)", "Removal(B)", "DeviceChange"}));
    EXPECT_EQ(ListNames(), Log({"A", "B"})) << "stays listed while held";
    EXPECT_FALSE(held->IsPluggedIn());
    EXPECT_TRUE(held->IsCheckedOut());
    // Worked sum: 1 unplugged, 0 checked out, 1 checked in gives 2, which is the list's length, as
    // Balanced requires.
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);

    // Each later scan reports the held, vanished B again through OnRemoval; the Unplug event came
    // only from the first scan.
    for (int scan = 0; scan < 2; ++scan) {
        Rescan();
        EXPECT_EQ(rec.Take(), Log({"Removal(B)", "DeviceChange"})) << "OnUnplug fired once only";
    }
    EXPECT_EQ(controller->Enumerate(), 1) << "an unplugged device is not handed out";
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,0)"}));
    EXPECT_TRUE(Balanced());

    // Checking in an unplugged device takes it off the list and nulls the holder's pointer.
    controller->CheckIn(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(ListNames(), Log({"A"}));
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
    EXPECT_TRUE(Balanced());
    Rescan();
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(ScanTest, ADeviceReplugedWhileItsOldObjectIsHeldArrivesBesideIt) {
    Plug("A");
    Start();
    rec.Take();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOut(held));
    EXPECT_TRUE(Balanced());
    Unplug("A");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(A)", "Removal(A)", "DeviceChange"}));

    // A's model under a new name: the bus gives it a new id, so Name tells the two objects apart
    // even though their product strings match.
    Plug("A again", NamedDevice("A"));
    Pump();
    // The scan reports the held old object's removal again before the new object's arrival.
    EXPECT_EQ(rec.Take(), Log({"Removal(A)", "Arrival(A again)", "DeviceChange"}));
    EXPECT_EQ(ListNames(), Log({"A", "A again"}));
    EXPECT_EQ(List()[0], held);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);

    THidDevice* fresh = nullptr;
    // Vendor 0x1234 and product 1 are NamedDevice's defaults, so both objects match the IDs.
    EXPECT_TRUE(controller->CheckOutByID(fresh, 0x1234, 1));
    EXPECT_EQ(fresh, Find("A again")) << "the old object is not free";
    EXPECT_TRUE(Balanced());
    // Checking in the old object drops it from the list and leaves only the new one.
    controller->CheckIn(held);
    EXPECT_EQ(ListNames(), Log({"A again"}));
    EXPECT_TRUE(Balanced());
}

// A handler that broadcasts and runs the waiting messages sees no second scan
// start, and the dropped notification is not queued for later.
TEST_F(ScanTest, ANotificationArrivingDuringAScanIsDropped) {
    Plug("A");
    Plug("B");
    bool inScan = false;
    // Acts only during A's arrival, so the nested notification meets a scan that is still running.
    rec.onArrival = [&](THidDevice* device) {
        if (Name(device) != "A")
            return;
        Plug("C"); // broadcasts
        kplat::BroadcastDeviceChange();
        kplat::ProcessMessages();
        // Read inside the handler to show that the nested dispatch happened while the scan flag
        // was set.
        inScan = THidControllerTestPeer::InDeviceChange(*controller);
    };
    Start();
    EXPECT_TRUE(inScan);
    EXPECT_FALSE(THidControllerTestPeer::InDeviceChange(*controller));
    // The scan had collected A and B before C came; the notifications for C
    // were dropped.
    EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "Arrival(B)", "DeviceChange"}));
    Pump();
    EXPECT_TRUE(rec.Take().empty()) << "no scan was queued for later";
    // C is picked up only by an explicit broadcast after the scan has ended.
    Rescan();
    EXPECT_EQ(rec.Take(), Log({"Arrival(C)", "DeviceChange"}));
}

TEST_F(ScanTest, OnlyDeviceNodeChangeNotificationsStartAScan) {
    Start();
    rec.Take();
    struct Case {
        UINT msg;
        WPARAM wParam;
        bool scans;
    };
    // lParam -1 presets the change flag, so a scan always shows.
    const Case cases[] = {
        {WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, true},
        {WM_DEVICECHANGE, 0x8000, false}, // a device arrival with its own data
        {WM_DEVICECHANGE, 0x8004, false},
        {WM_USER, DBT_DEVNODES_CHANGED, false},
    };
    // The hidden window is reached through the peer, because the controller does not expose it.
    const HWND window = THidControllerTestPeer::Window(*controller);
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "msg " << c.msg << " wParam " << c.wParam);
        // Each message is posted to the window and then run by Pump; the log shows whether a scan
        // ran.
        ASSERT_TRUE(PostMessageW(window, c.msg, c.wParam, -1));
        Pump();
        EXPECT_EQ(rec.Take(), c.scans ? Log({"DeviceChange"}) : Log{});
        // Scanning or not, the message goes on to the default procedure,
        // whose answer becomes the message's result.
        const LRESULT result = THidControllerTestPeer::Dispatch(*controller, c.msg, c.wParam, -1);
        // The pipe's result is compared with what the default procedure gives for the same
        // message.
        EXPECT_EQ(result, DefWindowProcW(window, c.msg, c.wParam, -1));
        // A result other than kUnanswered proves the pipe wrote an answer.
        EXPECT_NE(result, THidControllerTestPeer::kUnanswered);
        EXPECT_EQ(rec.Take(), c.scans ? Log({"DeviceChange"}) : Log{});
        EXPECT_TRUE(Balanced());
    }
    // Every message carried -1, and the lParam the controller keeps reads -1 afterwards.
    EXPECT_EQ(THidControllerTestPeer::LParam(*controller), -1);
}

// No event tells a user why a present device is missing: the trace does,
// naming the device and the reason, at every scan that skips it.
TEST_F(ScanTest, DevicesThatCannotBeOpenedOrIdentifiedYieldNothingButATrace) {
    // One device in each of the three access modes, plugged around the ordinary A.
    SimDeviceModel unopenable = NamedDevice("U");
    unopenable.Access = SimAccess::Unopenable;
    SimDeviceModel unidentifiable = NamedDevice("I");
    unidentifiable.Access = SimAccess::Unidentifiable;
    SimDeviceModel queryOnly = NamedDevice("Q");
    queryOnly.Access = SimAccess::QueryOnly;
    Plug("U", unopenable);
    Plug("A");
    Plug("I", unidentifiable);
    Plug("Q", queryOnly);
    // Each device path is quoted the way the trace writes it, through TraceText.
    std::map<std::string, std::string> paths;
    for (const char* name : {"U", "I", "Q"})
        paths[name] = "\"" + kplat::TraceText(bus->DevicePath(ids[name])) + "\"";
    // The capture starts before Start, so the lines from both scans are counted.
    TraceCapture trace;
    Start();
    EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "Arrival(Q)", "DeviceChange"}));
    EXPECT_EQ(ListNames(), Log({"A", "Q"}));
    // Q is listed even though it was opened for queries only.
    EXPECT_FALSE(Find("Q")->HasReadWriteAccess());
    Rescan();
    EXPECT_TRUE(rec.Take().empty()) << "tried again, and again nothing";
    // The skipped devices leave no handle open after either scan.
    EXPECT_EQ(bus->OpenHandleCount(ids["U"]) + bus->OpenHandleCount(ids["I"]), 0);

    // Two matches: one from Start's scan and one from the Rescan.
    EXPECT_EQ(trace.Matching({"hid: scan skips", paths["U"], "Device cannot be opened"}).size(),
              2u);
    EXPECT_EQ(trace.Matching({"hid: scan skips", paths["I"], "Device cannot be identified"}).size(),
              2u);
    EXPECT_EQ(trace.Matching({"hid: scan:", paths["Q"], "arrived"}).size(), 1u);
    EXPECT_EQ(trace.Matching({"hid:", paths["Q"], "opened for queries only"}).size(), 2u)
        << "each scan opens it afresh";
    Unplug("Q");
    Pump();
    // The device's disappearance is traced once, at the scan that follows its unplug.
    EXPECT_EQ(trace.Matching({"hid: scan:", paths["Q"], "vanished"}).size(), 1u);
}

// Replaces the detail query so that it fails in one of three ways for one
// device; the other devices are still collected and the walk ends.
enum class DetailFailure { NoRequiredSize, OtherError, DetailQueryFails };
// The shim's lambda captures nothing, so it reads the failing instance and the failure mode from
// these globals.
DWORD gFailingInstance = 0;
DetailFailure gFailure = DetailFailure::NoRequiredSize;

TEST_F(ScanTest, AnInterfaceWhoseDetailCannotBeHadIsPassedOver) {
    // Each round rebuilds everything: it drops the controller, empties the bus, and plugs A, B and
    // C afresh.
    for (DetailFailure failure : {DetailFailure::NoRequiredSize, DetailFailure::OtherError,
                                  DetailFailure::DetailQueryFails}) {
        SCOPED_TRACE(static_cast<int>(failure));
        rec.Take();
        names.clear();
        controller.reset();
        for (SimDeviceId id : bus->PluggedDevices())
            bus->Unplug(id);
        Plug("A");
        // B's bus id is what the shim compares with the member's DevInst.
        gFailingInstance = Plug("B");
        Plug("C");
        gFailure = failure;
        // Create does not pump, so the shim is in place before the first scan runs at Pump.
        Create();
        using Shim = ShimOf<&SetupDiGetDeviceInterfaceDetailW>;
        Shim shim([](HDEVINFO set, PSP_DEVICE_INTERFACE_DATA iface,
                     PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                     PSP_DEVINFO_DATA devData) -> BOOL {
            // The real query runs first, so members other than B get untouched results.
            const BOOL ok = Shim::original(set, iface, detail, size, required, devData);
            if (!devData || devData->DevInst != gFailingInstance)
                return ok;
            // B's size query, which has no detail buffer, claims a required size of 0.
            if (!detail && gFailure == DetailFailure::NoRequiredSize && required)
                *required = 0;
            // B's size query leaves ERROR_GEN_FAILURE as the last error.
            if (!detail && gFailure == DetailFailure::OtherError)
                SetLastError(ERROR_GEN_FAILURE);
            // Only B's second query, the one with a buffer, fails outright.
            if (detail && gFailure == DetailFailure::DetailQueryFails) {
                SetLastError(ERROR_INVALID_USER_BUFFER);
                return FALSE;
            }
            return ok;
        });
        Pump();
        EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "Arrival(C)", "DeviceChange"}));
        // Worked count: A and C are each asked twice, giving 4. B stops after its size query in
        // the first two modes, for 5, and fails on its second query in the third mode, for 6.
        const int queries = failure == DetailFailure::DetailQueryFails ? 6 : 5;
        EXPECT_EQ(Shim::calls, queries) << "each member asked at most twice";
    }
}

TEST_F(ScanTest, WithoutTheDeviceInformationSetEveryKnownDeviceVanishes) {
    Plug("A");
    Plug("B");
    Start();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 0));
    EXPECT_TRUE(Balanced());
    rec.Take();
    {
        // The shim lives only inside this block, so the next Rescan uses the real
        // device-information set again.
        ShimOf<&SetupDiGetClassDevsW> shim(
            [](const GUID*, PCWSTR, HWND, DWORD) -> HDEVINFO { return INVALID_HANDLE_VALUE; });
        Rescan();
    }
    // Both known devices are reported gone, B before A, each with Unplug and then Removal.
    EXPECT_EQ(rec.Take(),
              Log({"Unplug(B)", "Removal(B)", "Unplug(A)", "Removal(A)", "DeviceChange"}));
    EXPECT_EQ(ListNames(), Log({"A"})) << "the held one stays";
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    EXPECT_EQ(controller->NumCheckedInDevices(), 0);
    // With the set back both interfaces are found again and arrive as new
    // objects, A's beside its old, unplugged one that is still held.
    Rescan();
    EXPECT_EQ(rec.Take(), Log({"Removal(A)", "Arrival(A)", "Arrival(B)", "DeviceChange"}));
    // The list now holds the old, held A, then the new A, then B.
    EXPECT_EQ(ListNames(), Log({"A", "A", "B"}));
    EXPECT_NE(List()[1], held);
    EXPECT_EQ(controller->NumCheckedInDevices(), 2);
}

TEST_F(ScanTest, AssigningADifferentDeviceChangeHandlerScansAtOnce) {
    Plug("A");
    // Made without BeginLoading, so the setter below is not held back by a load.
    controller = std::make_unique<THidDeviceController>();
    controller->SetOnArrival(MakeMethod(&rec, &ControllerRecorder::Arrival));
    controller->SetOnRemoval(MakeMethod(&rec, &ControllerRecorder::Removal));

    // Assigning the first handler scans at once and finds A.
    controller->SetOnDeviceChange(MakeMethod(&rec, &ControllerRecorder::DeviceChange));
    // No notification ran yet: the change flag starts clear, the arrival
    // sets it.
    EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "DeviceChange"}));
    EXPECT_TRUE(Balanced());

    // Same code, another object: nothing, not even a scan.
    ControllerRecorder other([this](THidDevice* d) { return Name(d); });
    Unplug("A");
    // Same method, another object: the setter treats this as no change, so no scan runs and rec's
    // handler stays stored.
    controller->SetOnDeviceChange(MakeMethod(&other, &ControllerRecorder::DeviceChange));
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_TRUE(other.Take().empty());
    EXPECT_EQ(ListNames(), Log({"A"}));
    EXPECT_TRUE(Balanced());
    EXPECT_TRUE(controller->OnDeviceChange() ==
                TNotifyEvent(MakeMethod(&rec, &ControllerRecorder::DeviceChange)));

    // A different method scans at once. A has left the bus, so it is removed; there is no Unplug
    // entry because OnDeviceUnplug was never assigned here.
    controller->SetOnDeviceChange(MakeMethod(&rec, &ControllerRecorder::OtherDeviceChange));
    EXPECT_EQ(rec.Take(), Log({"Removal(A)", "OtherDeviceChange"}));
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(Balanced());

    controller->SetOnDeviceChange({});
    EXPECT_TRUE(rec.Take().empty()) << "cleared: the scan fires no handler";
    EXPECT_TRUE(Balanced());
    controller.reset();
}

TEST_F(ScanTest, NothingIsScannedWhileTheControllerLoads) {
    Plug("A");
    controller = std::make_unique<THidDeviceController>();
    // Loading begins before Bind, so the OnDeviceChange setter inside Bind does not scan.
    controller->BeginLoading();
    EXPECT_TRUE(controller->ComponentState().Contains(csLoading));
    rec.Bind(*controller);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_TRUE(List().empty());
    controller->Loaded();
    EXPECT_FALSE(controller->ComponentState().Contains(csLoading));
    EXPECT_TRUE(List().empty()) << "ending the load scans nothing by itself";
    EXPECT_TRUE(Balanced());

    // The broadcast from plugging A is still queued, and Pump runs the first scan.
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "DeviceChange"}));
}

} // namespace
