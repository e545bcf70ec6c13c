// Shared pieces of the HID layer's tests: a fixture over the simulated bus
// with the services bound, a path into the controller's list, a pump for the
// user-interface thread, a recorder of device events, and shims that count or
// replace the bound service entries.
#pragma once

#include "hid/HidControllerClass.h"
#include "platform/services/hidservices.h"
#include "platform/sim/simbus.h"
#include "tests/support/pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// Declared a friend by THidDevice and THidDeviceController.
struct THidTestPeer {
    static std::vector<THidDevice*>& List(THidDeviceController& c) { return c.FList; }
    // Appends a fresh device as a scan does, keeping the counters right.
    static void Append(THidDeviceController& c, THidDevice* device) {
        c.FList.push_back(device);
        using TCounts = THidDeviceController::TCounts;
        c.FCounts.Move(TCounts::None, TCounts::CheckedIn);
    }
    // The counters as a scan recomputes them from the list.
    static void Recount(THidDeviceController& c);
    static void SetEnumerated(THidDevice& d, bool value) { d.FIsEnumerated = value; }
    static bool HasThread(const THidDevice& d) { return d.FDataThread != nullptr; }
    static THidDeviceController* Controller(const THidDevice& d) { return d.FMyController; }
    static PHIDP_PREPARSED_DATA HeldPreparsedData(const THidDevice& d) {
        return d.FPreparsedData.load();
    }
};

namespace kestrine::test {

using namespace std::chrono_literals;
using kplat::sim::SimAccess;
using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceModel;

// The three counters add up to the list's length.
::testing::AssertionResult CountersMatchList(THidDeviceController& c);

// Aborts the test program when the scope it guards still runs after limit,
// naming the scope: a hang fails at once instead of blocking CI until the
// test runner's own timeout. Only a deadline for hangs, far above any sound
// run; it measures nothing.
class HangGuard {
public:
    HangGuard(std::string what, std::chrono::milliseconds limit);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    struct State;
    std::shared_ptr<State> FState;
};

// The name of the running test, for a HangGuard.
std::string CurrentTestName();

// Runs whatever is waiting now.
void PumpPending();

// The plug-and-play information of a present simulated device, made from the
// device-setup walk as the controller's collection makes it; empty if the
// device is not listed.
std::unique_ptr<THidPnPInfo> MakePnPInfo(SimDeviceId id);

// A vendor-page report descriptor with one input and one output report of
// `bytes` data bytes, numbered `reportId` (0: no report IDs).
std::vector<BYTE> VendorDescriptor(BYTE reportId, BYTE bytes);

// The bus selected, the services bound and a controller with an empty list.
class SimHidTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SimDeviceId Plug(SimDeviceModel model) { return bus->Plug(std::move(model)); }
    // A device for a plugged simulated device, appended to the controller's
    // list; null (with a test failure) if it could not be made.
    THidDevice* AddDevice(SimDeviceId id);
    THidDevice* AddInterface() { return AddDevice(Plug(kplat::sim::Kestrine256Interface())); }

    kplat::sim::SimBus* bus = nullptr;
    std::unique_ptr<THidDeviceController> controller;
};

// Records the device events it receives, for binding with MakeMethod.
class EventRecorder {
public:
    struct Delivery {
        THidDevice* device;
        BYTE reportId;
        std::vector<BYTE> data;
        WORD size;
    };
    void OnData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size);
    void OnDataError(THidDevice* HidDev, DWORD Error);
    void OnUnplug(THidDevice* HidDev);
    void OtherOnData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size);

    std::vector<Delivery> data;
    std::vector<DWORD> errors;
    std::vector<THidDevice*> unplugs;
    int otherDataCalls = 0;
    // Runs inside OnUnplug, after recording.
    std::function<void(THidDevice*)> afterUnplug;
};

// Swaps a bound service entry for a thunk that counts the calls, keeps the
// arguments of the last one and forwards to the original entry, or to a
// replacement when one is given. Restores the entry when it goes. For tests
// that run on one thread.
template <class Fn, Fn* Entry> class EntryShim;

template <class R, class... A, R (**Entry)(A...)> class EntryShim<R (*)(A...), Entry> {
public:
    using Replacement = std::function<R(A...)>;
    explicit EntryShim(Replacement replacement = {}) {
        original = *Entry;
        FReplacement = std::move(replacement);
        calls = 0;
        *Entry = &Thunk;
    }
    ~EntryShim() {
        *Entry = original;
        FReplacement = {};
    }
    EntryShim(const EntryShim&) = delete;
    EntryShim& operator=(const EntryShim&) = delete;

    static inline R (*original)(A...) = nullptr;
    static inline int calls = 0;
    static inline std::tuple<A...> last{};

private:
    static R Thunk(A... args) {
        ++calls;
        last = std::tuple<A...>(args...);
        return FReplacement ? FReplacement(args...) : original(args...);
    }
    static inline Replacement FReplacement;
};

template <auto* Entry> using ShimOf = EntryShim<std::remove_pointer_t<decltype(Entry)>, Entry>;

// Empties a bound entry for the length of a test, as on a system that lacks it.
template <class Fn> class EmptyEntry {
public:
    explicit EmptyEntry(Fn& entry) : FEntry(entry), FSaved(entry) { FEntry = nullptr; }
    ~EmptyEntry() { FEntry = FSaved; }
    EmptyEntry(const EmptyEntry&) = delete;
    EmptyEntry& operator=(const EmptyEntry&) = delete;

private:
    Fn& FEntry;
    Fn FSaved;
};

WideString W(const char* ascii);
std::string Narrow(const WideString& text);

} // namespace kestrine::test
