// The controller's lifecycle: an inert controller without services, the
// binding and release of the services and the window, the HID.dll version,
// destruction with held devices, ownership by another component.
#include "tests/hid/controller_support.h"

#include "platform/services/modules.h"
#include "platform/version/versioninfo.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

using namespace kestrine::test;

namespace {

std::string NoName(THidDevice*) {
    return "?";
}

TEST(InertControllerTest, WithoutServicesItUsesTheFallbackGuidAndFindsNothing) {
    ASSERT_FALSE(HidServicesBound());
    ControllerRecorder rec(NoName);
    THidDeviceController controller;
    EXPECT_FALSE(HidServicesBound());
    EXPECT_EQ(THidControllerTestPeer::Window(controller), nullptr);

    const BYTE published[16] = {0xB2, 0x55, 0x1E, 0x4D, 0x6F, 0xF1, 0xCF, 0x11,
                                0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
    static_assert(sizeof(GUID) == sizeof published);
    EXPECT_EQ(std::memcmp(&controller.HidGuid(), published, sizeof published), 0);

    rec.Bind(controller); // the OnDeviceChange setter scans: nothing found, nothing changed
    PumpPending();
    controller.DeviceChange();
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(controller.Enumerate(), 0);
    EXPECT_EQ(controller.NumCheckedInDevices(), 0);
    EXPECT_EQ(controller.NumCheckedOutDevices(), 0);
    EXPECT_EQ(controller.NumUnpluggedDevices(), 0);
    THidDevice* held = nullptr;
    EXPECT_FALSE(controller.CheckOut(held));
    EXPECT_EQ(controller.HidVersion(), WideString()) << "no HID.dll, no version";

    EXPECT_EQ(controller.Version(), W("1.0.35"));
    controller.SetVersion(W("9.9"));
    EXPECT_EQ(controller.Version(), W("1.0.35")) << "the version text is fixed";
    EXPECT_EQ(controller.DevThreadSleepTime(), 100);
}

// The device-setup services bound, the HID class library missing: inert, and
// the setup use it took goes back at its destruction.
TEST(InertControllerTest, ASetupBindWithoutHidServicesIsGivenBack) {
    kplat::sim::UseSimulatedBus();
    kplat::UnregisterModule(W("HID.dll"));
    {
        THidDeviceController controller;
        EXPECT_FALSE(HidServicesBound());
        EXPECT_EQ(THidControllerTestPeer::Window(controller), nullptr);
        EXPECT_EQ(kplat::ModuleLoadCount(W("SetupApi.dll")), 1);
    }
    EXPECT_EQ(kplat::ModuleLoadCount(W("SetupApi.dll")), 0);
    EXPECT_EQ(SetupDiGetClassDevsW, nullptr);
    kplat::sim::ReleaseSimulatedBus();
}

class LifecycleTest : public ControllerTest {};

TEST_F(LifecycleTest, ALiveControllerHoldsTheServicesAndItsWindowUntilDestroyed) {
    Plug("A");
    Start();
    EXPECT_TRUE(HidServicesBound());
    EXPECT_EQ(kplat::ModuleLoadCount(W("SetupApi.dll")), 1);
    const HWND window = THidControllerTestPeer::Window(*controller);
    ASSERT_NE(window, nullptr);
    const SimDeviceId id = ids["A"];

    controller.reset();
    EXPECT_FALSE(HidServicesBound());
    EXPECT_EQ(kplat::ModuleLoadCount(W("SetupApi.dll")), 0);
    EXPECT_FALSE(PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0)) << "window gone";
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
    kplat::BroadcastDeviceChange();
    PumpPending(); // reaches no destroyed controller
}

TEST_F(LifecycleTest, DestroyingOneControllerLeavesTheServicesToAnother) {
    auto first = std::make_unique<THidDeviceController>();
    Start();
    rec.Take();
    first.reset();
    EXPECT_TRUE(HidServicesBound());
    Plug("A");
    Pump();
    EXPECT_EQ(rec.Take(), Log({"Arrival(A)", "DeviceChange"}));
    controller.reset();
    EXPECT_FALSE(HidServicesBound());
}

TEST_F(LifecycleTest, HidVersionReadsTheFileVersionOfHidDll) {
    controller = std::make_unique<THidDeviceController>();
    EXPECT_EQ(controller->HidVersion(), W("10.0.0.1"));

    struct Table {
        WORD lang;
        WORD codePage;
        const char* value;
    };
    using Pairs = std::vector<std::pair<WORD, WORD>>;
    struct Case {
        const char* name;
        std::vector<Table> tables;
        std::optional<Pairs> translations; // none: the tables' own, in order
        const char* expected;
    };
    const Case cases[] = {
        {"Windows' own HID.dll: 040904B0", {{0x0409, 0x04B0, "10.0.19041.1"}}, {}, "10.0.19041.1"},
        {"040904E4", {{0x0409, 0x04E4, "5.1.2600.0"}}, {}, "5.1.2600.0"},
        {"the first table listed, before English",
         {{0x0407, 0x04E4, "5.1.2600.0"}, {0x0409, 0x04B0, "6.0.0.0"}},
         {},
         "5.1.2600.0"},
        {"a listed table the file lacks: English in Western European",
         {{0x0409, 0x04E4, "5.1.2600.0"}},
         Pairs{{0x0407, 0x04B0}},
         "5.1.2600.0"},
        {"no Translation: English in Unicode", {{0x0409, 0x04B0, "6.0.0.0"}}, Pairs{}, "6.0.0.0"},
        {"no Translation: English without a code page",
         {{0x0409, 0x0000, "6.0.0.0"}},
         Pairs{},
         "6.0.0.0"},
        {"no Translation and no English table", {{0x0407, 0x04E4, "5.1.2600.0"}}, Pairs{}, ""},
        {"an empty value in the listed table, English has one",
         {{0x0407, 0x04B0, ""}, {0x0409, 0x04B0, "6.0.0.0"}},
         {},
         "6.0.0.0"},
        {"an empty value", {{0x0409, 0x04E4, ""}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kplat::VersionBlockBuilder block;
        block.SetFileVersion(5, 1, 2600, 0);
        for (const Table& t : c.tables)
            block.AddString(t.lang, t.codePage, W("FileVersion"), W(t.value));
        if (c.translations)
            block.SetTranslations(*c.translations);
        kplat::RegisterVersionBlock(W("hid.dll"), block.Build());
        EXPECT_EQ(controller->HidVersion(), W(c.expected));
    }
    kplat::UnregisterVersionBlock(W("HID.dll"));
    EXPECT_EQ(controller->HidVersion(), WideString()) << "no version block";
}

// The holder keeps its device: unplugged, its OnUnplug fired once, detached
// from the controller; the free devices are released. The HID class
// services stay bound while the held device lives: its read thread asks for
// its capabilities at every cycle until the holder releases it.
TEST_F(LifecycleTest, DestructionUnplugsHeldDevicesAndLeavesThemToTheirHolders) {
    Plug("A");
    Plug("B");
    Start();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(held, 1));
    ASSERT_TRUE(held->OpenFile());
    EventRecorder data;
    held->SetOnData(MakeMethod(&data, &EventRecorder::OnData));
    ASSERT_TRUE(THidTestPeer::HasThread(*held));
    rec.Take();
    bool destroying = false;
    bool windowGone = false;
    // unique_ptr::reset lets go of the pointer before it deletes.
    THidDeviceController* dying = controller.get();
    rec.onUnplug = [&](THidDevice*) {
        destroying = dying->ComponentState().Contains(csDestroying);
        windowGone = THidControllerTestPeer::Window(*dying) == nullptr;
        kplat::BroadcastDeviceChange();
        kplat::ProcessMessages(); // no scan: the window is gone
    };

    const WORD inputLength = held->Caps().InputReportByteLength;
    ASSERT_EQ(inputLength, 65);

    controller.reset();
    EXPECT_EQ(rec.Take(), Log({"Unplug(B)"}));
    EXPECT_TRUE(destroying);
    EXPECT_TRUE(windowGone);
    EXPECT_FALSE(held->IsPluggedIn());
    EXPECT_TRUE(held->IsCheckedOut());
    EXPECT_FALSE(held->OnUnplug().Assigned());
    EXPECT_EQ(THidTestPeer::Controller(*held), nullptr);
    EXPECT_EQ(bus->OpenHandleCount(ids["A"]), 0);
    // The read handle goes once its pending read has ended on the thread.
    EXPECT_TRUE(PumpUntil([&] { return bus->OpenHandleCount(ids["B"]) == 0; }));
    EXPECT_TRUE(HidServicesBound());
    EXPECT_TRUE(THidTestPeer::HasThread(*held)) << "stopped only by its release";
    EXPECT_EQ(held->Caps().InputReportByteLength, inputLength) << "from the data held";
    // Let the thread run some cycles against the services it still holds.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_TRUE(HidServicesBound());
    delete held; // the holder's own release: no list left to touch
    EXPECT_FALSE(HidServicesBound()) << "the last user gone";
}

// A holder whose unplug handler checks its device in, and a second holder's
// device that vanished earlier, checked in from the same handler: both are
// released once, and the destruction touches neither afterwards.
TEST_F(LifecycleTest, CheckInsFromUnplugHandlersDuringDestructionReleaseOnce) {
    Plug("A");
    Plug("B");
    Plug("C");
    Start();
    THidDevice* heldA = nullptr;
    THidDevice* heldB = nullptr;
    ASSERT_TRUE(controller->CheckOutByIndex(heldA, 0));
    ASSERT_TRUE(controller->CheckOutByIndex(heldB, 1));
    Unplug("B");
    Pump();
    rec.Take();
    THidDeviceController* dying = controller.get();
    rec.onUnplug = [&](THidDevice* device) {
        if (device != heldA)
            return;
        dying->CheckIn(heldA);
        dying->CheckIn(heldB);
    };
    controller.reset();
    EXPECT_EQ(rec.Take(), Log({"Unplug(A)"})) << "B's handler went at its first unplug";
    EXPECT_EQ(heldA, nullptr);
    EXPECT_EQ(heldB, nullptr);
}

TEST_F(LifecycleTest, AnOwnerDestroysTheControllerItOwns) {
    Plug("A");
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* owned = new THidDeviceController(owner.get());
    auto* alone = new TComponent(owner.get());
    EXPECT_EQ(owned->Owner(), owner.get());
    EXPECT_EQ(owner->ComponentCount(), 2);
    delete alone;
    EXPECT_EQ(owner->ComponentCount(), 1) << "a component destroyed alone leaves its owner";
    EXPECT_EQ(owner->Components(0), owned);

    PumpPending();
    EXPECT_EQ(THidTestPeer::List(*owned).size(), 1u);
    THidDevice* held = nullptr;
    ASSERT_TRUE(owned->CheckOut(held));
    owner.reset();
    EXPECT_TRUE(HidServicesBound()) << "the held device may still call them";
    EXPECT_EQ(THidTestPeer::Controller(*held), nullptr);
    delete held;
    EXPECT_FALSE(HidServicesBound()) << "the last user gone";
}

} // namespace
