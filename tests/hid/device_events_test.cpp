// Device events that call back into the HID layer, over the simulated bus:
// OnData, OnDataError and OnUnplug handlers that check their device in, clear
// its data handler or release it; stops that run a waiting delivery whose
// handler starts a thread, checks the device in or releases it; the
// controller's destruction while unplug handlers release held devices; the
// pace of a thread whose reads keep failing; handlers that throw; the error
// codes after an unplug; and stopping a thread whatever its sleep time.
//
// Every test runs under a deadline: a hang aborts the program, naming the
// test, instead of blocking CI. Run under the sanitizers: a released device
// or thread must never be touched again.
#include "tests/hid/hid_test_support.h"
#include "tests/platform/trace_capture.h"

#include "platform/trace.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

using namespace kestrine::test;

namespace {

constexpr auto kHangLimit = 60s;
// Far above any sound stop, far below a thread sleep time of 10 s.
constexpr auto kStopLimit = 5s;

// The device events, counted, each with a hook that runs inside it.
struct Handlers {
    void OnData(THidDevice* HidDev, BYTE /*ReportID*/, const void* /*Data*/, WORD /*Size*/) {
        ++data;
        if (onData)
            onData(HidDev);
    }
    void OtherOnData(THidDevice* /*HidDev*/, BYTE /*ReportID*/, const void* /*Data*/,
                     WORD /*Size*/) {
        ++otherData;
    }
    void OnDataError(THidDevice* HidDev, DWORD Error) {
        errors.push_back(Error);
        if (onDataError)
            onDataError(HidDev);
    }
    void OnUnplug(THidDevice* HidDev) {
        unplugged.push_back(HidDev);
        if (onUnplug)
            onUnplug(HidDev);
    }
    void ClearHooks() {
        onData = {};
        onDataError = {};
        onUnplug = {};
    }

    int data = 0;
    int otherData = 0;
    std::vector<DWORD> errors;
    std::vector<THidDevice*> unplugged;
    std::function<void(THidDevice*)> onData;
    std::function<void(THidDevice*)> onDataError;
    std::function<void(THidDevice*)> onUnplug;
};

// Threads of the process now; the read threads are among them.
int LiveThreads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Without pumping: a report or error that the read thread has in hand by
// then is handed over, and the thread waits for its delivery.
void LetTheThreadHandOver() {
    std::this_thread::sleep_for(30ms);
}

// The vendor page with one 64-byte output report and no input report.
std::vector<BYTE> OutputOnlyDescriptor() {
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
            0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x03, 0x91, 0x02, 0xC0};
}

// Test names from the cases' own.
template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

std::vector<BYTE> Report() {
    return std::vector<BYTE>(65, 0);
}

class DeviceEventTest : public SimHidTest {
protected:
    void SetUp() override {
        guard = std::make_unique<HangGuard>(CurrentTestName(), kHangLimit);
        baseThreads = LiveThreads();
        SimHidTest::SetUp();
    }
    void TearDown() override {
        h.ClearHooks(); // they capture the test body's locals
        SimHidTest::TearDown();
        guard.reset();
    }

    // Plugs a device, lists it and checks it out into holder through the
    // controller with the recording handlers and a 10 ms sleep time; returns
    // once its read thread has opened its read handle. A device that is to
    // refuse its read starts does so from the first.
    SimDeviceId HoldReading(THidDevice*& holder,
                            SimDeviceModel model = kplat::sim::Kestrine256Interface(),
                            DWORD refuseStarts = ERROR_SUCCESS) {
        const SimDeviceId deviceId = Plug(std::move(model));
        THidDevice* device = AddDevice(deviceId);
        if (!device)
            return 0;
        device->SetThreadSleepTime(10);
        device->SetOnData(MakeMethod(&h, &Handlers::OnData));
        device->SetOnDataError(MakeMethod(&h, &Handlers::OnDataError));
        device->SetOnUnplug(MakeMethod(&h, &Handlers::OnUnplug));
        if (refuseStarts != ERROR_SUCCESS) {
            EXPECT_TRUE(bus->RefuseReadStarts(deviceId, refuseStarts));
        }
        EXPECT_TRUE(controller->CheckOutByIndex(holder, IndexOf(device)));
        EXPECT_TRUE(PumpUntil([&] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; }));
        return deviceId;
    }

    std::int32_t IndexOf(THidDevice* device) {
        const auto& list = THidTestPeer::List(*controller);
        return static_cast<std::int32_t>(std::find(list.begin(), list.end(), device) -
                                         list.begin());
    }
    bool Listed(THidDevice* device) {
        return IndexOf(device) < static_cast<std::int32_t>(THidTestPeer::List(*controller).size());
    }
    // The read threads have ended: the process is back to its threads before
    // the test (the bus's own thread comes and goes with the bus).
    bool ThreadsEnded() {
        return PumpUntil([&] { return LiveThreads() <= baseThreads + 1; });
    }

    std::unique_ptr<HangGuard> guard;
    int baseThreads = 0;
    Handlers h;
    THidDevice* held = nullptr;
};

// --- A handler's call on its own device -------------------------------------

enum class Event { Data, DataError, Unplug };
enum class Call { CheckIn, ClearOnData, Release };

struct HandlerCall {
    const char* name;
    Event event;
    Call call;
};

class HandlerCallTest : public DeviceEventTest,
                        public ::testing::WithParamInterface<HandlerCall> {};

// The handler's call returns; no delivery of the device runs afterwards; the
// thread ends once the handler has returned and the handles go.
TEST_P(HandlerCallTest, TheCallReturnsAndNoDeliveryFollows) {
    const HandlerCall c = GetParam();
    const SimDeviceId id =
        HoldReading(held, kplat::sim::Kestrine256Interface(),
                    c.event == Event::DataError ? ERROR_GEN_FAILURE : ERROR_SUCCESS);
    ASSERT_NE(id, 0u);
    THidDevice* device = held;
    bool acted = false;
    int late = 0;
    bool threadRightAfter = true;
    const auto hook = [&](Event event) {
        return [&, event](THidDevice* hidDev) {
            if (acted) {
                ++late;
                return;
            }
            if (event != c.event || hidDev != device)
                return;
            acted = true;
            switch (c.call) {
            case Call::CheckIn:
                controller->CheckIn(held);
                break;
            case Call::ClearOnData:
                hidDev->SetOnData({});
                threadRightAfter = THidTestPeer::HasThread(*hidDev);
                break;
            case Call::Release:
                held = nullptr;
                delete hidDev;
                break;
            }
        };
    };
    h.onData = hook(Event::Data);
    h.onDataError = hook(Event::DataError);
    h.onUnplug = hook(Event::Unplug);

    if (c.event == Event::Data) {
        ASSERT_TRUE(bus->InjectInputReport(id, Report()));
    }
    if (c.event == Event::Unplug) {
        ASSERT_TRUE(bus->Unplug(id));
    }
    ASSERT_TRUE(PumpUntil([&] { return acted; }));

    if (c.call == Call::ClearOnData) {
        EXPECT_FALSE(threadRightAfter) << "the device lets go of its thread at once";
    }
    const bool released =
        c.call == Call::Release || (c.call == Call::CheckIn && c.event == Event::Unplug);
    if (!released) {
        EXPECT_FALSE(THidTestPeer::HasThread(*device));
        EXPECT_EQ(device->IsCheckedOut(), c.call == Call::ClearOnData);
    } else {
        EXPECT_FALSE(Listed(device));
    }
    if (c.call != Call::ClearOnData) {
        EXPECT_EQ(held, nullptr);
    }

    // A thread still running would deliver within its 10 ms sleep time.
    if (bus->IsPlugged(id))
        bus->InjectInputReport(id, Report());
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(late, 0) << "deliveries after the call returned";
    EXPECT_TRUE(ThreadsEnded()) << LiveThreads() << " threads, " << baseThreads << " before";
    if (c.call != Call::ClearOnData) {
        EXPECT_TRUE(PumpUntil([&] { return bus->OpenHandleCount(id) == 0; }));
    }
    EXPECT_TRUE(CountersMatchList(*controller));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HandlerCallTest,
    ::testing::Values(HandlerCall{"OnDataChecksIn", Event::Data, Call::CheckIn},
                      HandlerCall{"OnDataClearsOnData", Event::Data, Call::ClearOnData},
                      HandlerCall{"OnDataReleases", Event::Data, Call::Release},
                      HandlerCall{"OnDataErrorChecksIn", Event::DataError, Call::CheckIn},
                      HandlerCall{"OnDataErrorClearsOnData", Event::DataError, Call::ClearOnData},
                      HandlerCall{"OnDataErrorReleases", Event::DataError, Call::Release},
                      HandlerCall{"OnUnplugChecksIn", Event::Unplug, Call::CheckIn},
                      HandlerCall{"OnUnplugClearsOnData", Event::Unplug, Call::ClearOnData},
                      HandlerCall{"OnUnplugReleases", Event::Unplug, Call::Release}),
    CaseName<HandlerCall>);

// Checked in and out again from its own delivery: reading goes on with a new
// thread while the old one still waits for that delivery.
TEST_F(DeviceEventTest, CheckingInAndOutFromOnDataRestartsReading) {
    const SimDeviceId id = HoldReading(held);
    ASSERT_NE(id, 0u);
    THidDevice* device = held;
    bool restarted = false;
    h.onData = [&](THidDevice*) {
        if (restarted)
            return;
        restarted = true;
        controller->CheckIn(held);
        EXPECT_TRUE(controller->CheckOutByIndex(held, IndexOf(device)));
        EXPECT_TRUE(THidTestPeer::HasThread(*device));
    };
    ASSERT_TRUE(bus->InjectInputReport(id, Report()));
    ASSERT_TRUE(PumpUntil([&] { return restarted; }));
    ASSERT_TRUE(PumpUntil([&] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; }));
    ASSERT_TRUE(bus->InjectInputReport(id, Report()));
    EXPECT_TRUE(PumpUntil([&] { return h.data == 2; })) << "the new thread reads";
}

// --- A delivery run while a stop waits ---------------------------------------

struct StopCase {
    const char* name;
    Call stop;
};

class StopDuringDeliveryTest : public DeviceEventTest,
                               public ::testing::WithParamInterface<StopCase> {};

// The stop runs the waiting delivery, whose handler assigns another OnData:
// the thread being stopped is still the device's, so no second one starts.
// A round exercises this only when the delivery was waiting; some must.
TEST_P(StopDuringDeliveryTest, AHandlerAssigningOnDataStartsNoSecondThread) {
    int exercised = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        held = nullptr;
        const SimDeviceId id = HoldReading(held);
        ASSERT_NE(id, 0u);
        THidDevice* device = held;
        bool stopping = false;
        bool ranInStop = false;
        h.onData = [&](THidDevice* hidDev) {
            if (!stopping)
                return;
            ranInStop = true;
            hidDev->SetOnData(MakeMethod(&h, &Handlers::OtherOnData));
        };
        ASSERT_TRUE(bus->InjectInputReport(id, Report()));
        LetTheThreadHandOver();
        stopping = true;
        switch (GetParam().stop) {
        case Call::CheckIn:
            controller->CheckIn(held);
            EXPECT_FALSE(THidTestPeer::HasThread(*device));
            EXPECT_FALSE(device->IsCheckedOut());
            break;
        case Call::ClearOnData:
            device->SetOnData({});
            EXPECT_FALSE(THidTestPeer::HasThread(*device));
            EXPECT_FALSE(device->OnData().Assigned()) << "the stop's own value is stored last";
            break;
        case Call::Release: {
            const std::int32_t at = IndexOf(device);
            held = nullptr;
            delete device;
            ASSERT_LT(at, static_cast<std::int32_t>(THidTestPeer::List(*controller).size()));
            THidDevice* replacement = THidTestPeer::List(*controller)[static_cast<std::size_t>(at)];
            EXPECT_FALSE(replacement->IsCheckedOut());
            EXPECT_FALSE(THidTestPeer::HasThread(*replacement));
            break;
        }
        }
        stopping = false;
        h.onData = {};
        exercised += ranInStop ? 1 : 0;
        EXPECT_TRUE(ThreadsEnded());
        if (GetParam().stop != Call::ClearOnData) {
            EXPECT_TRUE(PumpUntil([&] { return bus->OpenHandleCount(id) == 0; }))
                << "a read handle of the stopped device is left open";
        }
        EXPECT_TRUE(CountersMatchList(*controller));
    }
    EXPECT_GT(exercised, 0) << "no round had a delivery waiting during the stop";
}

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringDeliveryTest,
                         ::testing::Values(StopCase{"CheckIn", Call::CheckIn},
                                           StopCase{"ClearOnData", Call::ClearOnData},
                                           StopCase{"HolderRelease", Call::Release}),
                         CaseName<StopCase>);

// A holder releases its device while a delivery waits, and that delivery's
// handler checks the device in: the device being destroyed is left to its
// release, which happens once.
struct ReleaseCase {
    const char* name;
    bool unplugged; // the waiting delivery is then an OnDataError
};

class CheckInDuringReleaseTest : public DeviceEventTest,
                                 public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(CheckInDuringReleaseTest, TheDeviceIsReleasedOnce) {
    int exercised = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        held = nullptr;
        const SimDeviceId id = HoldReading(held);
        ASSERT_NE(id, 0u);
        THidDevice* device = held;
        if (GetParam().unplugged) {
            ASSERT_TRUE(bus->Unplug(id));
            ASSERT_TRUE(PumpUntil([&] { return !device->IsPluggedIn(); }));
        } else {
            ASSERT_TRUE(bus->InjectInputReport(id, Report()));
        }
        bool releasing = false;
        bool checkedIn = false;
        const auto checkIn = [&](THidDevice*) {
            if (!releasing || checkedIn)
                return;
            checkedIn = true;
            controller->CheckIn(held);
            EXPECT_EQ(held, nullptr);
        };
        h.onData = checkIn;
        h.onDataError = checkIn;
        LetTheThreadHandOver();
        releasing = true;
        delete held; // the holder's own release
        releasing = false;
        held = nullptr;
        h.ClearHooks();
        exercised += checkedIn ? 1 : 0;

        EXPECT_FALSE(Listed(device));
        EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
        EXPECT_TRUE(CountersMatchList(*controller));
        EXPECT_TRUE(ThreadsEnded());
        EXPECT_TRUE(PumpUntil([&] { return bus->OpenHandleCount(id) == 0; }));
    }
    EXPECT_GT(exercised, 0) << "no round had a delivery waiting during the release";
}

INSTANTIATE_TEST_SUITE_P(Releases, CheckInDuringReleaseTest,
                         ::testing::Values(ReleaseCase{"UnpluggedWithOnDataErrorWaiting", true},
                                           ReleaseCase{"PresentWithOnDataWaiting", false}),
                         CaseName<ReleaseCase>);

// --- The controller's destruction --------------------------------------------

// Two held devices, A before B in the list, both reading. The controller's
// destruction unplugs each in its turn; one unplug handler checks in or
// releases A or B.
struct DestroyCase {
    const char* name;
    bool handlerOfA; // the handler that acts is A's (else B's)
    bool onA;        // it acts on A (else on B)
    Call call;       // CheckIn or Release
    std::vector<std::string> unplugged;
};

class DestroyTest : public DeviceEventTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyTest, UnplugHandlersMayCheckInOrReleaseHeldDevices) {
    const DestroyCase& c = GetParam();
    THidDevice* heldA = nullptr;
    THidDevice* heldB = nullptr;
    const SimDeviceId idA = HoldReading(heldA);
    const SimDeviceId idB = HoldReading(heldB);
    ASSERT_TRUE(heldA && heldB);
    THidDevice* const a = heldA;
    THidDevice* const b = heldB;
    ASSERT_LT(IndexOf(a), IndexOf(b));

    THidDeviceController* dying = controller.get();
    std::vector<std::string> unplugged;
    bool acted = false;
    h.onUnplug = [&](THidDevice* device) {
        unplugged.push_back(device == a ? "A" : device == b ? "B" : "?");
        if (acted || device != (c.handlerOfA ? a : b))
            return;
        acted = true;
        THidDevice*& target = c.onA ? heldA : heldB;
        if (c.call == Call::CheckIn) {
            dying->CheckIn(target);
        } else {
            THidDevice* release = target;
            target = nullptr;
            delete release;
        }
    };
    controller.reset();
    EXPECT_TRUE(acted);
    EXPECT_EQ(unplugged, c.unplugged);
    h.ClearHooks();

    // What is still held is its holders' to release.
    for (THidDevice* left : {heldA, heldB})
        delete left;
    EXPECT_TRUE(ThreadsEnded());
    EXPECT_TRUE(PumpUntil(
        [&] { return bus->OpenHandleCount(idA) == 0 && bus->OpenHandleCount(idB) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, DestroyTest,
    ::testing::Values(DestroyCase{"AReleasesTheLaterB", true, false, Call::Release, {"A"}},
                      DestroyCase{"AChecksTheLaterBIn", true, false, Call::CheckIn, {"A"}},
                      DestroyCase{"BReleasesTheEarlierA", false, true, Call::Release, {"A", "B"}},
                      DestroyCase{"BChecksTheEarlierAIn", false, true, Call::CheckIn, {"A", "B"}},
                      DestroyCase{"AReleasesItself", true, true, Call::Release, {"A", "B"}},
                      DestroyCase{"AChecksItselfIn", true, true, Call::CheckIn, {"A", "B"}}),
    CaseName<DestroyCase>);

// --- The pace of failing reads ------------------------------------------------

// Reads that keep failing at completion raise no event and cost next to no
// processor; telling the thread to end still wakes its pause at once. The
// reads of a removed device fail so until the scan that unplugs it (on
// hidraw, until the udev event arrives): the window does not pump, so no
// scan runs meanwhile.
struct FailingCompletion {
    const char* name;
    bool removed; // the bus pulls the device; else its reads are made to fail
};

class FailingCompletionTest : public DeviceEventTest,
                              public ::testing::WithParamInterface<FailingCompletion> {};

TEST_P(FailingCompletionTest, IsPacedWithoutAnEvent) {
    const SimDeviceId id = HoldReading(held);
    ASSERT_NE(id, 0u);
    held->SetThreadSleepTime(50);
    if (GetParam().removed) {
        ASSERT_TRUE(bus->Unplug(id));
    } else {
        ASSERT_TRUE(bus->FailReads(id, ERROR_GEN_FAILURE));
    }
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // Spinning, the thread runs some 50,000 cycles a second, which cost a
    // sixth of a core here; paced, it runs ten short cycles a second.
    EXPECT_LT(cpu, wall / 25) << cpu << " s of processor in " << wall << " s";
    if (!GetParam().removed) {
        PumpUntil([] { return false; }, 100ms);
        EXPECT_TRUE(h.errors.empty()) << "a read failing at completion raises no event";
    }

    held->SetThreadSleepTime(10000);
    std::this_thread::sleep_for(100ms); // the thread pauses 10 s now
    HangGuard stop(CurrentTestName() + ": CheckIn", kStopLimit);
    controller->CheckIn(held);
}

INSTANTIATE_TEST_SUITE_P(Completions, FailingCompletionTest,
                         ::testing::Values(FailingCompletion{"ReadErrors", false},
                                           FailingCompletion{"RemovedBeforeTheScan", true}),
                         CaseName<FailingCompletion>);

struct FailingStart {
    const char* name;
    bool refused;
};

class FailingStartTest : public DeviceEventTest,
                         public ::testing::WithParamInterface<FailingStart> {};

// A read that cannot be started is reported once per cycle, and a cycle
// lasts the sleep time: no flood of events, next to no processor.
TEST_P(FailingStartTest, IsReportedOncePerPausedCycle) {
    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    if (!GetParam().refused)
        model.ReportDescriptor = OutputOnlyDescriptor();
    const SimDeviceId id =
        HoldReading(held, model, GetParam().refused ? ERROR_GEN_FAILURE : ERROR_SUCCESS);
    ASSERT_NE(id, 0u);
    held->SetThreadSleepTime(50);
    PumpUntil([] { return false; }, 60ms); // the 10 ms pause that was running ends
    h.errors.clear();
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    PumpUntil([] { return false; }, 500ms);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const auto cycles = static_cast<std::size_t>(wall / 0.050) + 2;
    EXPECT_GE(h.errors.size(), 1u);
    EXPECT_LE(h.errors.size(), cycles) << "in " << wall << " s";
    EXPECT_LT(cpu, wall / 10) << cpu << " s of processor in " << wall << " s";
    for (DWORD error : h.errors)
        EXPECT_NE(error, 0u);

    held->SetThreadSleepTime(10000);
    PumpUntil([] { return false; }, 100ms);
    HangGuard stop(CurrentTestName() + ": CheckIn", kStopLimit);
    controller->CheckIn(held);
}

INSTANTIATE_TEST_SUITE_P(Starts, FailingStartTest,
                         ::testing::Values(FailingStart{"RefusedByTheDriver", true},
                                           FailingStart{"NoInputReportDeclared", false}),
                         CaseName<FailingStart>);

// --- Handlers that throw -------------------------------------------------------

using kestrine::test::TraceCapture;

struct Thrown {
    const char* name;
    std::function<void()> raise;
    const char* traced; // what the trace says of it
};

class ThrowingHandlerTest : public DeviceEventTest, public ::testing::WithParamInterface<Thrown> {};

// The report whose handler threw is reported once through OnDataError with
// kHidDataHandlerFailed, and the next report is delivered.
TEST_P(ThrowingHandlerTest, OnDataThrowingReadingGoesOnAndTheFailureIsReportedOnce) {
    TraceCapture trace;
    const SimDeviceId id = HoldReading(held);
    ASSERT_NE(id, 0u);
    h.onData = [&](THidDevice*) {
        if (h.data == 1)
            GetParam().raise();
    };
    ASSERT_TRUE(bus->InjectInputReport(id, Report()));
    ASSERT_TRUE(PumpUntil([&] { return h.errors.size() == 1; }));
    ASSERT_TRUE(bus->InjectInputReport(id, Report()));
    EXPECT_TRUE(PumpUntil([&] { return h.data == 2; }, 2s)) << "reading ended";
    EXPECT_EQ(h.errors, std::vector<DWORD>{kHidDataHandlerFailed});
    EXPECT_TRUE(THidTestPeer::HasThread(*held));
    EXPECT_FALSE(
        trace.Matching({std::string("hid: OnData threw (") + GetParam().traced + ")"}).empty());
}

// An exception from OnDataError has nowhere to go: dropped, reading goes on.
TEST_P(ThrowingHandlerTest, OnDataErrorThrowingReadingGoesOn) {
    TraceCapture trace;
    const SimDeviceId id = Plug(kplat::sim::Kestrine256Interface());
    THidDevice* device = AddDevice(id);
    ASSERT_TRUE(device);
    device->SetOnData(MakeMethod(&h, &Handlers::OnData));
    device->SetOnDataError(MakeMethod(&h, &Handlers::OnDataError));
    h.onDataError = [&](THidDevice*) { GetParam().raise(); };
    ASSERT_TRUE(bus->RefuseReadStarts(id, ERROR_GEN_FAILURE, 2));
    device->SetThreadSleepTime(10);
    ASSERT_TRUE(controller->CheckOutByIndex(held, IndexOf(device)));
    ASSERT_TRUE(PumpUntil([&] { return h.errors.size() == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; }));
    std::this_thread::sleep_for(30ms); // its third read is pending by now
    ASSERT_TRUE(bus->InjectInputReport(id, Report()));
    EXPECT_TRUE(PumpUntil([&] { return h.data == 1; }, 2s)) << "reading ended";
    EXPECT_FALSE(trace.Matching({std::string("hid: OnDataError threw (") + GetParam().traced + ")"})
                     .empty());
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, ThrowingHandlerTest,
    ::testing::Values(Thrown{"StdException", [] { throw std::runtime_error("handler failed"); },
                             "handler failed"},
                      Thrown{"AnyValue", [] { throw 42; }, "not a std::exception"}),
    CaseName<Thrown>);

// --- Error codes after an unplug -------------------------------------------------

struct UnplugCase {
    const char* name;
    bool byScan; // the bus pulls the device and a scan unplugs it; else DoUnplug alone
};

class UnplugErrorTest : public DeviceEventTest, public ::testing::WithParamInterface<UnplugCase> {};

// The failing starts of an unplugged device report ERROR_DEVICE_NOT_CONNECTED,
// never 0 left by an earlier successful call.
TEST_P(UnplugErrorTest, FailedStartsReportDeviceNotConnected) {
    const SimDeviceId id = HoldReading(held);
    ASSERT_NE(id, 0u);
    if (GetParam().byScan) {
        ASSERT_TRUE(bus->Unplug(id));
    } else {
        held->DoUnplug();
    }
    ASSERT_TRUE(PumpUntil([&] { return h.errors.size() >= 3; }));
    for (DWORD error : h.errors)
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

INSTANTIATE_TEST_SUITE_P(Unplugs, UnplugErrorTest,
                         ::testing::Values(UnplugCase{"DoUnplugAlone", false},
                                           UnplugCase{"ByTheScan", true}),
                         CaseName<UnplugCase>);

// --- Stopping whatever the sleep time -------------------------------------------

struct LongSleepStop {
    const char* name;
    std::function<void(DeviceEventTest&, THidDevice*&)> stop;
};

class LongSleepStopTest : public DeviceEventTest,
                          public ::testing::WithParamInterface<LongSleepStop> {
public:
    std::unique_ptr<THidDeviceController>& Controller() { return controller; }
};

// Telling the thread to end wakes its 10-second wait: the stop returns long
// before the wait would have ended.
TEST_P(LongSleepStopTest, ReturnsWithoutWaitingOutTheSleepTime) {
    const SimDeviceId id = HoldReading(held);
    ASSERT_NE(id, 0u);
    held->SetThreadSleepTime(10000);
    PumpUntil([] { return false; }, 50ms); // the thread is in its 10 s wait
    {
        HangGuard stop(CurrentTestName(), kStopLimit);
        GetParam().stop(*this, held);
    }
    EXPECT_TRUE(ThreadsEnded());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, LongSleepStopTest,
    ::testing::Values(
        LongSleepStop{"CheckIn",
                      [](DeviceEventTest& test, THidDevice*& device) {
                          static_cast<LongSleepStopTest&>(test).Controller()->CheckIn(device);
                      }},
        LongSleepStop{"ClearOnData",
                      [](DeviceEventTest&, THidDevice*& device) { device->SetOnData({}); }},
        LongSleepStop{"HolderRelease",
                      [](DeviceEventTest&, THidDevice*& device) {
                          delete device;
                          device = nullptr;
                      }},
        LongSleepStop{"HolderReleaseAfterTheController",
                      [](DeviceEventTest& test, THidDevice*& device) {
                          static_cast<LongSleepStopTest&>(test).Controller().reset();
                          delete device;
                          device = nullptr;
                      }}),
    CaseName<LongSleepStop>);

} // namespace
