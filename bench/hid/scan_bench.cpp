// One device-change scan of the controller with N simulated interfaces
// present, N = 8, 64, 512: time per scan and per device.
//
// Two scans are measured: the usual one, where nothing changed (every
// interface is still collected, opened, identified and given its
// plug-and-play information, then released again as a duplicate of the known
// device), and the first one, where all N arrive and are appended. Beside
// them, in the same run, two baselines made of the work that every scan does
// for every interface, without any device object or list: a walk of the
// setup services' interface list that opens each interface, reads its
// attributes and closes it again; and the same walk reading each interface's
// plug-and-play information.
//
// The machine is shared, so the summary that follows the table works on the
// time the scanning thread spent on the processor (wall time beside it):
// per-device times, their ratio to N = 8, and what a scan costs per device
// beyond the two baselines. A per-device time that stays flat as N grows is
// linear growth.
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/services/hidservices.h"
#include "platform/sim/simbus.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the calling thread, in seconds.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and processor time of the timed parts of one benchmark.
struct Stopwatch {
    double wall = 0;
    double cpu = 0;
    template <class Work> auto Time(Work work) {
        const auto wallStart = Clock::now();
        const double cpuStart = ThreadSeconds();
        auto result = work();
        cpu += ThreadSeconds() - cpuStart;
        wall += std::chrono::duration<double>(Clock::now() - wallStart).count();
        return result;
    }
};

struct PerScan {
    double wall = 0;
    double cpu = 0;
};
// Seconds per scan, by figure and N, measured by the benchmarks below.
std::map<std::string, std::map<std::int64_t, PerScan>> gPerScan;

constexpr const char* kUnchanged = "unchanged scan";
constexpr const char* kAllArrive = "first scan, all arrive";
constexpr const char* kOpenBaseline = "baseline: open, identify";
constexpr const char* kPnPBaseline = "baseline: plug-and-play info";

void Record(benchmark::State& state, const char* figure, const Stopwatch& watch) {
    const std::int64_t n = state.range(0);
    const auto scans = static_cast<double>(state.iterations());
    if (scans > 0)
        gPerScan[figure][n] = {watch.wall / scans, watch.cpu / scans};
    // Seconds per device: devices handled, as a rate, inverted.
    state.counters["per_device"] = benchmark::Counter(
        static_cast<double>(n) * scans, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The simulated bus with N interfaces plugged in and the services bound.
class BusRig {
public:
    explicit BusRig(std::int64_t devices) : FBus(kplat::sim::UseSimulatedBus()) {
        for (std::int64_t i = 0; i < devices; ++i)
            FBus.Plug(kplat::sim::Kestrine256Interface());
        FBound = BindSetupServices() && BindHidServices();
        DrainMessages(); // the bus's broadcasts
    }
    ~BusRig() {
        UnbindSetupServices();
        UnbindHidServices();
        DrainMessages();
        kplat::sim::ReleaseSimulatedBus();
    }
    BusRig(const BusRig&) = delete;
    BusRig& operator=(const BusRig&) = delete;

    bool Bound() const { return FBound; }

    static void DrainMessages() {
        QCoreApplication::processEvents();
        kplat::ProcessMessages();
    }

private:
    kplat::sim::SimBus& FBus;
    bool FBound = false;
};

// Counts the controller's events, so that a scan that found the wrong
// number of devices is reported instead of timed.
class EventCounter {
public:
    void Arrival(THidDevice* /*HidDev*/) { ++arrivals; }
    void Removal(THidDevice* /*HidDev*/) { ++removals; }
    int arrivals = 0;
    int removals = 0;
};

// A controller made as its form makes it, its first notification left
// undispatched: the benchmark runs the scans itself.
std::unique_ptr<THidDeviceController> MakeController(EventCounter& events) {
    auto controller = std::make_unique<THidDeviceController>();
    controller->BeginLoading();
    controller->SetOnArrival(MakeMethod(&events, &EventCounter::Arrival));
    controller->SetOnRemoval(MakeMethod(&events, &EventCounter::Removal));
    controller->Loaded();
    return controller;
}

void BM_Scan_Unchanged(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    BusRig rig(n);
    if (!rig.Bound()) {
        state.SkipWithError("services not bound");
        return;
    }
    EventCounter events;
    auto controller = MakeController(events);
    controller->DeviceChange();
    if (events.arrivals != n) {
        state.SkipWithError("the first scan did not find every device");
        return;
    }
    Stopwatch watch;
    for (auto _ : state) {
        watch.Time([&] {
            controller->DeviceChange();
            return 0;
        });
    }
    if (events.arrivals != n || events.removals != 0 || controller->NumCheckedInDevices() != n) {
        state.SkipWithError("a rescan changed the list");
        return;
    }
    Record(state, kUnchanged, watch);
}
BENCHMARK(BM_Scan_Unchanged)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Scan_AllArrive(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    BusRig rig(n);
    if (!rig.Bound()) {
        state.SkipWithError("services not bound");
        return;
    }
    Stopwatch watch;
    for (auto _ : state) {
        state.PauseTiming();
        EventCounter events;
        auto controller = MakeController(events);
        state.ResumeTiming();

        watch.Time([&] {
            controller->DeviceChange();
            return 0;
        });

        state.PauseTiming();
        const bool complete = events.arrivals == n && controller->NumCheckedInDevices() == n;
        controller.reset(); // releases the N devices, untimed
        BusRig::DrainMessages();
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("the scan did not find every device");
            return;
        }
    }
    Record(state, kAllArrive, watch);
}
BENCHMARK(BM_Scan_AllArrive)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

// The setup services' walk of every scan, calling Visit(set, devData, path)
// for each interface whose detail could be read; the number of visits that
// answered true.
using Visitor = bool (*)(HDEVINFO, const SP_DEVINFO_DATA&, LPCWSTR);

std::int64_t WalkInterfaces(Visitor Visit) {
    GUID guid{};
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    std::int64_t visited = 0;
    std::vector<DWORD> buffer;
    for (DWORD member = 0;; ++member) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, member, &iface))
            break;
        SP_DEVINFO_DATA devData{};
        devData.cbSize = sizeof devData;
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, &devData);
        if (required == 0)
            continue;
        buffer.assign((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, &devData))
            continue;
        if (Visit(set, devData, detail->DevicePath))
            ++visited;
    }
    SetupDiDestroyDeviceInfoList(set);
    return visited;
}

// The open, the attributes and the close of one interface.
bool OpenAndIdentify(HDEVINFO /*set*/, const SP_DEVINFO_DATA& /*devData*/, LPCWSTR path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    const bool identified = HidD_GetAttributes(file, &attributes) != FALSE;
    CloseHandle(file);
    return identified;
}

// The registry properties of one interface, as a scan reads them.
bool ReadPnPInfo(HDEVINFO set, const SP_DEVINFO_DATA& devData, LPCWSTR path) {
    const THidPnPInfo info(set, devData, path);
    return info.DeviceID() == devData.DevInst;
}

void Baseline(benchmark::State& state, const char* figure, Visitor visit) {
    const std::int64_t n = state.range(0);
    BusRig rig(n);
    if (!rig.Bound()) {
        state.SkipWithError("services not bound");
        return;
    }
    Stopwatch watch;
    for (auto _ : state) {
        if (watch.Time([&] { return WalkInterfaces(visit); }) != n) {
            state.SkipWithError("not every interface was visited");
            return;
        }
    }
    Record(state, figure, watch);
}

void BM_Baseline_OpenAndIdentify(benchmark::State& state) {
    Baseline(state, kOpenBaseline, OpenAndIdentify);
}
BENCHMARK(BM_Baseline_OpenAndIdentify)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Baseline_PnPInfo(benchmark::State& state) {
    Baseline(state, kPnPBaseline, ReadPnPInfo);
}
BENCHMARK(BM_Baseline_PnPInfo)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void PrintSummary() {
    std::printf("\nSummary (same run): one scan with N simulated interfaces, per scan and\n"
                "per device, on the scanning thread's processor (wall time beside)\n");
    std::printf("  %-30s %5s %10s %10s %14s %9s\n", "figure", "N", "cpu ms", "wall ms",
                "cpu us/device", "x at N=8");
    for (const char* figure : {kUnchanged, kAllArrive, kOpenBaseline, kPnPBaseline}) {
        const auto& byN = gPerScan[figure];
        const auto first = byN.find(8);
        const double perDeviceAt8 = first == byN.end() ? 0.0 : first->second.cpu / 8.0;
        for (const auto& [n, perScan] : byN) {
            const double perDevice = perScan.cpu / static_cast<double>(n);
            std::printf("  %-30s %5lld %10.3f %10.3f %14.2f %9.2f\n", figure,
                        static_cast<long long>(n), perScan.cpu * 1e3, perScan.wall * 1e3,
                        perDevice * 1e6, perDeviceAt8 > 0 ? perDevice / perDeviceAt8 : 0.0);
        }
    }
    std::printf("  Beyond both baselines, per device (cpu us):\n");
    const auto& open = gPerScan[kOpenBaseline];
    const auto& pnp = gPerScan[kPnPBaseline];
    for (const char* figure : {kUnchanged, kAllArrive}) {
        for (const auto& [n, perScan] : gPerScan[figure]) {
            const auto o = open.find(n);
            const auto p = pnp.find(n);
            if (o == open.end() || p == pnp.end())
                continue;
            const double beyond = perScan.cpu - o->second.cpu - p->second.cpu;
            std::printf("  %-30s %5lld %10.2f\n", figure, static_cast<long long>(n),
                        beyond / static_cast<double>(n) * 1e6);
        }
    }
    std::printf("  (a per-device time near x1 of N=8 as N grows is linear growth)\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the controller's window lives on its thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
