/*
 * Provides the shared HID test helpers. The fixture's SetUp selects the simulated bus, binds the
 * setup and HID services and only then creates a controller; TearDown undoes this in reverse after
 * deleting any checked-out devices. MakePnPInfo walks the present HID interfaces and builds
 * plug-and-play information for one simulated instance, which AddDevice turns into a device and
 * appends to the controller's list through the friend peer. HangGuard runs a watcher thread that
 * aborts the program unless its destructor signals first. EventRecorder, W and Narrow record
 * events and convert between ASCII and wide text.
 */
#include "tests/hid/hid_test_support.h"

#include "platform/messages.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

void THidTestPeer::Recount(THidDeviceController& c) {
    // Recomputes the counters from the list through the peer's friend access, so they agree again
    // with a list changed directly through List().
    c.FCounts.Recount(c.FList);
}

namespace kestrine::test {

::testing::AssertionResult CountersMatchList(THidDeviceController& c) {
    // The size is cast to int32 to compare with the counters' sum; for example, 2 checked in, 1
    // checked out and 0 unplugged with a list of 3 succeeds.
    const auto length = static_cast<std::int32_t>(THidTestPeer::List(c).size());
    const std::int32_t sum =
        c.NumCheckedInDevices() + c.NumCheckedOutDevices() + c.NumUnpluggedDevices();
    if (sum == length)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "in " << c.NumCheckedInDevices() << " + out " << c.NumCheckedOutDevices()
           << " + unplugged " << c.NumUnpluggedDevices() << " != list length " << length;
}

// Shared through shared_ptr by the guard and the watcher's lambda, which captures its own copy.
struct HangGuard::State {
    std::mutex lock;
    std::condition_variable done;
    // Read as the wait's predicate, so a spurious wakeup, or a notify that lands before the
    // watcher starts waiting, cannot be mistaken for a timeout.
    bool finished = false;
    std::thread watcher;
};

HangGuard::HangGuard(std::string what, std::chrono::milliseconds limit)
    : FState(std::make_shared<State>()) {
    FState->watcher = std::thread([state = FState, what = std::move(what), limit] {
        std::unique_lock guard(state->lock);
        // Returns true as soon as finished is set within the limit, and the watcher then exits
        // quietly.
        if (state->done.wait_for(guard, limit, [&] { return state->finished; }))
            return;
        // The limit passed without a signal: the scope's name is reported and flushed before the
        // abort so it is not lost.
        std::fprintf(stderr, "\n%s: still running after %lld ms, a hang: aborting\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    });
}

// The flag is set under the lock so the watcher cannot miss it between checking the predicate and
// starting to wait; join then waits for the woken watcher to exit.
HangGuard::~HangGuard() {
    {
        std::lock_guard guard(FState->lock);
        FState->finished = true;
    }
    FState->done.notify_all();
    FState->watcher.join();
}

std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test, gtest has no test info.
    if (!info)
        return "(no test)";
    return std::string(info->test_suite_name()) + "." + info->name();
}

void PumpPending() {
    // Qt's queued events are handled first, then the platform's pending messages.
    QCoreApplication::processEvents();
    kplat::ProcessMessages();
}

std::unique_ptr<THidPnPInfo> MakePnPInfo(SimDeviceId id) {
    GUID guid{};
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return nullptr;
    std::unique_ptr<THidPnPInfo> info;
    // Stops once a match is found or when enumeration reports no further interface.
    for (DWORD index = 0; !info; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface))
            break;
        SP_DEVINFO_DATA devData{};
        devData.cbSize = sizeof devData;
        DWORD required = 0;
        // A sizing call with no buffer: only required and devData are used, and the expected
        // failure is ignored.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, &devData);
        if (required == 0)
            continue;
        // The buffer is rounded up to whole DWORDs to align the detail structure; for example,
        // required 70 gives 18 DWORDs, which is 72 bytes.
        std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // cbSize is the fixed structure size, not the buffer length, as SetupAPI requires.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, &devData))
            continue;
        // A simulated device id is compared with the instance handle, so the first interface of
        // that instance is taken.
        if (devData.DevInst == id)
            info = std::make_unique<THidPnPInfo>(set, devData, detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return info;
}

// Emits HID short items: 27 bytes without a report ID, or 29 with one.
std::vector<BYTE> VendorDescriptor(BYTE reportId, BYTE bytes) {
    std::vector<BYTE> d{
        0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
        0x09, 0x01,       // Usage 1
        0xA1, 0x01,       // Collection (Application)
    };
    // Report ID 0 means the descriptor declares no IDs, so the item is left out.
    if (reportId != 0)
        d.insert(d.end(), {0x85, reportId}); // Report ID
    d.insert(d.end(), {
                          0x15, 0x00,        // Logical Minimum 0
                          0x26, 0xFF,  0x00, // Logical Maximum 255
                          0x75, 0x08,        // Report Size 8
                          0x95, bytes,       // Report Count
                          0x09, 0x02,        // Usage 2
                          0x81, 0x02,        // Input (Data, Variable, Absolute)
                          0x95, bytes,       // Report Count
                          0x09, 0x03,        // Usage 3
                          0x91, 0x02,        // Output (Data, Variable, Absolute)
                          0xC0,              // End Collection
                      });
    return d;
}

void SimHidTest::SetUp() {
    bus = &kplat::sim::UseSimulatedBus();
    // A failed ASSERT in SetUp returns early, leaving controller null; TearDown checks for that.
    ASSERT_TRUE(BindSetupServices());
    ASSERT_TRUE(BindHidServices());
    controller = std::make_unique<THidDeviceController>();
}

void SimHidTest::TearDown() {
    // The holders' devices: released as a holder would, before the services go.
    if (controller) {
        // The devices are collected first and deleted afterwards, because deleting a checked-out
        // device can change the list being walked.
        std::vector<THidDevice*> held;
        for (THidDevice* device : THidTestPeer::List(*controller))
            if (device->IsCheckedOut())
                held.push_back(device);
        for (THidDevice* device : held)
            delete device;
    }
    // The controller goes before the services are unbound, while its devices can still call them.
    controller.reset();
    UnbindSetupServices();
    UnbindHidServices();
    PumpPending(); // the bus's device-change broadcasts
    kplat::sim::ReleaseSimulatedBus();
    bus = nullptr;
}

THidDevice* SimHidTest::AddDevice(SimDeviceId id) {
    std::unique_ptr<THidPnPInfo> info = MakePnPInfo(id);
    EXPECT_TRUE(info) << "device " << id << " is not listed by the setup services";
    if (!info)
        return nullptr;
    THidDevice* device = nullptr;
    // A construction error becomes a test failure with a null result instead of escaping the test.
    try {
        device = THidDevice::CreateForController(std::move(info), controller.get());
    } catch (const EControllerError& e) {
        ADD_FAILURE() << "device " << id << ": " << e.what();
        return nullptr;
    }
    // Appending through the peer also moves one count into checked in, keeping CountersMatchList
    // true.
    THidTestPeer::Append(*controller, device);
    return device;
}

void EventRecorder::OnData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    const auto* bytes = static_cast<const BYTE*>(Data);
    // The bytes are copied so the record does not depend on the caller's buffer once the callback
    // returns.
    data.push_back({HidDev, ReportID, std::vector<BYTE>(bytes, bytes + Size), Size});
}

void EventRecorder::OnDataError(THidDevice* /*HidDev*/, DWORD Error) {
    errors.push_back(Error);
}

void EventRecorder::OnUnplug(THidDevice* HidDev) {
    unplugs.push_back(HidDev);
    // Runs after recording, so the hook already sees this device in unplugs.
    if (afterUnplug)
        afterUnplug(HidDev);
}

void EventRecorder::OtherOnData(THidDevice* /*HidDev*/, BYTE /*ReportID*/, const void* /*Data*/,
                                WORD /*Size*/) {
    ++otherDataCalls;
}

WideString W(const char* ascii) {
    // Each char becomes one UTF-16 unit, which is only meaningful for ASCII input.
    return WideString(ascii, ascii + std::strlen(ascii));
}

std::string Narrow(const WideString& text) {
    std::string out;
    for (WCHAR unit : text)
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

} // namespace kestrine::test
