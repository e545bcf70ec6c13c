// Handlers that call back into the controller from inside its scans and
// walks: check-ins that release devices and shorten the list, check-outs,
// enumerations, scans within scans, and handlers that throw. Run under the
// sanitizers: a released device must never be touched again.
#include "tests/hid/controller_support.h"

#include <stdexcept>

using namespace kestrine::test;

namespace {

class ReentrancyTest : public ControllerTest {
protected:
    // A, B and C present and scanned; B and C held by holders.
    void HoldBAndC() {
        Plug("A");
        Plug("B");
        Plug("C");
        Start();
        ASSERT_TRUE(controller->CheckOutByIndex(heldB, 1));
        ASSERT_TRUE(controller->CheckOutByIndex(heldC, 2));
        rec.Take();
    }
    // The holder's reference of a device, or null.
    THidDevice** HolderOf(THidDevice* device) {
        if (device && device == heldB)
            return &heldB;
        if (device && device == heldC)
            return &heldC;
        return nullptr;
    }

    THidDevice* heldB = nullptr;
    THidDevice* heldC = nullptr;
};

// Both vanish in one scan and each unplug handler checks its own device in:
// each is released inside its unplug step, so neither gets an OnRemoval.
TEST_F(ReentrancyTest, UnplugHandlersCheckTheirVanishedDevicesIn) {
    HoldBAndC();
    rec.onUnplug = [&](THidDevice* device) {
        if (THidDevice** holder = HolderOf(device))
            controller->CheckIn(*holder);
    };
    Unplug("B");
    Unplug("C");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(C)", "Unplug(B)", "DeviceChange"}));
    EXPECT_EQ(heldB, nullptr);
    EXPECT_EQ(heldC, nullptr);
    EXPECT_EQ(ListNames(), Log({"A"}));
    EXPECT_EQ(controller->NumCheckedInDevices(), 1);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
}

// As the main window does: the unplug and removal handlers both check the
// held device in once it is no longer plugged in.
TEST_F(ReentrancyTest, RemovalHandlersCheckTheirVanishedDevicesIn) {
    HoldBAndC();
    rec.onRemoval = [&](THidDevice* device) {
        if (THidDevice** holder = HolderOf(device))
            controller->CheckIn(*holder);
    };
    Unplug("C");
    Unplug("B");
    Pump();
    EXPECT_EQ(rec.Take(),
              Log({"Unplug(C)", "Removal(C)", "Unplug(B)", "Removal(B)", "DeviceChange"}));
    EXPECT_EQ(ListNames(), Log({"A"}));
}

// B vanished at an earlier scan and is still held. When C vanishes, C's
// unplug handler checks B in: B is released below the pass's position, and
// the pass must neither report it nor take another entry out in its place.
TEST_F(ReentrancyTest, AHandlerReleasingAnEarlierEntryShortensTheListUnderThePass) {
    HoldBAndC();
    Unplug("B");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(B)", "Removal(B)", "DeviceChange"}));
    rec.onUnplug = [&](THidDevice* device) {
        if (device == heldC)
            controller->CheckIn(heldB);
    };
    Unplug("C");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(C)", "Removal(C)", "DeviceChange"}));
    EXPECT_EQ(heldB, nullptr);
    EXPECT_EQ(ListNames(), Log({"A", "C"})) << "C is still held";
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);

    rec.onUnplug = {};
    controller->CheckIn(heldC);
    EXPECT_EQ(ListNames(), Log({"A"}));
    EXPECT_TRUE(Balanced());
}

// A removal handler that checks the vanished free device out keeps it in the
// list, held and unplugged.
TEST_F(ReentrancyTest, CheckingAVanishedFreeDeviceOutDuringItsRemovalKeepsIt) {
    Plug("A");
    Plug("B");
    Start();
    rec.Take();
    THidDevice* held = nullptr;
    rec.onRemoval = [&](THidDevice*) { controller->CheckOutByIndex(held, 1); };
    Unplug("B");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(B)", "Removal(B)", "DeviceChange"}));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ListNames(), Log({"A", "B"}));
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    rec.onRemoval = {};
    controller->CheckIn(held);
    EXPECT_TRUE(Balanced());
}

// An enumeration handler checks in an unplugged device listed before the one
// it is given: the walk goes on with the devices that follow, each with its
// position as it stands now.
TEST_F(ReentrancyTest, EnumerationFollowsTheListWhenAHandlerShortensIt) {
    Plug("U");
    Plug("A");
    Plug("B");
    Start();
    THidDevice* heldU = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(heldU, 0));
    Unplug("U");
    Pump();
    rec.Take();

    rec.onEnumerate = [&](THidDevice* device, std::int32_t) {
        if (Name(device) == "A")
            controller->CheckIn(heldU);
        return true;
    };
    EXPECT_EQ(controller->Enumerate(), 2);
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,1)", "Enumerate(B,1)"}));
    EXPECT_EQ(ListNames(), Log({"A", "B"}));
    EXPECT_TRUE(Balanced());
}

TEST_F(ReentrancyTest, EnumerationIndexesAreListPositionsAndFalseStops) {
    Plug("U");
    Plug("A");
    Plug("B");
    Plug("C");
    Start();
    THidDevice* heldU = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(heldU, 0));
    Unplug("U");
    Pump();
    rec.Take();

    EXPECT_EQ(controller->Enumerate(), 3);
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,1)", "Enumerate(B,2)", "Enumerate(C,3)"}));
    EXPECT_TRUE(Balanced());

    rec.onEnumerate = [&](THidDevice* device, std::int32_t) { return Name(device) != "B"; };
    EXPECT_EQ(controller->Enumerate(), 2) << "counts the device that asked to stop";
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,1)", "Enumerate(B,2)"}));
    EXPECT_TRUE(Balanced());

    // The index is the one CheckOutByIndex takes.
    THidDevice* held = nullptr;
    rec.onEnumerate = [&](THidDevice* device, std::int32_t idx) {
        if (Name(device) == "C") {
            EXPECT_TRUE(controller->CheckOutByIndex(held, idx));
        }
        return true;
    };
    controller->Enumerate();
    EXPECT_EQ(Name(held), "C");
    EXPECT_TRUE(Balanced());
}

// Without a handler the walk stops at the first plugged-in device and
// touches nothing: a handle that A's arrival handler opened stays open.
TEST_F(ReentrancyTest, EnumerationWithoutAHandlerStopsAtTheFirstPluggedDevice) {
    Plug("A");
    Plug("B");
    rec.onArrival = [&](THidDevice* device) {
        if (Name(device) == "A") {
            EXPECT_TRUE(device->OpenFile());
        }
    };
    Start();
    rec.onArrival = {};
    ASSERT_EQ(bus->OpenHandleCount(ids["A"]), 1) << "an arrival leaves its handles open";
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    ASSERT_TRUE(held->OpenFile());
    controller->SetOnEnumerate({});
    rec.Take();
    EXPECT_EQ(controller->Enumerate(), 1);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(bus->OpenHandleCount(ids["A"]), 1) << "no handle closed";
    EXPECT_NE(held->HidFileHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Balanced());

    Unplug("A");
    Unplug("B");
    Pump();
    EXPECT_EQ(bus->OpenHandleCount(ids["A"]), 0) << "closed by its unplug step";
    EXPECT_EQ(controller->Enumerate(), 0) << "only an unplugged device left";
    EXPECT_TRUE(Balanced());
}

// The handler may open any handle of a free device; they are closed after
// it, while a held device keeps its own.
TEST_F(ReentrancyTest, EnumerationClosesTheHandlesOfFreeDevicesAfterTheHandler) {
    Plug("A");
    Plug("B");
    Start();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    rec.onEnumerate = [&](THidDevice* device, std::int32_t) {
        EXPECT_TRUE(device->OpenFile());
        EXPECT_TRUE(device->OpenFileEx(omhRead));
        EXPECT_TRUE(device->OpenFileEx(omhWrite));
        return true;
    };
    EXPECT_EQ(controller->Enumerate(), 2);
    EXPECT_EQ(bus->OpenHandleCount(ids["A"]), 0);
    EXPECT_EQ(bus->OpenHandleCount(ids["B"]), 3);
    EXPECT_FALSE(Find("A")->IsAccessible());
    EXPECT_TRUE(Balanced());
}

// The callback checks in an unplugged device listed before the others; it
// is never offered, and the device the callback wants is the one taken.
THidDeviceController* gController = nullptr;
THidDevice** gHeldU = nullptr;
std::vector<THidDevice*> gOffered;

bool ReleaseUThenWantB(THidDevice* device) {
    gOffered.push_back(device);
    if (*gHeldU)
        gController->CheckIn(*gHeldU);
    return device->ProductName() == W("B");
}

TEST_F(ReentrancyTest, ACallbackThatShortensTheListGetsTheDeviceItJudged) {
    Plug("A");
    Plug("U");
    Plug("B");
    Start();
    THidDevice* heldU = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(heldU, 1));
    Unplug("U");
    Pump();
    gController = controller.get();
    gHeldU = &heldU;
    gOffered.clear();

    THidDevice* held = nullptr;
    EXPECT_TRUE(controller->CheckOutByCallback(held, ReleaseUThenWantB));
    EXPECT_EQ(Name(held), "B");
    EXPECT_EQ(heldU, nullptr);
    ASSERT_EQ(gOffered.size(), 2u);
    EXPECT_EQ(Name(gOffered[0]), "A");
    EXPECT_EQ(ListNames(), Log({"A", "B"}));
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);
    EXPECT_TRUE(Balanced());
}

// The main window's handlers, in short: take the interface on arrival and
// in the enumeration, check a vanished held device in on unplug, removal and
// change, then re-list.
TEST_F(ReentrancyTest, TheMainWindowsHandlersStaySoundThroughPlugAndUnplug) {
    THidDevice* my = nullptr;
    const auto isInterface = [](THidDevice* device) {
        return device->Attributes().VendorID == 0x1234 && device->Attributes().ProductID == 1 &&
               device->ProductName() == W("I");
    };
    const auto checkInIfGone = [&](THidDevice*) {
        if (my && !my->IsPluggedIn())
            controller->CheckIn(my);
    };
    rec.onUnplug = checkInIfGone;
    rec.onRemoval = checkInIfGone;
    rec.onEnumerate = [&](THidDevice* device, std::int32_t idx) {
        if (isInterface(device)) {
            controller->CheckOutByIndex(my, idx);
            my = device;
            device->CheckOut();
        }
        return true;
    };
    rec.onArrival = [&](THidDevice* device) {
        if (isInterface(device)) {
            controller->CheckOutByID(my, 0x1234, 1);
            my = device;
            device->CheckOut();
        }
        if (!my)
            controller->CheckOutByID(my, 0x1234, 1);
        controller->Enumerate();
    };
    rec.onDeviceChange = [&] {
        checkInIfGone(nullptr);
        if (!my)
            controller->CheckOutByID(my, 0x1234, 1);
        my = nullptr;
        controller->Enumerate();
    };
    Plug("Other", NamedDevice("Other", 0x0ABC, 7));
    Plug("I");
    Start();
    EXPECT_EQ(Name(my), "I");
    std::string current = "I";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Unplug(current);
        Pump();
        EXPECT_EQ(my, nullptr);
        EXPECT_EQ(ListNames(), Log({"Other"}));
        current = "I" + std::to_string(round);
        Plug(current, NamedDevice("I"));
        Pump();
        EXPECT_EQ(Name(my), current);
        ASSERT_TRUE(my);
        EXPECT_TRUE(my->IsCheckedOut());
        EXPECT_EQ(controller->NumCheckedOutDevices(), 1);
    }
    rec.ClearHooks();
    controller->CheckIn(my);
    EXPECT_TRUE(Balanced());
}

// A held device with a running read thread vanishes and its unplug handler
// checks it in: stopping the thread runs the error deliveries it hands over
// meanwhile, then the device is released.
TEST_F(ReentrancyTest, AReadingDeviceCheckedInFromItsUnplugHandlerStopsItsThread) {
    HoldBAndC();
    EventRecorder data;
    heldC->SetOnDataError(MakeMethod(&data, &EventRecorder::OnDataError));
    heldC->SetOnData(MakeMethod(&data, &EventRecorder::OnData));
    ASSERT_TRUE(THidTestPeer::HasThread(*heldC));
    // A report reaches the handles open when it comes.
    ASSERT_TRUE(PumpUntil([&] { return heldC->HidOverlappedRead() != INVALID_HANDLE_VALUE; }));
    ASSERT_TRUE(bus->InjectInputReport(ids["C"], std::vector<BYTE>(65, 0x22)));
    ASSERT_TRUE(PumpUntil([&] { return !data.data.empty(); }));
    rec.onUnplug = [&](THidDevice* device) {
        if (device != heldC)
            return;
        PumpUntil([&] { return !data.errors.empty(); }, 2s); // the thread now fails
        controller->CheckIn(heldC);
    };
    Unplug("C");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Unplug(C)", "DeviceChange"}));
    EXPECT_EQ(heldC, nullptr);
    EXPECT_FALSE(data.errors.empty());
    EXPECT_EQ(ListNames(), Log({"A", "B"}));
    const std::size_t errors = data.errors.size();
    PumpPending();
    EXPECT_EQ(data.errors.size(), errors) << "no thread left to report";
}

// A handler that runs a scan of its own (the OnDeviceChange setter does)
// while the first scan's arrivals are still being reported: each device is
// listed once.
TEST_F(ReentrancyTest, AScanWithinAScanListsEachDeviceOnce) {
    Plug("A");
    Plug("B");
    Plug("C");
    bool nested = false;
    rec.onArrival = [&](THidDevice*) {
        if (nested)
            return;
        nested = true;
        controller->DeviceChange();
    };
    Start();
    EXPECT_EQ(rec.Take(),
              Log({"Arrival(A)", "Arrival(B)", "Arrival(C)", "DeviceChange", "DeviceChange"}));
    EXPECT_EQ(ListNames(), Log({"A", "B", "C"}));
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
}

// A holder releases its device instead of checking it in, after the
// interface went but before any scan noticed: the replacement cannot be
// made, so the entry goes. The next scan has nothing to report for it, and
// a walk in which a handler does the same goes on soundly.
TEST_F(ReentrancyTest, AHolderReleasingAVanishedDeviceBeforeTheScanLeavesNoEntry) {
    HoldBAndC();
    Unplug("B");
    delete heldB; // no scan has run: it still counts as present
    heldB = nullptr;
    EXPECT_EQ(ListNames(), Log({"A", "C"}));
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);
    EXPECT_TRUE(Balanced());
    Pump();
    EXPECT_TRUE(rec.Take().empty()) << "nothing left to report";
    EXPECT_TRUE(Balanced());

    // C goes the same way from inside an enumeration that has yet to reach
    // it: the walk skips the released object and hands out nothing else.
    Unplug("C");
    rec.onEnumerate = [&](THidDevice* device, std::int32_t) {
        if (Name(device) == "A" && heldC) {
            delete heldC;
            heldC = nullptr;
        }
        return true;
    };
    EXPECT_EQ(controller->Enumerate(), 1);
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,0)"}));
    EXPECT_EQ(ListNames(), Log({"A"}));
    EXPECT_TRUE(Balanced());
    Pump();
    EXPECT_TRUE(rec.Take().empty());
}

// A holder releasing a present device from inside a walk leaves a fresh,
// checked-in device at its index; the walk does not hand the replacement
// out again, and the next scan sees nothing new.
TEST_F(ReentrancyTest, AHolderReleasingAPresentDeviceInsideAWalkLeavesItsReplacement) {
    HoldBAndC();
    THidDevice* const oldB = heldB;
    rec.onEnumerate = [&](THidDevice* device, std::int32_t) {
        if (Name(device) == "A" && heldB) {
            delete heldB;
            heldB = nullptr;
        }
        return true;
    };
    EXPECT_EQ(controller->Enumerate(), 2);
    EXPECT_EQ(rec.Take(), Log({"Enumerate(A,0)", "Enumerate(C,2)"}));
    EXPECT_EQ(ListNames(), Log({"A", "B", "C"}));
    EXPECT_NE(List()[1], oldB);
    EXPECT_FALSE(List()[1]->IsCheckedOut());
    EXPECT_EQ(controller->NumCheckedInDevices(), 2);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);
    EXPECT_TRUE(Balanced());
    rec.onEnumerate = {};
    Rescan();
    EXPECT_TRUE(rec.Take().empty());
}

// Exceptions from handlers reach the caller; the flags come back, the free
// devices' handles are closed and the counters still match the list.
TEST_F(ReentrancyTest, AnEnumerationHandlerThatThrowsLeavesTheDeviceInaccessible) {
    Plug("A");
    Start();
    rec.onEnumerate = [&](THidDevice* device, std::int32_t) -> bool {
        EXPECT_TRUE(device->OpenFile());
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(controller->Enumerate(), std::runtime_error);
    EXPECT_FALSE(Find("A")->IsAccessible());
    EXPECT_EQ(bus->OpenHandleCount(ids["A"]), 0);
    EXPECT_TRUE(Balanced());
}

TEST_F(ReentrancyTest, AScanWhoseHandlerThrowsLeavesAConsistentList) {
    Plug("A");
    Plug("B");
    Plug("C");
    Start();
    rec.Take();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 0));

    // In the removal pass: the free vanished device is not left behind.
    rec.onUnplug = [](THidDevice*) { throw std::runtime_error("unplug handler failed"); };
    Unplug("B");
    EXPECT_THROW(controller->DeviceChange(), std::runtime_error);
    EXPECT_EQ(ListNames(), Log({"A", "C"}));
    EXPECT_TRUE(Balanced());
    rec.onUnplug = {};

    // In the arrival pass, through the window: the flag that drops
    // notifications during a scan comes back, and the devices not yet
    // reported are released and found again by the next scan.
    Plug("D");
    Plug("E");
    rec.Take();
    rec.onArrival = [](THidDevice*) { throw std::runtime_error("arrival handler failed"); };
    EXPECT_THROW(
        THidControllerTestPeer::Dispatch(*controller, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0),
        std::runtime_error);
    EXPECT_FALSE(THidControllerTestPeer::InDeviceChange(*controller));
    EXPECT_EQ(ListNames(), Log({"A", "C", "D"}));
    EXPECT_FALSE(Find("D")->IsAccessible());
    EXPECT_TRUE(Balanced());
    rec.onArrival = {};
    rec.Take();
    Rescan();
    EXPECT_EQ(rec.Take(), Log({"Arrival(E)", "DeviceChange"}));
    EXPECT_EQ(controller->NumCheckedInDevices(), 3);
    EXPECT_EQ(controller->NumCheckedOutDevices(), 1);
}

} // namespace
