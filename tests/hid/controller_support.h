// Shared pieces of the controller's tests: a fixture that plugs named
// simulated devices and makes the controller as its form does, a recorder
// that logs the controller's events as text ("Arrival(A)", "Unplug(B)",
// "Removal(B)", "DeviceChange", "Enumerate(A,0)") with hooks that run inside
// them, and a peer into the controller's window and scan flag.
#pragma once

#include "tests/hid/hid_test_support.h"

#include "platform/messages.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// Declared a friend by THidDeviceController.
struct THidControllerTestPeer {
    static HWND Window(const THidDeviceController& c) { return c.FHWnd; }
    static bool InDeviceChange(const THidDeviceController& c) { return c.FInDeviceChange; }
    static std::int32_t LParam(const THidDeviceController& c) { return c.FLParam; }
    // Hands one message to the hidden window's procedure, as the loop does.
    // The result starts as a value that no default procedure gives back.
    static constexpr LRESULT kUnanswered = 0x5A5A;
    static LRESULT Dispatch(THidDeviceController& c, UINT msg, WPARAM wParam, LPARAM lParam) {
        kplat::TMessage message{msg, wParam, lParam, kUnanswered};
        c.DeviceChangePipe(message);
        return message.Result;
    }
};

namespace kestrine::test {

// Logs the controller's events; each hook, when set, runs inside its event
// after the entry is logged. OnDeviceChange, where the counters are fresh,
// also checks that they add up to the list's length.
class ControllerRecorder {
public:
    explicit ControllerRecorder(std::function<std::string(THidDevice*)> name)
        : FName(std::move(name)) {}

    void Arrival(THidDevice* HidDev);
    void Removal(THidDevice* HidDev);
    void Unplug(THidDevice* HidDev);
    void DeviceChange(TObject* Sender);
    // The same signature as DeviceChange, other code.
    void OtherDeviceChange(TObject* Sender);
    bool Enumerate(THidDevice* HidDev, std::int32_t Idx);

    // Assigns OnArrival, OnRemoval, OnDeviceUnplug, OnEnumerate and
    // OnDeviceChange; the last scans at once unless the controller loads.
    void Bind(THidDeviceController& c);
    // The log so far, which is then emptied.
    std::vector<std::string> Take();
    void ClearHooks();

    std::vector<std::string> log;
    std::function<void(THidDevice*)> onArrival;
    std::function<void(THidDevice*)> onRemoval;
    std::function<void(THidDevice*)> onUnplug;
    std::function<void()> onDeviceChange;
    // Its answer goes back to the walk; without it every device is taken.
    std::function<bool(THidDevice*, std::int32_t)> onEnumerate;
    TObject* lastSender = nullptr;

private:
    std::function<std::string(THidDevice*)> FName;
};

using Log = std::vector<std::string>;

// A device of the simulated bus with the interface's report layout and the
// given product string and IDs.
SimDeviceModel NamedDevice(const std::string& product, USHORT vid = 0x1234, USHORT pid = 0x0001);

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a device and remembers its name for the log; the bus broadcasts
    // the change, which scans at the next Pump.
    SimDeviceId Plug(const std::string& name, SimDeviceModel model);
    SimDeviceId Plug(const std::string& name) { return Plug(name, NamedDevice(name)); }
    void Unplug(const std::string& name);

    // Makes the controller as its form does: loading while the recorder's
    // handlers are assigned, so nothing is scanned before the first
    // notification is dispatched.
    void Create();
    // Creates the controller and runs its first scan.
    void Start();
    // Runs the waiting notifications (and the scans they start), then checks
    // that the counters add up to the list's length.
    void Pump();
    // Broadcasts a device change and runs it.
    void Rescan();

    std::string Name(THidDevice* device) const;
    std::vector<THidDevice*>& List() { return THidTestPeer::List(*controller); }
    // The names of the listed devices, in list order.
    std::vector<std::string> ListNames() const;
    THidDevice* Find(const std::string& name);
    ::testing::AssertionResult Balanced() { return CountersMatchList(*controller); }

    kplat::sim::SimBus* bus = nullptr;
    std::unique_ptr<THidDeviceController> controller;
    ControllerRecorder rec{[this](THidDevice* d) { return Name(d); }};
    std::map<SimDeviceId, std::string> names;
    std::map<std::string, SimDeviceId> ids;
};

} // namespace kestrine::test
