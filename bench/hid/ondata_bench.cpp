// Input reports from the simulated interface to OnData on the user-interface
// thread (bus -> overlapped read on the device's read thread -> hand-over ->
// user-interface loop -> OnData), beside a bare read loop on the same kind of
// descriptor: a SOCK_SEQPACKET socketpair whose reader thread blocks in
// read() and hands each report to the main thread through an atomic wait.
//
// Latency: one report in flight at a time, from the write of the report to
// the moment the main (user-interface) thread has it; p50 and p99 are
// counters. Throughput: bursts of 16 reports, fewer than the 32 input buffers
// of a handle so none is dropped. A summary with the ratios follows the table.
#include "hid/HidControllerClass.h"
#include "platform/services/hidservices.h"
#include "platform/sim/simbus.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Byte 0 stays zero; the send stamp takes bytes 1..8, and the rest is padding that is never read.
constexpr std::size_t kReportSize = 65;
// Each throughput iteration sends a whole burst and then waits for all of it, so at most 16
// reports are queued at any time.
constexpr std::uint64_t kBurst = 16;

// Sender and receiver read the same steady clock in one process, so the difference of two stamps
// is a latency; the absolute value has no meaning of its own.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The send time travels in data bytes 1..8 of the report.
std::vector<BYTE> StampedReport() {
    std::vector<BYTE> report(kReportSize, 0);
    const std::int64_t now = Now();
    // Native byte order; StampOf reads the value back the same way.
    std::memcpy(report.data() + 1, &now, sizeof now);
    return report;
}

// memcpy instead of a cast: the pointer may sit at an odd offset (buffer + 1), so a direct int64
// load could be misaligned.
std::int64_t StampOf(const BYTE* data) {
    std::int64_t stamp;
    std::memcpy(&stamp, data, sizeof stamp);
    return stamp;
}

// Everything stays zero for a benchmark that was filtered out or skipped, and PrintSummary prints
// those zeros as they are.
struct Figures {
    double reportsPerSecond = 0;
    double p50us = 0;
    double p99us = 0;
};
// Each benchmark can be run several times while the library settles on an iteration count; every
// run overwrites its entry, so the last run's figures are the ones summarised.
std::map<std::string, Figures> gFigures;

void ReportLatency(benchmark::State& state, std::vector<double>& micros, Figures& figures) {
    if (micros.empty())
        return;
    // Sorted in place; the caller's samples are reordered.
    std::sort(micros.begin(), micros.end());
    // The upper median: with 10 samples this is index 5, the sixth smallest.
    figures.p50us = micros[micros.size() / 2];
    // With 1000 samples the index is 990; with 10 samples it is 9, the largest.
    figures.p99us = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["p50_us"] = figures.p50us;
    state.counters["p99_us"] = figures.p99us;
}

void ReportRate(benchmark::State& state, std::uint64_t reports, Figures& figures, double seconds) {
    // kIsRate divides by the library's measured time, which is wall time here because every
    // benchmark uses UseRealTime.
    state.counters["reports_per_s"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
    // This separate figure for the summary uses the caller's own wall time over the whole loop.
    if (seconds > 0)
        figures.reportsPerSecond = static_cast<double>(reports) / seconds;
}

// --- The bare loop ---

class BareRig {
public:
    BareRig() {
        // SEQPACKET keeps message boundaries, so each read returns exactly one 65-byte report. On
        // failure no thread starts and Ready() is false.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, FFds) != 0)
            return;
        FReader = std::thread([this] { ReadLoop(); });
    }
    ~BareRig() {
        if (FReader.joinable()) {
            ::shutdown(FFds[1], SHUT_WR); // the reader sees the end
            // Joined before the descriptors are closed, so the reader never reads a closed
            // descriptor.
            FReader.join();
        }
        ::close(FFds[0]);
        ::close(FFds[1]);
    }
    BareRig(const BareRig&) = delete;
    BareRig& operator=(const BareRig&) = delete;

    bool Ready() const { return FReader.joinable(); }
    void Send() const {
        const std::vector<BYTE> report = StampedReport();
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; the
        // result is ignored.
        [[maybe_unused]] auto n = ::send(FFds[1], report.data(), report.size(), MSG_NOSIGNAL);
    }
    // The main thread waits until the reader has handed over `target` reports.
    void WaitFor(std::uint64_t target) {
        std::uint64_t seen = FCount.load(std::memory_order_acquire);
        while (seen < target) {
            // Blocks only while the count still equals `seen`. The loop then reloads and checks
            // again, because a burst wakes the waiter once per report.
            FCount.wait(seen, std::memory_order_acquire);
            seen = FCount.load(std::memory_order_acquire);
        }
    }
    std::uint64_t Count() const { return FCount.load(std::memory_order_acquire); }
    std::int64_t LastStamp() const { return FLastStamp.load(std::memory_order_acquire); }

private:
    void ReadLoop() {
        std::array<BYTE, kReportSize> buffer{};
        // Ends when read returns 0 after the writer's shutdown, or -1 on an error.
        while (::read(FFds[0], buffer.data(), buffer.size()) > 0) {
            // The stamp is stored before the count is raised, so a main thread that acquires the
            // new count also sees this stamp. During a burst, later reports overwrite it.
            FLastStamp.store(StampOf(buffer.data() + 1), std::memory_order_release);
            FCount.fetch_add(1, std::memory_order_release);
            FCount.notify_one();
        }
    }

    int FFds[2] = {-1, -1};
    std::thread FReader;
    std::atomic<std::uint64_t> FCount{0};
    std::atomic<std::int64_t> FLastStamp{0};
};

void BM_BareRead_Latency(benchmark::State& state) {
    BareRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::vector<double> micros;
    // Reserved up front so that growing the vector rarely costs time inside the timed loop.
    micros.reserve(1 << 16);
    const auto start = Clock::now();
    for (auto _ : state) {
        // Counted before the send: the reader may hand the report over
        // before the send returns.
        const std::uint64_t target = rig.Count() + 1;
        rig.Send();
        rig.WaitFor(target);
        // Measured on the main thread after its wake-up, so the figure includes the hand-over as
        // well as the socket transfer.
        micros.push_back(static_cast<double>(Now() - rig.LastStamp()) / 1000.0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figures& figures = gFigures["bare latency"];
    ReportRate(state, state.iterations(), figures, seconds);
    ReportLatency(state, micros, figures);
}
// Real time, because the main thread spends most of each iteration asleep in the atomic wait.
BENCHMARK(BM_BareRead_Latency)->UseRealTime();

void BM_BareRead_Throughput(benchmark::State& state) {
    BareRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        const std::uint64_t target = rig.Count() + kBurst;
        for (std::uint64_t i = 0; i < kBurst; ++i)
            rig.Send();
        rig.WaitFor(target);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ReportRate(state, state.iterations() * kBurst, gFigures["bare throughput"], seconds);
}
BENCHMARK(BM_BareRead_Throughput)->UseRealTime();

// --- The HID layer's read path ---

std::unique_ptr<THidPnPInfo> PnPInfoOf(kplat::sim::SimDeviceId id) {
    // Finds, among the present HID interfaces reported through the setup services, the one whose
    // device instance equals `id`; returns null if none matches or the list cannot be had.
    GUID guid{};
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return nullptr;
    std::unique_ptr<THidPnPInfo> info;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD index = 0; !info && SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface);
         ++index) {
        SP_DEVINFO_DATA devData{};
        devData.cbSize = sizeof devData;
        DWORD required = 0;
        // A first call with no buffer only learns the size needed for the detail data.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, &devData);
        // Rounded up to whole DWORDs, plus one DWORD, so the detail structure is DWORD-aligned and
        // never short.
        std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // By the SetupDi convention, cbSize is the size of the fixed structure, not of the buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, &devData) &&
            devData.DevInst == id)
            info = std::make_unique<THidPnPInfo>(set, devData, detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return info;
}

// The interface checked out with a data handler, its read thread reading.
class HidRig {
public:
    // Order matters: the services are bound before any controller or bus call, the handler is set
    // before CheckOut starts reading, and setup waits at most 5 s for the read handle.
    HidRig() : FBus(kplat::sim::UseSimulatedBus()) {
        if (!BindSetupServices() || !BindHidServices())
            return;
        FController = std::make_unique<THidDeviceController>();
        FId = FBus.Plug(kplat::sim::Kestrine256Interface());
        auto info = PnPInfoOf(FId);
        if (!info)
            return;
        FDevice = THidDevice::CreateForController(std::move(info), FController.get());
        FDevice->SetOnData(MakeMethod(this, &HidRig::OnData));
        FDevice->CheckOut();
        FTick.start(50); // lets a wait see its deadline
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // On timeout the loop just ends; Ready() then reports the failure.
        while (FDevice->HidOverlappedRead() == INVALID_HANDLE_VALUE && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ~HidRig() {
        // The device is deleted while the controller and services still exist. Pending events are
        // drained before the bus is released.
        delete FDevice; // stops the read thread
        FController.reset();
        UnbindSetupServices();
        UnbindHidServices();
        QCoreApplication::processEvents();
        kplat::sim::ReleaseSimulatedBus();
    }
    HidRig(const HidRig&) = delete;
    HidRig& operator=(const HidRig&) = delete;

    bool Ready() const { return FDevice && FDevice->HidOverlappedRead() != INVALID_HANDLE_VALUE; }
    void Inject() { FBus.InjectInputReport(FId, StampedReport()); }
    // Runs the user-interface loop as the application does until `target`
    // reports have reached OnData.
    bool WaitFor(std::uint64_t target) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // Gives up after 5 s, so a lost report skips the benchmark instead of hanging it. The
        // periodic tick makes WaitForMoreEvents return often enough to check the deadline.
        while (FDelivered < target) {
            if (Clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    std::uint64_t Delivered() const { return FDelivered; }
    std::int64_t LastLatencyNs() const { return FLastLatencyNs; }

private:
    void OnData(THidDevice* /*HidDev*/, BYTE /*ReportID*/, const void* Data, WORD /*Size*/) {
        // Runs on the user-interface thread during processEvents, so the latency covers the read
        // thread, the hand-over and the event dispatch. Unlike the bare reader, it takes the stamp
        // from the start of Data.
        FLastLatencyNs = Now() - StampOf(static_cast<const BYTE*>(Data));
        ++FDelivered;
    }

    kplat::sim::SimBus& FBus;
    std::unique_ptr<THidDeviceController> FController;
    kplat::sim::SimDeviceId FId = 0;
    THidDevice* FDevice = nullptr;
    QTimer FTick;
    std::uint64_t FDelivered = 0;
    std::int64_t FLastLatencyNs = 0;
};

void BM_OnData_Latency(benchmark::State& state) {
    HidRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("interface did not open");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    const auto start = Clock::now();
    for (auto _ : state) {
        // Taken before the inject, matching the bare loop's order.
        const std::uint64_t target = rig.Delivered() + 1;
        rig.Inject();
        if (!rig.WaitFor(target)) {
            state.SkipWithError("a report was lost");
            return;
        }
        micros.push_back(static_cast<double>(rig.LastLatencyNs()) / 1000.0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Figures& figures = gFigures["OnData latency"];
    ReportRate(state, state.iterations(), figures, seconds);
    ReportLatency(state, micros, figures);
}
BENCHMARK(BM_OnData_Latency)->UseRealTime();

void BM_OnData_Throughput(benchmark::State& state) {
    HidRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("interface did not open");
        return;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        // All 16 reports go out before any wait, so they queue on the read path together.
        const std::uint64_t target = rig.Delivered() + kBurst;
        for (std::uint64_t i = 0; i < kBurst; ++i)
            rig.Inject();
        if (!rig.WaitFor(target)) {
            state.SkipWithError("a report was lost");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ReportRate(state, state.iterations() * kBurst, gFigures["OnData throughput"], seconds);
}
BENCHMARK(BM_OnData_Throughput)->UseRealTime();

void PrintSummary() {
    // Copies of the entries; operator[] creates zeroed entries for benchmarks that did not run.
    const Figures bareLatency = gFigures["bare latency"];
    const Figures hidLatency = gFigures["OnData latency"];
    const Figures bareRate = gFigures["bare throughput"];
    const Figures hidRate = gFigures["OnData throughput"];
    std::printf("\nSummary (same run)\n");
    // Ratio of OnData to bare: 40000 against 100000 reports/s prints 0.400. If the bare figure is
    // zero, 0.0 is printed.
    std::printf("  bursts of %llu:  OnData %.0f reports/s, bare loop %.0f reports/s, ratio %.3f\n",
                static_cast<unsigned long long>(kBurst), hidRate.reportsPerSecond,
                bareRate.reportsPerSecond,
                bareRate.reportsPerSecond > 0 ? hidRate.reportsPerSecond / bareRate.reportsPerSecond
                                              : 0.0);
    std::printf("  one at a time: OnData %.0f reports/s, bare loop %.0f reports/s, ratio %.3f\n",
                hidLatency.reportsPerSecond, bareLatency.reportsPerSecond,
                bareLatency.reportsPerSecond > 0
                    ? hidLatency.reportsPerSecond / bareLatency.reportsPerSecond
                    : 0.0);
    // "added" is OnData minus bare: 85.0 us against 12.0 us prints 73.0 us.
    std::printf("  latency p50:   OnData %.1f us, bare loop %.1f us, added %.1f us\n",
                hidLatency.p50us, bareLatency.p50us, hidLatency.p50us - bareLatency.p50us);
    std::printf("  latency p99:   OnData %.1f us, bare loop %.1f us, added %.1f us\n",
                hidLatency.p99us, bareLatency.p99us, hidLatency.p99us - bareLatency.p99us);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // OnData runs on its thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Printed after every benchmark has run, so all four entries hold their final figures.
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
