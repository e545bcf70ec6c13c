// How long CheckIn keeps the user-interface thread when the device's read
// thread waits for a report: telling the thread to end must wake its
// alertable wait at once, whatever its ThreadSleepTime (100 and 2000 ms).
// Beside it, the same work bare: a thread blocked in poll() on an eventfd is
// woken through the eventfd and joined.
//
// Only the stop is timed (manual time): each iteration first checks the
// interface out and lets its new read thread settle in its wait. Counters:
// max_ms, the slowest stop of the run.
#include "hid/HidControllerClass.h"
#include "platform/services/hidservices.h"
#include "platform/sim/simbus.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIterations = 50;
// Long enough for a new thread to start its read and enter its wait.
constexpr auto kSettle = std::chrono::milliseconds(2);

void Report(benchmark::State& state, double maxSeconds) {
    state.counters["max_ms"] = maxSeconds * 1000.0;
}

// --- The bare stop ---

void BM_Baseline_WakeAndJoin(benchmark::State& state) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("eventfd failed");
        return;
    }
    double slowest = 0;
    for (auto _ : state) {
        std::thread waiter([fd] {
            pollfd wake{fd, POLLIN, 0};
            ::poll(&wake, 1, -1);
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
        });
        std::this_thread::sleep_for(kSettle);
        const auto start = Clock::now();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
        waiter.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    ::close(fd);
    Report(state, slowest);
}
BENCHMARK(BM_Baseline_WakeAndJoin)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

// --- CheckIn ---

// The interface listed by a controller's first scan, with a data handler
// and the given read-thread sleep time; checked out and in by the benchmark.
class CheckInRig {
public:
    explicit CheckInRig(std::int32_t sleepTime) : FBus(kplat::sim::UseSimulatedBus()) {
        if (!BindSetupServices() || !BindHidServices())
            return;
        FBus.Plug(kplat::sim::Kestrine256Interface());
        FController = std::make_unique<THidDeviceController>();
        FController->SetOnDeviceData(MakeMethod(this, &CheckInRig::OnData));
        FTick.start(20); // lets a wait see its deadline
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (FController->NumCheckedInDevices() == 0 && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        THidDevice* device = nullptr;
        if (FController->CheckOutByIndex(device, 0)) {
            device->SetThreadSleepTime(sleepTime);
            FController->CheckIn(device);
            FReady = true;
        }
    }
    ~CheckInRig() {
        FController.reset();
        UnbindSetupServices();
        UnbindHidServices();
        QCoreApplication::processEvents();
        kplat::sim::ReleaseSimulatedBus();
    }
    CheckInRig(const CheckInRig&) = delete;
    CheckInRig& operator=(const CheckInRig&) = delete;

    bool Ready() const { return FReady; }
    // Checked out, its read thread waiting for a report.
    bool CheckOut() {
        if (!FController->CheckOutByIndex(FHeld, 0))
            return false;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (FHeld->HidOverlappedRead() == INVALID_HANDLE_VALUE && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::this_thread::sleep_for(kSettle);
        return FHeld->HidOverlappedRead() != INVALID_HANDLE_VALUE;
    }
    void CheckIn() { FController->CheckIn(FHeld); }

private:
    void OnData(THidDevice* /*HidDev*/, BYTE /*ReportID*/, const void* /*Data*/, WORD /*Size*/) {}

    kplat::sim::SimBus& FBus;
    std::unique_ptr<THidDeviceController> FController;
    THidDevice* FHeld = nullptr;
    QTimer FTick;
    bool FReady = false;
};

void BM_CheckIn(benchmark::State& state) {
    CheckInRig rig(static_cast<std::int32_t>(state.range(0)));
    if (!rig.Ready()) {
        state.SkipWithError("interface not found");
        return;
    }
    double slowest = 0;
    for (auto _ : state) {
        if (!rig.CheckOut()) {
            state.SkipWithError("the read thread did not open its handle");
            return;
        }
        const auto start = Clock::now();
        rig.CheckIn();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    Report(state, slowest);
}
BENCHMARK(BM_CheckIn)
    ->Arg(100)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // CheckIn runs on its thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
