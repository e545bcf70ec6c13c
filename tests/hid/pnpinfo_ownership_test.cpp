// Who releases the plug-and-play information: watched through the global
// deallocation function, which this test program replaces.
#include "tests/hid/hid_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

using namespace kestrine::test;

namespace {
// Atomic because delete can run on any thread, including the devices' read threads.
std::atomic<void*> gWatched{nullptr};
std::atomic<bool> gWatchedFreed{false};

void Watch(const void* object) {
    // The flag is cleared before the pointer is set, so an earlier free cannot count for this
    // object.
    gWatchedFreed = false;
    gWatched = const_cast<void*>(object);
}
} // namespace

// Uses malloc so that the replaced delete's free matches every allocation; size 0 asks for 1 byte
// so a unique pointer comes back.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Marks when the watched address is freed; every other pointer is simply released.
void operator delete(void* p) noexcept {
    if (p && p == gWatched.load())
        gWatchedFreed = true;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    // Sized deletes are sent through the unsized one so they are watched as well.
    operator delete(p);
}

namespace {

class PnPInfoOwnershipTest : public SimHidTest {
protected:
    void TearDown() override {
        // Clears the watch so frees during teardown, or a later reuse of the same address, cannot
        // set the flag.
        gWatched = nullptr;
        SimHidTest::TearDown();
    }
};

TEST_F(PnPInfoOwnershipTest, FailedConstructionReleasesTheInformation) {
    // Both ways of failing to open must still release the information that was handed over.
    for (SimAccess access : {SimAccess::Unopenable, SimAccess::Unidentifiable}) {
        SimDeviceModel model = kplat::sim::Kestrine256Interface();
        model.Access = access;
        std::unique_ptr<THidPnPInfo> info = MakePnPInfo(Plug(model));
        ASSERT_TRUE(info);
        Watch(info.get());
        EXPECT_THROW(THidDevice::CreateForController(std::move(info), controller.get()),
                     EControllerError);
        EXPECT_TRUE(gWatchedFreed);
    }
}

TEST_F(PnPInfoOwnershipTest, DeviceReleasesItsInformationWhenDestroyed) {
    std::unique_ptr<THidPnPInfo> info = MakePnPInfo(Plug(kplat::sim::Kestrine256Interface()));
    ASSERT_TRUE(info);
    Watch(info.get());
    THidDevice* device = THidDevice::CreateForController(std::move(info), controller.get());
    EXPECT_FALSE(gWatchedFreed);
    // No list holds this device, so nothing replaces it and its information goes with it.
    delete device; // in no list
    EXPECT_TRUE(gWatchedFreed);
}

TEST_F(PnPInfoOwnershipTest, ReplacementTakesTheInformationOver) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());
    const THidPnPInfo* info = device->PnPInfo();
    Watch(info);
    // Deleting a checked-out device in the list makes a replacement that takes the same
    // information, which stays allocated at list[0].
    delete device;
    EXPECT_FALSE(gWatchedFreed);
    EXPECT_EQ(THidTestPeer::List(*controller)[0]->PnPInfo(), info);
}

TEST_F(PnPInfoOwnershipTest, ReplacementThatFailsReleasesTheInformation) {
    const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
    THidDevice* device = AddDevice(id);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->CheckOut());
    Watch(device->PnPInfo());
    // With the device gone, the replacement cannot be made, so the information is freed and the
    // list ends up empty.
    ASSERT_TRUE(bus->Unplug(id));
    delete device;
    EXPECT_TRUE(gWatchedFreed);
    EXPECT_TRUE(THidTestPeer::List(*controller).empty());
}

} // namespace
