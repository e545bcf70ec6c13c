// A qualification run on the simulated interface, acknowledging at once: walking
// one, walking zero and 16 random patterns (528 steps) through the engine, the
// held device's read thread and the hand-over to this (the user-interface)
// thread; beside a bare round trip on the same bus: on a synchronous handle of
// its own, write the 65-byte report, then read the acknowledgement with a
// plain blocking read. Both in steps per second.
//
// And what a sound unit costs to qualify, in steps and in time: the fast
// screen ("Dépistage rapide") beside the full walking plan.
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/sim/simbus.h"
#include "platform/win32api.h"
#include "qualify/HidQualifyPort.h"
#include "qualify/QualifyEngine.h"
#include "qualify/QualifyPlan.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The number of acknowledgements a passing run must report. BM_Qualify_Run compares it against the
// plan that BenchConfig builds, so changing those entries means changing this count too.
constexpr int kSteps = 528;

// Both BM_Qualify_Run and BM_Qualify_BareRoundTrip build on this one config. The engine run and
// the bare round trip therefore walk the same plan, with the same seed and the same one-second
// timeout.
TQualifyConfig BenchConfig() {
    TQualifyConfig config;
    config.Entries = {{TQualifySequence::WalkingOne, 1},
                      {TQualifySequence::WalkingZero, 1},
                      {TQualifySequence::Random, 1, 16}};
    config.Seed = 1;
    config.Timeout = std::chrono::milliseconds(1000);
    return config;
}

// The interface held through a controller, reading, as the program holds it.
class Rig {
public:
    // Plugs the simulated interface and waits for the controller to check it in. It then checks
    // out the device by its two IDs and waits for the read handle. One two-second deadline bounds
    // both waits together. If the check-out fails, FDevice stays null and Ready() returns false.
    Rig() : FBus(kplat::sim::UseSimulatedBus()) {
        FId = FBus.Plug(kplat::sim::Kestrine256Interface());
        FController = std::make_unique<THidDeviceController>();
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (FController->NumCheckedInDevices() == 0 && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!FController->CheckOutByID(FDevice, 0x1234, 0x0001))
            return;
        // Gives the held device a handler for its reads before the read handle is awaited.
        // HolderData ignores the data.
        FDevice->SetOnData(MakeMethod(this, &Rig::HolderData));
        while (FDevice->HidOverlappedRead() == INVALID_HANDLE_VALUE && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Checks the device back in while the controller still exists and lets pending messages run.
    // The simulated bus is released last, after the controller and device that use it are gone.
    ~Rig() {
        if (FDevice != nullptr)
            FController->CheckIn(FDevice);
        FController.reset();
        kplat::ProcessMessages();
        kplat::sim::ReleaseSimulatedBus();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Ready() const {
        return FDevice != nullptr && FDevice->HidOverlappedRead() != INVALID_HANDLE_VALUE;
    }
    THidDevice* Device() { return FDevice; }
    WideString Path() const { return FBus.DevicePath(FId); }
    // The baseline reads on a handle of its own: the held device stops reading meanwhile.
    void Pause() {
        // An empty THidDataEvent clears the handler. ProcessMessages then lets deliveries already
        // queued run before the baseline opens its own handle.
        FDevice->SetOnData(THidDataEvent());
        kplat::ProcessMessages();
    }
    // Reinstalls the handler and waits up to two seconds for the read handle again, so that the
    // benchmarks after the bare round trip still find Ready() true.
    void Resume() {
        FDevice->SetOnData(MakeMethod(this, &Rig::HolderData));
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (FDevice->HidOverlappedRead() == INVALID_HANDLE_VALUE && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

private:
    void HolderData(THidDevice*, BYTE, const void*, WORD) {}

    // The simulated bus returned by UseSimulatedBus. It is released only in the destructor.
    kplat::sim::SimBus& FBus;
    kplat::sim::SimDeviceId FId = 0;
    std::unique_ptr<THidDeviceController> FController;
    THidDevice* FDevice = nullptr;
};

// One rig is shared by every benchmark. main creates it after benchmark::Initialize and resets it
// before benchmark::Shutdown.
std::unique_ptr<Rig> gRig;

// kIsRate makes the library divide the total steps of all iterations by the elapsed time, so the
// counter reads in steps per second.
void SetRate(benchmark::State& state, std::int64_t steps) {
    state.counters["steps_per_s"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// Each iteration starts one engine run, then blocks in this thread's event loop until Finished
// arrives. The results are handed over to this thread, so the wait must pump its events instead of
// sleeping.
void BM_Qualify_Run(benchmark::State& state) {
    if (!gRig->Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    const TQualifyConfig config = BenchConfig();
    THidQualifyPort port(gRig->Device());
    TQualifyEngine engine;
    bool finished = false;
    QObject::connect(&engine, &TQualifyEngine::Finished, [&] { finished = true; });
    std::int64_t steps = 0;
    for (auto _ : state) {
        finished = false;
        if (!engine.Start(config, &port)) {
            state.SkipWithError("the run did not start");
            return;
        }
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const TQualifyResult& r = engine.Result();
        // Only a run with exactly 528 acknowledgements and a Pass verdict counts. A partial run
        // would otherwise inflate the rate with fewer steps per iteration.
        if (r.Acknowledged != kSteps || r.Verdict() != TQualifyVerdict::Pass) {
            state.SkipWithError("the run did not pass all 528 steps");
            return;
        }
        steps += r.StepsDone;
        // Overwritten on every iteration, so the counter shows the 99th percentile of the last run
        // only.
        state.counters["p99_us"] = r.RoundTrip.P99Us;
    }
    SetRate(state, steps);
}
BENCHMARK(BM_Qualify_Run)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One plan to its verdict on the sound interface: its steps, and its time.
void QualifySoundUnit(benchmark::State& state, const TQualifyPlan& plan) {
    if (!gRig->Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    TQualifyConfig config = plan.Config(1);
    // Keeps the same one-second timeout as BenchConfig, whatever the plan's own config holds.
    config.Timeout = std::chrono::milliseconds(1000);
    THidQualifyPort port(gRig->Device());
    TQualifyEngine engine;
    bool finished = false;
    QObject::connect(&engine, &TQualifyEngine::Finished, [&] { finished = true; });
    int steps = 0;
    for (auto _ : state) {
        finished = false;
        if (!engine.Start(config, &port)) {
            state.SkipWithError("the run did not start");
            return;
        }
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const TQualifyResult& r = engine.Result();
        if (r.Verdict() != TQualifyVerdict::Pass) {
            state.SkipWithError("the sound unit did not pass");
            return;
        }
        // Taken from the last run, not summed. The counter states how many steps one plan costs;
        // the benchmark's time per iteration gives its duration.
        steps = r.StepsDone;
    }
    state.counters["steps"] = steps;
}

void BM_Qualify_Sound_FastScreen(benchmark::State& state) {
    QualifySoundUnit(state, FastScreenPlan());
}
BENCHMARK(BM_Qualify_Sound_FastScreen)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_Qualify_Sound_FullPlan(benchmark::State& state) {
    QualifySoundUnit(state, FullWalkingPlan());
}
BENCHMARK(BM_Qualify_Sound_FullPlan)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Pauses the holder and opens a second handle with no overlapped flag, so WriteFile and ReadFile
// block until each completes. Every way out, including both error paths, closes the handle and
// calls Resume.
void BM_Qualify_BareRoundTrip(benchmark::State& state) {
    gRig->Pause();
    const WideString path = gRig->Path();
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no handle on the interface");
        gRig->Resume();
        return;
    }
    const TQualifyConfig config = BenchConfig();
    // Byte 0 of each report, the report ID in a Windows HID write, stays 0. The command bits go
    // from byte 1 onward, and the acknowledgement is compared from byte 1 onward as well.
    std::vector<BYTE> report(kQualifyReportLength, 0);
    std::vector<BYTE> ack(kQualifyReportLength, 0);
    std::int64_t steps = 0;
    for (auto _ : state) {
        // A fresh source on each iteration replays the whole plan from its first step. One
        // iteration is therefore one full plan, as in BM_Qualify_Run.
        TPatternSource source(config);
        TChannelBits command{};
        TStepPlace place;
        while (source.Next(command, place)) {
            std::copy(command.begin(), command.end(), report.begin() + 1);
            DWORD done = 0;
            if (!WriteFile(handle, report.data(), static_cast<DWORD>(report.size()), &done,
                           nullptr) ||
                !ReadFile(handle, ack.data(), static_cast<DWORD>(ack.size()), &done, nullptr) ||
                !std::equal(command.begin(), command.end(), ack.begin() + 1)) {
                state.SkipWithError("a round trip failed");
                CloseHandle(handle);
                gRig->Resume();
                return;
            }
            ++steps;
        }
    }
    SetRate(state, steps);
    CloseHandle(handle);
    gRig->Resume();
}
BENCHMARK(BM_Qualify_BareRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv); // the deliveries and timers run on its thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The rig is built after the application exists, because its waits pump that application's
    // events. It is reset before Shutdown, so the device is checked in while the application is
    // still alive.
    gRig = std::make_unique<Rig>();
    benchmark::RunSpecifiedBenchmarks();
    gRig.reset();
    benchmark::Shutdown();
    return 0;
}
