// Check-out, check-in, counts and the setters that pass the controller's
// defaults on to its devices.
#include "tests/hid/controller_support.h"

using namespace kestrine::test;

namespace {

// Four devices: A and C identical (same IDs and strings), B another product
// of the same vendor, D another vendor with an empty product string and no
// manufacturer string.
class CheckOutTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // All four devices are plugged before Start, so the controller lists them from the outset
        // as A, B, C, D, at indexes 0 to 3.
        Plug("A", NamedDevice("Alpha", 0x1234, 0x0001));
        Plug("B", NamedDevice("Beta", 0x1234, 0x0002));
        Plug("C", NamedDevice("Alpha", 0x1234, 0x0001));
        // D's product string is empty, and its manufacturer string is removed altogether.
        SimDeviceModel d = NamedDevice("", 0x0ABC, 0x0001);
        d.Manufacturer.reset();
        Plug("D", d);
        Start();
        rec.Take();
    }
    // Reads every device's strings while it is accessible, as an
    // enumeration handler does.
    void ReadNamesInOnEnumerate() {
        // Reads both strings of each device and returns true, and the test expects all four to be
        // enumerated.
        rec.onEnumerate = [](THidDevice* device, std::int32_t) {
            device->ProductName();
            device->VendorName();
            return true;
        };
        EXPECT_EQ(controller->Enumerate(), 4);
        // The handler is cleared so that later enumerations read no strings.
        rec.onEnumerate = {};
        rec.Take();
    }
    // Each check-out sets the holder's reference to none before anything.
    THidDevice* Stale() { return List()[0]; }
};

// The cases run in order on one controller. Indexes -1 and 4 fall outside 0 to 3, index 1 takes B,
// a second try at 1 is refused because B is out, and 3 takes D. Each refusal must still leave held
// null.
TEST_F(CheckOutTest, CheckOutByIndexTakesOnlyAFreeDeviceAtAValidPosition) {
    struct Case {
        std::int32_t idx;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {{-1, nullptr}, {4, nullptr}, {1, "B"}, {1, nullptr}, {3, "D"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idx);
        THidDevice* held = Stale();
        const std::int32_t in = controller->NumCheckedInDevices();
        const bool taken = controller->CheckOutByIndex(held, c.idx);
        EXPECT_EQ(taken, c.expected != nullptr);
        EXPECT_EQ(Name(held), c.expected ? c.expected : "?");
        // The checked-in count drops by one only when the check-out succeeds.
        EXPECT_EQ(controller->NumCheckedInDevices(), in - (taken ? 1 : 0));
        EXPECT_TRUE(Balanced());
    }
    EXPECT_EQ(controller->NumCheckedOutDevices(), 2);
}

// A vendor ID of -1 matches nothing, while a product ID of -1 matches any product. 0x11234 does
// not match 0x1234, so the ID is not cut to 16 bits. By the -1 product case, A and C are out,
// which leaves B as the only device of vendor 0x1234.
TEST_F(CheckOutTest, CheckOutByIDComparesTheIDsAsNonNegativeNumbers) {
    struct Case {
        std::int32_t vid;
        std::int32_t pid;
        const char* expected;
    };
    // In order, on the same controller.
    const Case cases[] = {
        {0x1234, 1, "A"},
        {0x1234, 1, "C"},
        {0x1234, 1, nullptr},
        {0x1234, -1, "B"},
        {-1, -1, nullptr},
        {-1, 1, nullptr},
        {0x1234 + 0x10000, -1, nullptr},
        {0x0ABC, 2, nullptr},
        {0x0ABC, 1, "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vid << " " << c.pid);
        THidDevice* held = Stale();
        EXPECT_EQ(controller->CheckOutByID(held, c.vid, c.pid), c.expected != nullptr);
        EXPECT_EQ(Name(held), c.expected ? c.expected : "?");
        EXPECT_TRUE(Balanced());
    }
}

// Before any string is read, all four names compare equal to an empty string. After the strings
// are read while the devices are accessible, only D's product name is empty.
TEST_F(CheckOutTest, NameLookupsFindOnlyStringsReadWhileADeviceWasAccessible) {
    THidDevice* held = Stale();
    EXPECT_FALSE(controller->CheckOutByProductName(held, W("Alpha"))) << "never read";
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(controller->CountByProductName(W("")), 4) << "unread strings compare empty";
    // Counts include every listed device, free or not.
    EXPECT_EQ(controller->CountByProductName(W("Alpha")), 0);

    ReadNamesInOnEnumerate();
    EXPECT_EQ(controller->CountByProductName(W("")), 1) << "D's string reads empty";
    EXPECT_EQ(controller->CountByProductName(W("Alpha")), 2);
    EXPECT_EQ(controller->CountByVendorName(W("")), 1) << "D has no manufacturer string";
    EXPECT_EQ(controller->CountByVendorName(W("Maker of Beta")), 1);

    struct Case {
        const char* what;
        std::function<bool(THidDevice*&)> checkOut;
        const char* expected;
    };
    // The cases run in order. An empty name never checks a device out, even though D's product
    // name counts as empty. Name and class matches are case-sensitive. All four devices are
    // HIDClass, but by the class cases only D is still free.
    const Case cases[] = {
        {"empty product name",
         [&](THidDevice*& h) { return controller->CheckOutByProductName(h, W("")); }, nullptr},
        {"product",
         [&](THidDevice*& h) { return controller->CheckOutByProductName(h, W("Alpha")); }, "A"},
        {"case differs",
         [&](THidDevice*& h) { return controller->CheckOutByProductName(h, W("alpha")); }, nullptr},
        {"same product again",
         [&](THidDevice*& h) { return controller->CheckOutByProductName(h, W("Alpha")); }, "C"},
        {"empty vendor name",
         [&](THidDevice*& h) { return controller->CheckOutByVendorName(h, W("")); }, nullptr},
        {"vendor",
         [&](THidDevice*& h) { return controller->CheckOutByVendorName(h, W("Maker of Beta")); },
         "B"},
        {"empty class", [&](THidDevice*& h) { return controller->CheckOutByClass(h, W("")); },
         nullptr},
        {"class, case differs",
         [&](THidDevice*& h) { return controller->CheckOutByClass(h, W("hidclass")); }, nullptr},
        {"class", [&](THidDevice*& h) { return controller->CheckOutByClass(h, W("HIDClass")); },
         "D"},
        {"class, none left",
         [&](THidDevice*& h) { return controller->CheckOutByClass(h, W("HIDClass")); }, nullptr},
        {"first free, none left", [&](THidDevice*& h) { return controller->CheckOut(h); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        held = Stale();
        EXPECT_EQ(c.checkOut(held), c.expected != nullptr);
        EXPECT_EQ(Name(held), c.expected ? c.expected : "?");
        EXPECT_TRUE(Balanced());
    }
    // Checked-out devices still count; their strings may be asked for.
    EXPECT_EQ(controller->CountByProductName(W("Alpha")), 2);
    EXPECT_EQ(controller->CountByID(0x1234, -1), 3);
    EXPECT_EQ(controller->CountByClass(W("HIDClass")), 4);
}

// Unplugged B stays listed while it is checked out, but the counts drop it: vendor 0x1234 goes
// from 3 to 2, its product 2 finds nothing, and the callback count sees A, C and D.
TEST_F(CheckOutTest, CountsTakeCheckedOutDevicesButNeverUnpluggedOnes) {
    THidDevice* heldA = nullptr;
    THidDevice* heldB = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(heldA, 0));
    ASSERT_TRUE(controller->CheckOutByIndex(heldB, 1));
    EXPECT_TRUE(Balanced());
    EXPECT_EQ(controller->CountByID(0x1234, -1), 3);
    Unplug("B");
    Pump();
    EXPECT_EQ(ListNames(), Log({"A", "B", "C", "D"}));
    EXPECT_EQ(controller->CountByID(0x1234, -1), 2);
    EXPECT_EQ(controller->CountByID(0x1234, 2), 0);
    EXPECT_EQ(controller->CountByID(-1, -1), 0);
    EXPECT_EQ(controller->CountByCallback([](THidDevice*) { return true; }), 3);
    EXPECT_TRUE(Balanced());
}

// The callback may open the device it is given; the handles of the devices
// it rejects are closed again, and it never sees a checked-out device.
std::vector<THidDevice*> gOffered;
// Records, for each offered device, whether it was accessible at the moment it was offered.
std::vector<bool> gAccessible;
SimDeviceId gWanted = 0;

// Opens three handles (plain, read and write) on each offered device, and chooses the one whose
// DeviceID equals gWanted.
bool OpenAndWantOne(THidDevice* device) {
    gOffered.push_back(device);
    gAccessible.push_back(device->IsAccessible());
    EXPECT_TRUE(device->OpenFile());
    EXPECT_TRUE(device->OpenFileEx(omhRead));
    EXPECT_TRUE(device->OpenFileEx(omhWrite));
    return device->PnPInfo()->DeviceID() == gWanted;
}

// With A out, the callback sees B and then C, and the search stops at C, so D is never offered.
// Rejected B ends with no handles and is no longer accessible, while C keeps all three handles for
// its holder.
TEST_F(CheckOutTest, CheckOutByCallbackOffersFreeDevicesAndClosesWhatItRejects) {
    THidDevice* heldA = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(heldA, 0));
    EXPECT_TRUE(Balanced());
    gOffered.clear();
    gAccessible.clear();
    gWanted = ids["C"];

    THidDevice* held = Stale();
    ASSERT_TRUE(controller->CheckOutByCallback(held, OpenAndWantOne));
    EXPECT_EQ(Name(held), "C");
    ASSERT_EQ(gOffered.size(), 2u) << "B, then C; A is held";
    EXPECT_EQ(Name(gOffered[0]), "B");
    EXPECT_EQ(gAccessible, (std::vector<bool>{true, true}));
    EXPECT_EQ(bus->OpenHandleCount(ids["B"]), 0) << "rejected: its handles closed";
    EXPECT_EQ(bus->OpenHandleCount(ids["C"]), 3) << "chosen: its holder's now";
    EXPECT_TRUE(held->IsAccessible());
    EXPECT_FALSE(Find("B")->IsAccessible());
    EXPECT_TRUE(Balanced());

    gOffered.clear();
    // With gWanted set to 0, the test expects no device to be chosen. C stays checked out, so only
    // B and D are offered, and the refusal only clears held.
    gWanted = 0;
    EXPECT_FALSE(controller->CheckOutByCallback(held, OpenAndWantOne));
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(gOffered.size(), 2u) << "B and D";
    EXPECT_EQ(bus->OpenHandleCount(ids["D"]), 0);
    EXPECT_TRUE(Balanced());

    // Counting by callback closes the handles of the free devices only.
    gOffered.clear();
    // Counting offers all four devices, including checked-out A and C. Only the free devices have
    // their handles closed afterwards, so the three handles just opened on A stay open.
    EXPECT_EQ(controller->CountByCallback(OpenAndWantOne), 0);
    EXPECT_EQ(gOffered.size(), 4u);
    EXPECT_EQ(bus->OpenHandleCount(ids["B"]), 0);
    EXPECT_EQ(bus->OpenHandleCount(ids["A"]), 3) << "checked out: left open";
    EXPECT_TRUE(Balanced());
}

TEST_F(CheckOutTest, CheckInOfAPresentDeviceFreesItAndStopsItsThread) {
    THidDevice* none = nullptr;
    // Checking in a null reference changes nothing.
    controller->CheckIn(none); // nothing at all
    EXPECT_TRUE(Balanced());

    EventRecorder data;
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    THidDevice* const device = held;
    EXPECT_TRUE(Balanced());
    // The handler is set on the device itself, and the test expects it to survive check-in.
    device->SetOnData(MakeMethod(&data, &EventRecorder::OnData));
    ASSERT_TRUE(THidTestPeer::HasThread(*device));
    ASSERT_TRUE(device->OpenFile());
    ASSERT_TRUE(device->OpenFileEx(omhWrite));
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);

    // Check-in clears the reference, stops the reading thread and closes both open handles. The
    // device stays in the list with its handler.
    controller->CheckIn(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_FALSE(device->IsCheckedOut());
    EXPECT_FALSE(THidTestPeer::HasThread(*device));
    EXPECT_EQ(bus->OpenHandleCount(ids["B"]), 0);
    EXPECT_EQ(List()[1], device) << "stays in the list";
    EXPECT_EQ(controller->NumCheckedOutDevices(), 0);
    EXPECT_EQ(controller->NumCheckedInDevices(), 4);
    EXPECT_TRUE(device->OnData() == THidDataEvent(MakeMethod(&data, &EventRecorder::OnData)));

    // Checked out again: the same handler, a new thread.
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    EXPECT_TRUE(Balanced());
    EXPECT_TRUE(THidTestPeer::HasThread(*device));
    // A report reaches the handles open when it comes.
    ASSERT_TRUE(PumpUntil([&] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; }));
    ASSERT_TRUE(bus->InjectInputReport(ids["B"], std::vector<BYTE>(65, 0x11)));
    EXPECT_TRUE(PumpUntil([&] { return !data.data.empty(); }));
    controller->CheckIn(held);
    EXPECT_TRUE(Balanced());
}

// C is checked out at index 2 and then unplugged. It stays listed as unplugged until check-in,
// which removes it and leaves three checked-in devices.
TEST_F(CheckOutTest, CheckInOfAVanishedDeviceReleasesItAndItsEntry) {
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 2));
    Unplug("C");
    Pump();
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    controller->CheckIn(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(ListNames(), Log({"A", "B", "D"}));
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
    EXPECT_TRUE(Balanced());
}

// A setter passes its handler on only when the method differs from the one already set. Another
// object with the same method changes nothing, not even the controller's stored handler.
TEST_F(CheckOutTest, HandlerSettersPassOnByCodeNotByObject) {
    EventRecorder first;
    EventRecorder second;
    EventRecorder own;
    controller->SetOnDeviceData(MakeMethod(&first, &EventRecorder::OnData));
    for (THidDevice* device : List())
        EXPECT_TRUE(device->OnData() == THidDataEvent(MakeMethod(&first, &EventRecorder::OnData)));

    // Same code, another object: nothing changes anywhere.
    controller->SetOnDeviceData(MakeMethod(&second, &EventRecorder::OnData));
    EXPECT_EQ(controller->OnDeviceData().Data(), &first);
    for (THidDevice* device : List())
        EXPECT_EQ(device->OnData().Data(), &first);

    // A device with a handler of its own keeps it; a held reading device
    // follows the controller: its thread stops when the handler is cleared
    // and starts again with the next one.
    Find("A")->SetOnData(MakeMethod(&own, &EventRecorder::OtherOnData));
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    EXPECT_TRUE(Balanced());
    ASSERT_TRUE(THidTestPeer::HasThread(*held));
    // Clearing the handler stops the held device's thread. The next handler differs from the empty
    // one, so it is passed on and restarts the thread, now bound to second.
    controller->SetOnDeviceData({});
    EXPECT_FALSE(THidTestPeer::HasThread(*held));
    EXPECT_FALSE(held->OnData().Assigned());
    // A keeps its own OtherOnData handler through both changes.
    EXPECT_TRUE(Find("A")->OnData().Assigned());
    controller->SetOnDeviceData(MakeMethod(&second, &EventRecorder::OnData));
    EXPECT_TRUE(THidTestPeer::HasThread(*held));
    EXPECT_EQ(held->OnData().Data(), &second);
    EXPECT_EQ(Find("A")->OnData().Data(), &own);
    controller->CheckIn(held);
    EXPECT_TRUE(Balanced());

    // The data-error and unplug handlers are stored into the devices alike.
    controller->SetOnDeviceDataError(MakeMethod(&first, &EventRecorder::OnDataError));
    for (THidDevice* device : List())
        EXPECT_EQ(device->OnDataError().Data(), &first);
    Find("D")->SetOnUnplug({});
    controller->SetOnDeviceUnplug(MakeMethod(&first, &EventRecorder::OnUnplug));
    EXPECT_EQ(Find("A")->OnUnplug().Data(), &first);
    EXPECT_FALSE(Find("D")->OnUnplug().Assigned()) << "its own (cleared) handler kept";
    controller->SetOnDeviceUnplug(MakeMethod(&second, &EventRecorder::OnUnplug));
    EXPECT_EQ(Find("A")->OnUnplug().Data(), &first) << "same code: not passed on";

    // A device made later takes the controller's data and unplug handlers.
    Plug("E");
    Pump();
    EXPECT_EQ(Find("E")->OnData().Data(), &second);
    EXPECT_EQ(Find("E")->OnUnplug().Data(), &first);
    controller->SetOnDeviceData({});
    controller->SetOnDeviceDataError({});
}

// The controller stores any value, but passes it only to devices whose sleep time equals its
// previous value. Trace: devices at 100 refuse 5; at 50 none has 5; 100 makes the controller's
// value match the devices again; then 20 reaches A and D but not B at 250. A device plugged later
// still starts at 100.
TEST_F(CheckOutTest, SleepTimeReachesOnlyDevicesThatStillHaveThePreviousOne) {
    Find("B")->SetThreadSleepTime(250);
    controller->SetDevThreadSleepTime(5);
    EXPECT_EQ(controller->DevThreadSleepTime(), 5);
    EXPECT_EQ(Find("A")->ThreadSleepTime(), 100) << "5 is refused by the devices";
    controller->SetDevThreadSleepTime(50);
    EXPECT_EQ(controller->DevThreadSleepTime(), 50);
    EXPECT_EQ(Find("A")->ThreadSleepTime(), 100) << "none of them had 5";

    controller->SetDevThreadSleepTime(100);
    controller->SetDevThreadSleepTime(20);
    EXPECT_EQ(Find("A")->ThreadSleepTime(), 20);
    EXPECT_EQ(Find("D")->ThreadSleepTime(), 20);
    EXPECT_EQ(Find("B")->ThreadSleepTime(), 250) << "set on its own";

    // A device made later starts at 100, whatever the controller's value.
    Plug("E");
    Pump();
    EXPECT_EQ(Find("E")->ThreadSleepTime(), 100);
}

} // namespace
