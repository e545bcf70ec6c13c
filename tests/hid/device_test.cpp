// THidDevice on the simulated bus: construction, opening and closing,
// identity caches, sleep-time bounds, list lengths, unplugging, direct
// check-out and destruction with its replacement device.
#include "tests/hid/hid_test_support.h"

using namespace kestrine::test;

namespace {

// The fixture adds no members of its own; every test uses the simulated bus, the controller and
// the Plug, AddDevice and AddInterface helpers that SimHidTest provides.
class DeviceTest : public SimHidTest {};

TEST_F(DeviceTest, ConstructionReadsTheAttributesAndLeavesNoHandleOpen) {
    EventRecorder recorder;
    controller->SetOnDeviceData(MakeMethod(&recorder, &EventRecorder::OnData));
    controller->SetOnDeviceUnplug(MakeMethod(&recorder, &EventRecorder::OnUnplug));
    controller->SetOnDeviceDataError(MakeMethod(&recorder, &EventRecorder::OnDataError));
    // The controller's sleep time is set to 250 here, yet the device still reports 100 further
    // down, which shows that construction does not copy this value.
    controller->SetDevThreadSleepTime(250);

    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    // A version number other than the model's own value proves that Attributes() really holds what
    // the system returned and not a default.
    model.VersionNumber = 0x0321;
    const SimDeviceId id = Plug(model);
    THidDevice* device = AddDevice(id);
    ASSERT_TRUE(device);

    EXPECT_EQ(device->Attributes().Size, sizeof(HIDD_ATTRIBUTES));
    EXPECT_EQ(device->Attributes().VendorID, 0x1234);
    EXPECT_EQ(device->Attributes().ProductID, 0x0001);
    EXPECT_EQ(device->Attributes().VersionNumber, 0x0321);
    EXPECT_TRUE(device->HasReadWriteAccess());
    EXPECT_TRUE(device->IsPluggedIn());
    EXPECT_FALSE(device->IsCheckedOut());
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->HidOverlappedRead(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->HidOverlappedWrite(), INVALID_HANDLE_VALUE);
    // The bus's own count confirms that construction closed the handle it opened to read the
    // attributes.
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
    EXPECT_EQ(device->PnPInfo()->DeviceID(), id);
    EXPECT_EQ(THidTestPeer::Controller(*device), controller.get());

    // The controller's data and unplug handlers, not its error handler nor
    // its sleep time.
    EXPECT_TRUE(device->OnData() == controller->OnDeviceData());
    EXPECT_TRUE(device->OnUnplug() == controller->OnDeviceUnplug());
    EXPECT_FALSE(device->OnDataError().Assigned());
    EXPECT_EQ(device->ThreadSleepTime(), 100);
    // No read thread exists until a handler is assigned on a checked-out, read-write device, as
    // the replacement test further down shows.
    EXPECT_FALSE(THidTestPeer::HasThread(*device));

    // Every buffer count, parameter and list length starts at zero; the counts and lengths are
    // only filled in while the device is accessible.
    EXPECT_EQ(device->NumInputBuffers(), 0);
    EXPECT_EQ(device->NumOverlappedBuffers(), 0);
    EXPECT_EQ(device->ReportTypeParam(), 0u);
    EXPECT_EQ(device->UsagePageParam(), 0);
    EXPECT_EQ(device->MaxDataListLength(), 0u);
    EXPECT_EQ(device->Tag(), 0);
}

// Only CreateForController may build a device; the default constructor throws EControllerError
// with this message.
TEST_F(DeviceTest, PlainConstructionIsRefused) {
    try {
        THidDevice device;
        FAIL() << "constructed";
    } catch (const EControllerError& e) {
        EXPECT_STREQ(e.what(), "Direct creation of a THidDevice object is not allowed");
    }
}

// Each case makes construction fail at a different step; in both cases the exception text names
// the step, no handle stays open on the bus and the controller's list stays empty.
TEST_F(DeviceTest, FailedConstructionsSayWhyAndCloseWhatTheyOpened) {
    struct Case {
        SimAccess access;
        const char* message;
    };
    for (const Case& c : {Case{SimAccess::Unopenable, "Device cannot be opened"},
                          Case{SimAccess::Unidentifiable, "Device cannot be identified"}}) {
        SCOPED_TRACE(c.message);
        SimDeviceModel model = kplat::sim::Kestrine256Interface();
        model.Access = c.access;
        const SimDeviceId id = Plug(model);
        std::unique_ptr<THidPnPInfo> info = MakePnPInfo(id);
        ASSERT_TRUE(info);
        try {
            // The delete keeps the device from leaking if construction succeeds by mistake, and
            // ADD_FAILURE lets the loop still check the bus afterwards.
            delete THidDevice::CreateForController(std::move(info), controller.get());
            ADD_FAILURE() << "constructed";
        } catch (const EControllerError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // This is checked after the throw, so any handle the failed constructor opened must have
        // been closed before the exception left it.
        EXPECT_EQ(bus->OpenHandleCount(id), 0);
        EXPECT_TRUE(THidTestPeer::List(*controller).empty());
    }
}

TEST_F(DeviceTest, QueryOnlyDeviceIsMadeAndIdentifiedButGetsNoThread) {
    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    model.Access = SimAccess::QueryOnly;
    // A query-only device can still be built and identified, because reading its attributes needs
    // no read-write access.
    THidDevice* device = AddDevice(Plug(model));
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->HasReadWriteAccess());
    EXPECT_EQ(device->Attributes().VendorID, 0x1234);

    EventRecorder recorder;
    ASSERT_TRUE(device->CheckOut());
    // On a read-write device, assigning OnData after check-out starts a read thread (see the
    // replacement test); this device lacks that access, so HasThread stays false.
    device->SetOnData(MakeMethod(&recorder, &EventRecorder::OnData));
    EXPECT_FALSE(THidTestPeer::HasThread(*device));
    EXPECT_FALSE(device->ProductName().empty());
    EXPECT_EQ(device->Caps().InputReportByteLength, 65);

    // The synchronous handle is query-only: transfers reach the system,
    // which refuses them.
    BYTE report[65] = {};
    DWORD written = 1234;
    // The write fails with the system's ERROR_ACCESS_DENIED while the synchronous handle stays
    // open, so the refusal comes from the system and not from a failed open.
    EXPECT_FALSE(device->WriteFile(report, sizeof report, written));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(device->HasReadWriteAccess());
}

TEST_F(DeviceTest, HandlesOpenOnlyWhileAccessible) {
    // AddInterface gives a device that is neither checked out nor inside an event, so IsAccessible
    // is false and all three opens fail.
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->IsAccessible());
    EXPECT_FALSE(device->OpenFile());
    EXPECT_FALSE(device->OpenFileEx(omhRead));
    EXPECT_FALSE(device->OpenFileEx(omhWrite));

    THidTestPeer::SetEnumerated(*device, true); // inside a controller event
    EXPECT_TRUE(device->IsAccessible());
    EXPECT_TRUE(device->OpenFile());
    EXPECT_EQ(device->NumInputBuffers(), 32); // the driver's count of the new handle
    EXPECT_TRUE(device->OpenFileEx(omhRead));
    EXPECT_EQ(device->NumOverlappedBuffers(), 32);
    EXPECT_TRUE(device->OpenFileEx(omhWrite));
    const HANDLE before = device->HidFileHandle();
    EXPECT_TRUE(device->OpenFile()); // already open: the same handle
    EXPECT_EQ(device->HidFileHandle(), before);
    THidTestPeer::SetEnumerated(*device, false);
    EXPECT_TRUE(device->OpenFile()) << "an open handle answers true whatever the access";

    // Each of the three handles is closed on its own, and each buffer count goes back to zero
    // together with its handle.
    device->CloseFile();
    device->CloseFileEx(omhRead);
    device->CloseFileEx(omhWrite);
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->HidOverlappedRead(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->HidOverlappedWrite(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->NumInputBuffers(), 0);
    EXPECT_EQ(device->NumOverlappedBuffers(), 0);
    device->CloseFile(); // closing a closed handle does nothing
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
}

// The manufacturer request is made to fail, so that both caching paths can be seen on one device:
// a success is cached and a failure is not.
TEST_F(DeviceTest, StringsAreFetchedUntilTheFirstSuccessOnly) {
    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    model.Manufacturer.reset(); // its request fails
    THidDevice* device = AddDevice(Plug(model));
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());

    // From here on each ShimOf counts calls to the wrapped system function and keeps the arguments
    // of the last call.
    ShimOf<&HidD_GetProductString> product;
    ShimOf<&HidD_GetManufacturerString> vendor;
    const WideString name = device->ProductName();
    EXPECT_EQ(Narrow(name), "Quivane 256 canaux");
    EXPECT_EQ(device->ProductName(), name);
    EXPECT_EQ(product.calls, 1);
    // The third recorded argument is the buffer size in bytes handed to the system, and the test
    // fixes it at this value.
    EXPECT_EQ(std::get<2>(product.last), 508u);

    // Both empty results come from a failed request, and nothing is cached, so each call goes back
    // to the system.
    EXPECT_TRUE(device->VendorName().empty());
    EXPECT_TRUE(device->VendorName().empty());
    EXPECT_EQ(vendor.calls, 2) << "an empty cache asks again";
}

// Outside an event and without a check-out, nothing can be fetched: the name is empty, no
// preparsed data is held and the caps are zeroed.
TEST_F(DeviceTest, StringsReadOutsideAnEventOrCheckOutAreEmpty) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->ProductName().empty());
    EXPECT_EQ(THidTestPeer::HeldPreparsedData(*device), nullptr);
    EXPECT_EQ(device->Caps().InputReportByteLength, 0);

    THidTestPeer::SetEnumerated(*device, true);
    EXPECT_FALSE(device->ProductName().empty());
    THidTestPeer::SetEnumerated(*device, false);
    EXPECT_FALSE(device->ProductName().empty()) << "kept from the read inside the event";
}

// Every lazy fetch closes the synchronous handle, even one opened before;
// once fetched, the value is given without touching the handle.
TEST_F(DeviceTest, LazyFetchesCloseTheSynchronousHandle) {
    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    // A serial number and a physical descriptor are given so that those fetches succeed and leave
    // a cached value for the second call in each round.
    model.SerialNumber = W("SN-1");
    model.PhysicalDescriptor = {1, 2, 3, 4};
    THidDevice* device = AddDevice(Plug(model));
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());

    const std::pair<const char*, std::function<void()>> fetches[] = {
        {"ProductName", [&] { device->ProductName(); }},
        {"VendorName", [&] { device->VendorName(); }},
        {"PreparsedData", [&] { device->PreparsedData(); }},
        {"SerialNumber", [&] { device->SerialNumber(); }},
        {"LanguageStrings", [&] { device->LanguageStrings(); }},
        {"PhysicalDescriptor", [&] { device->PhysicalDescriptor(); }},
    };
    // In each round the first call fetches and closes the handle opened just before it, and the
    // second call finds a cached value and leaves the freshly opened handle alone.
    for (const auto& [name, fetch] : fetches) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(device->OpenFile());
        fetch();
        EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(device->OpenFile());
        const HANDLE open = device->HidFileHandle();
        fetch();
        EXPECT_EQ(device->HidFileHandle(), open) << "a cached value touches no handle";
        // Closing the handle here makes the next round start from the same state: nothing is open,
        // and its value has not yet been fetched.
        device->CloseFile();
    }
}

TEST_F(DeviceTest, ProductNameReadAfterAWriteClosesTheHandleTheWriteOpened) {
    const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
    THidDevice* device = AddDevice(id);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());
    // Report ID 0 is followed by a marker byte; the 65 bytes match the model's output report
    // length, so the write goes through whole.
    BYTE report[65] = {0, 0xA5};
    DWORD written = 0;
    // WriteFile opens the synchronous handle on demand when none is open.
    ASSERT_TRUE(device->WriteFile(report, sizeof report, written));
    EXPECT_EQ(written, 65u);
    EXPECT_NE(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    // The product name is not cached yet, so this first fetch closes the handle that the write
    // opened.
    device->ProductName();
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    // The next write simply reopens the handle; the closure from the fetch does not stop later
    // writes.
    ASSERT_TRUE(device->WriteFile(report, sizeof report, written));
    EXPECT_NE(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    // The bus records output reports on its own thread.
    EXPECT_TRUE(bus->WaitForOutputReport(id, 5s));
    // Two waits, one for each write, show that both reports reached the bus.
    EXPECT_TRUE(bus->WaitForOutputReport(id, 5s));
}

TEST_F(DeviceTest, ThreadSleepTimeKeepsOnlyTenToTenThousand) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    struct Case {
        std::int32_t value;
        std::int32_t expected;
    };
    // Out-of-range values are dropped and leave the previous value in place: for example 9 leaves
    // 100, 10 is kept, and 10001, -1 and 0 all leave 100.
    for (const Case& c : {Case{9, 100}, Case{10, 10}, Case{10000, 10000}, Case{10001, 100},
                          Case{-1, 100}, Case{0, 100}}) {
        SCOPED_TRACE(c.value);
        // Resetting to 100 before each case stops a value kept from the previous case from hiding
        // a refusal.
        device->SetThreadSleepTime(100);
        device->SetThreadSleepTime(c.value);
        EXPECT_EQ(device->ThreadSleepTime(), c.expected);
    }
}

TEST_F(DeviceTest, CapsComeFromThePreparsedData) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());
    // Caps are taken from the preparsed data, which is fetched on first use; here the values match
    // the model's 65-byte reports and its usage page.
    const HIDP_CAPS caps = device->Caps();
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    const PHIDP_PREPARSED_DATA data = device->PreparsedData();
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(device->PreparsedData(), data) << "fetched once";
}

TEST_F(DeviceTest, ListLengthsFollowReportTypeAndUsagePageWhileAccessible) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    // The report type is always stored, but the list lengths are only recomputed while the device
    // is accessible.
    device->SetReportTypeParam(HidP_Output); // not accessible: lengths unchanged
    EXPECT_EQ(device->ReportTypeParam(), static_cast<ULONG>(HidP_Output));
    EXPECT_EQ(device->MaxDataListLength(), 0u);

    ASSERT_TRUE(device->CheckOut());
    ShimOf<&HidP_MaxDataListLength> dataLength;
    device->SetReportTypeParam(HidP_Input);
    EXPECT_EQ(dataLength.calls, 1);
    const PHIDP_PREPARSED_DATA data = device->PreparsedData();
    // The recomputation uses the new report type together with the device's own preparsed data.
    EXPECT_EQ(dataLength.last, std::make_tuple(HidP_Input, data));
    EXPECT_EQ(device->MaxDataListLength(), HidP_MaxDataListLength(HidP_Input, data));
    // The usage page parameter is still 0 at this point, so the usage list length is computed for
    // page 0.
    EXPECT_EQ(device->MaxUsageListLength(), HidP_MaxUsageListLength(HidP_Input, 0, data));
    EXPECT_EQ(device->MaxButtonListLength(), device->MaxUsageListLength());

    ShimOf<&HidP_MaxUsageListLength> usage;
    // Changing the usage page recomputes the usage list length with the new page, as the single
    // shim call and its recorded page show.
    device->SetUsagePageParam(0x0009);
    EXPECT_EQ(usage.calls, 1);
    EXPECT_EQ(std::get<1>(usage.last), 0x0009);
    device->SetLinkCollectionParam(3); // plain stores
    device->SetUsageParam(4);
    EXPECT_EQ(usage.calls, 1);
    EXPECT_EQ(device->LinkCollectionParam(), 3);
    EXPECT_EQ(device->UsageParam(), 4);
}

// DoUnplug closes all three handles, marks the device unplugged, fires OnUnplug once with the
// device and leaves the handler unassigned.
TEST_F(DeviceTest, DoUnplugClosesEverythingAndFiresOnUnplugOnce) {
    EventRecorder recorder;
    controller->SetOnDeviceUnplug(MakeMethod(&recorder, &EventRecorder::OnUnplug));
    const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
    THidDevice* device = AddDevice(id);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());
    // The name and caps are fetched before the unplug, to show that cached values outlive it.
    const WideString product = device->ProductName();
    ASSERT_EQ(device->Caps().InputReportByteLength, 65);
    ASSERT_TRUE(device->OpenFile());
    ASSERT_TRUE(device->OpenFileEx(omhRead));
    ASSERT_TRUE(device->OpenFileEx(omhWrite));

    device->DoUnplug();
    EXPECT_FALSE(device->IsPluggedIn());
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
    ASSERT_EQ(recorder.unplugs.size(), 1u);
    EXPECT_EQ(recorder.unplugs[0], device);
    EXPECT_FALSE(device->OnUnplug().Assigned());

    device->DoUnplug();
    EXPECT_EQ(recorder.unplugs.size(), 1u) << "fires at most once";

    // Values fetched before stay; nothing can be opened any more.
    EXPECT_EQ(device->ProductName(), product);
    // The vendor name was never fetched, and nothing can be opened any more, so it stays empty.
    EXPECT_TRUE(device->VendorName().empty());
    EXPECT_EQ(device->Caps().InputReportByteLength, 65);
    EXPECT_FALSE(device->OpenFile());
    EXPECT_FALSE(device->IsAccessible());

    THidTestPeer::Recount(*controller); // as the scan that saw it go
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
    // CountersMatchList checks the controller's counters against the states of the devices in its
    // list.
    EXPECT_TRUE(CountersMatchList(*controller));
}

// The unplug handler may check the device in, which releases it: DoUnplug
// must touch nothing of it afterwards (the sanitizers watch this).
TEST_F(DeviceTest, UnplugHandlerMayReleaseTheDevice) {
    EventRecorder recorder;
    // The handler deletes the device while DoUnplug is still running on it, which is the path the
    // sanitizers watch.
    recorder.afterUnplug = [](THidDevice* gone) { delete gone; };
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    // A second interface gives the list an entry that must survive the release.
    AddInterface();
    ASSERT_TRUE(device->CheckOut());
    device->SetOnUnplug(MakeMethod(&recorder, &EventRecorder::OnUnplug));

    device->DoUnplug();
    EXPECT_EQ(recorder.unplugs.size(), 1u);
    // Only the other interface is left, so deleting the unplugged device removed its entry and put
    // no replacement there.
    EXPECT_EQ(THidTestPeer::List(*controller).size(), 1u);
    THidTestPeer::Recount(*controller); // as the scan that saw it go
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);
    EXPECT_TRUE(CountersMatchList(*controller));
}

// A direct check-out moves exactly one device from the checked-in count to the checked-out count.
TEST_F(DeviceTest, DirectCheckOutMovesOneCount) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    AddInterface();
    EXPECT_EQ(controller->NumCheckedInDevices(), 2);

    EXPECT_TRUE(device->CheckOut());
    EXPECT_TRUE(device->IsCheckedOut());
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);

    EXPECT_FALSE(device->CheckOut()) << "already checked out";
    device->DoUnplug();
    EXPECT_FALSE(device->CheckOut()) << "unplugged";
    // Neither the refused check-outs nor DoUnplug change the counters; only a recount picks up the
    // unplug, as the earlier test shows.
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);
}

TEST_F(DeviceTest, CheckOutWithoutControllerIsRefused) {
    const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
    // With no controller, CheckOut has nowhere to record the device and returns false.
    std::unique_ptr<THidDevice> device(THidDevice::CreateForController(MakePnPInfo(id), nullptr));
    EXPECT_FALSE(device->CheckOut());
    EXPECT_FALSE(device->IsCheckedOut());
}

// Deleting a checked-out device that is still present puts a checked-in device for the same
// interface at the same index; it carries over OnData, OnUnplug and the sleep time, but not
// OnDataError or a thread.
TEST_F(DeviceTest, DestroyingACheckedOutDeviceLeavesACheckedInReplacementAtItsIndex) {
    EventRecorder recorder;
    const SimDeviceId first = Plug(kplat::sim::Kestrine256Interface());
    const SimDeviceId second = Plug(kplat::sim::Kestrine256Interface());
    const SimDeviceId third = Plug(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(AddDevice(first));
    THidDevice* device = AddDevice(second);
    ASSERT_TRUE(device);
    ASSERT_TRUE(AddDevice(third));

    ASSERT_TRUE(device->CheckOut());
    const THidDataEvent data = MakeMethod(&recorder, &EventRecorder::OnData);
    const THidPlugEvent unplug = MakeMethod(&recorder, &EventRecorder::OnUnplug);
    device->SetOnData(data);
    device->SetOnUnplug(unplug);
    device->SetOnDataError(MakeMethod(&recorder, &EventRecorder::OnDataError));
    // 250 lies inside the accepted range, so it is kept and must show up on the replacement.
    device->SetThreadSleepTime(250);
    ASSERT_TRUE(THidTestPeer::HasThread(*device));

    delete device;

    auto& list = THidTestPeer::List(*controller);
    ASSERT_EQ(list.size(), 3u);
    THidDevice* replacement = list[1];
    EXPECT_EQ(replacement->PnPInfo()->DeviceID(), second);
    EXPECT_FALSE(replacement->IsCheckedOut());
    EXPECT_TRUE(replacement->IsPluggedIn());
    EXPECT_TRUE(replacement->OnData() == data);
    EXPECT_TRUE(replacement->OnUnplug() == unplug);
    EXPECT_FALSE(replacement->OnDataError().Assigned());
    EXPECT_EQ(replacement->ThreadSleepTime(), 250);
    EXPECT_FALSE(THidTestPeer::HasThread(*replacement));
    EXPECT_EQ(list[0]->PnPInfo()->DeviceID(), first);
    EXPECT_EQ(list[2]->PnPInfo()->DeviceID(), third);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
    // No handle stays open to the interface; the deleted device's handles were closed and the
    // replacement opened none.
    EXPECT_EQ(bus->OpenHandleCount(second), 0);
    // Destroying the device does not count as an unplug, so OnUnplug is not fired.
    EXPECT_TRUE(recorder.unplugs.empty());
}

TEST_F(DeviceTest, DestroyingAnUnpluggedDeviceTakesItsEntryOut) {
    THidDevice* kept = AddInterface();
    THidDevice* device = AddInterface();
    ASSERT_TRUE(kept && device);
    ASSERT_TRUE(device->CheckOut());
    device->DoUnplug();
    // The recount makes the controller see the unplug, so the delete must then lower the unplugged
    // count.
    THidTestPeer::Recount(*controller);
    ASSERT_EQ(controller->NumUnpluggedDevices(), 1);

    delete device;
    ASSERT_EQ(THidTestPeer::List(*controller).size(), 1u);
    EXPECT_EQ(THidTestPeer::List(*controller)[0], kept);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
    EXPECT_TRUE(CountersMatchList(*controller));
}

// The interface vanished but no scan has noticed yet, so the device still
// counts as present and its replacement cannot be made: the destructor must
// not throw, and the list and counters must stay consistent.
TEST_F(DeviceTest, ReplacementThatCannotBeMadeTakesTheEntryOut) {
    // A fresh controller in each round keeps the list and counters of the first round out of the
    // second.
    for (const bool checkedOut : {true, false}) {
        SCOPED_TRACE(checkedOut ? "checked out" : "checked in");
        controller = std::make_unique<THidDeviceController>();
        THidDevice* kept = AddInterface();
        const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
        THidDevice* device = AddDevice(id);
        ASSERT_TRUE(kept && device);
        if (checkedOut) {
            ASSERT_TRUE(device->CheckOut());
        }
        // The bus drops the interface but no scan follows, so the controller still lists the
        // device as present.
        ASSERT_TRUE(bus->Unplug(id));

        // Building the replacement fails here, so the destructor must swallow that failure and
        // take the entry out instead.
        EXPECT_NO_THROW(delete device);
        auto& list = THidTestPeer::List(*controller);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], kept);
        EXPECT_EQ(controller->NumCheckedInDevices(), 1);
        EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
        EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
        EXPECT_TRUE(CountersMatchList(*controller));
    }
}

TEST_F(DeviceTest, ControllerDestructionUnplugsCheckedOutDevicesAndReleasesTheOthers) {
    EventRecorder recorder;
    controller->SetOnDeviceUnplug(MakeMethod(&recorder, &EventRecorder::OnUnplug));
    const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
    // Only this device is checked out and opened; the other interface stays checked in and is left
    // to the controller.
    THidDevice* held = AddDevice(id);
    ASSERT_TRUE(held);
    ASSERT_TRUE(AddInterface());
    ASSERT_TRUE(held->CheckOut());
    ASSERT_TRUE(held->OpenFile());

    // Resetting the controller unplugs the held device, which fires OnUnplug and closes its open
    // handle, and cuts its link to the controller.
    controller.reset();
    ASSERT_EQ(recorder.unplugs.size(), 1u);
    EXPECT_EQ(recorder.unplugs[0], held);
    EXPECT_FALSE(held->IsPluggedIn());
    EXPECT_EQ(THidTestPeer::Controller(*held), nullptr);
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
    delete held; // the holder's to release; no list to touch any more
}

} // namespace
