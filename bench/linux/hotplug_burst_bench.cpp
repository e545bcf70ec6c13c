// A burst of hot-plugged devices over the Linux services, on a umockdev
// testbed: 150 USB HID devices are plugged one right after the other by
// another thread, as a powered-up hub hands them to the kernel, while a
// controller runs on this (the user-interface) thread.
//
// Figures, per iteration:
// - listed_ms: from the first plug until the controller has every device in
//   its list (each arrival handled as the window does: strings read);
// - max_stall_ms: the longest time the user-interface thread's loop did not
//   turn meanwhile (a 2 ms timer notes the gaps between its ticks);
// - broadcasts: device changes posted during the burst (each one a scan).
// Baseline, in the same iteration and on the same testbed: the 150 devices
// already present, found by a new controller's first scan; the time it
// takes and the stall it makes are the least a burst can cost.
//
// umockdev hands each uevent to the monitor's socket, whose queue holds only
// ten datagrams (net.unix.max_dgram_qlen), and aborts when it is full; a
// kernel queues far more. So the plugging thread plugs the next device only
// while the user-interface loop is turning (its timer ticked in the last
// few milliseconds): during a scan the burst waits, as a kernel's queue
// would fill. listed_ms counts those waits.
//
// The testbed needs umockdev's preload library: without it the program
// starts itself again under umockdev-wrapper.
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/systemservices.h"
#include "tests/linux/testbed.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrine::test;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr USHORT kVendor = 0x1234;
constexpr auto kTimeout = std::chrono::seconds(120);

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

UsbHidRecord DeviceRecord(int i) {
    UsbHidRecord d;
    d.port = std::to_string(i + 1);
    d.devnum = i + 2;
    d.idVendor = Hex4(kVendor);
    d.idProduct = Hex4(0x100 + static_cast<unsigned>(i));
    d.manufacturer = "Kestrine Labs";
    d.product = "Capteur " + std::to_string(i);
    d.serial = "KB-" + std::to_string(1000 + i);
    d.hidInstance = Hex4(static_cast<unsigned>(i + 1));
    d.descriptor = InterfaceDescriptor();
    d.minor = i;
    d.initialized = std::to_string(1000 + i);
    d.usbfsNode = false;
    return d;
}

// What the window does with each arrival: read its strings.
struct Watcher {
    int arrivals = 0;
    bool scanned = false;
    std::size_t characters = 0;
    void Arrival(THidDevice* HidDev) {
        if (HidDev->Attributes().VendorID != kVendor)
            return;
        ++arrivals;
        characters += HidDev->VendorName().size() + HidDev->ProductName().size();
    }
    void Change(TObject*) { scanned = true; }
};

// When the user-interface loop last turned, for the plugging thread.
std::atomic<Clock::rep> gLastTurn{0};

void NoteTurn() {
    gLastTurn.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool LoopTurnedLately() {
    const Clock::duration since = Clock::now().time_since_epoch() -
                                  Clock::duration(gLastTurn.load(std::memory_order_relaxed));
    return since < std::chrono::milliseconds(4);
}

// The longest gap between ticks of a 2 ms timer of the user-interface loop.
class StallMeter {
public:
    StallMeter() {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            FLongest = std::max(FLongest, now - FLast);
            FLast = now;
            NoteTurn();
        });
        FLast = Clock::now();
        FTimer.start(2);
    }
    double LongestMs() {
        FLongest = std::max(FLongest, Clock::now() - FLast);
        return Ms(FLongest).count();
    }

private:
    QTimer FTimer;
    Clock::time_point FLast;
    Clock::duration FLongest{};
};

bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kTimeout;
    QTimer tick; // bounds each wait for events
    tick.start(20);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        kplat::ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::unique_ptr<THidDeviceController> StartController(Watcher& watcher) {
    auto controller = std::make_unique<THidDeviceController>();
    controller->SetOnArrival(MakeMethod(&watcher, &Watcher::Arrival));
    controller->SetOnDeviceChange(MakeMethod(&watcher, &Watcher::Change));
    return controller;
}

struct Figures {
    double listedMs = -1, stallMs = 0, baselineListedMs = -1, baselineStallMs = 0;
    int broadcasts = 0;
    std::string error;
};

// One burst of devices on a fresh testbed, then the baseline scan of them.
Figures OneBurst(int devices) {
    Figures f;
    HidTestbed testbed;
    if (!testbed.Add(RootHubRecord(), &f.error))
        return f;
    if (!kplat::InstallSystemServices()) {
        f.error = "the Linux services did not install (libudev.so.1?)";
        return f;
    }
    std::vector<std::unique_ptr<FakeHidraw>> nodes;
    {
        Watcher watcher;
        auto controller = StartController(watcher);
        PumpUntil([&] { return watcher.scanned; }); // the first scan: nothing there
        int broadcasts = 0;
        HWND counter = kplat::AllocateHWnd([&](kplat::TMessage& m) {
            if (m.Msg == WM_DEVICECHANGE)
                ++broadcasts;
        });
        StallMeter meter;
        const auto start = Clock::now();
        NoteTurn();
        std::atomic<bool> stop{false};
        std::thread plugger([&] {
            for (int i = 0; i < devices && !stop; ++i) {
                while (!LoopTurnedLately() && !stop)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                const UsbHidRecord d = DeviceRecord(i);
                testbed.Add(Records(d));
                nodes.push_back(
                    std::make_unique<FakeHidraw>(testbed.Get(), d.Devnode(), FakeOf(d)));
            }
        });
        const bool listed = PumpUntil([&] { return watcher.arrivals == devices; });
        const Ms elapsed = Clock::now() - start;
        f.stallMs = meter.LongestMs();
        stop = true;
        plugger.join();
        kplat::DeallocateHWnd(counter);
        f.broadcasts = broadcasts;
        if (!listed) {
            f.error = "only " + std::to_string(watcher.arrivals) +
                      " of the burst's devices listed, " + std::to_string(nodes.size()) +
                      " plugged, " + std::to_string(broadcasts) + " scans";
            kplat::UninstallSystemServices();
            return f;
        }
        f.listedMs = elapsed.count();
        benchmark::DoNotOptimize(watcher.characters);
    }
    {
        Watcher watcher;
        StallMeter meter;
        const auto start = Clock::now();
        auto controller = StartController(watcher);
        const bool listed = PumpUntil([&] { return watcher.scanned; });
        const Ms elapsed = Clock::now() - start;
        f.baselineStallMs = meter.LongestMs();
        if (listed && watcher.arrivals == devices)
            f.baselineListedMs = elapsed.count();
        else
            f.error = "the baseline scan did not find every device";
    }
    kplat::UninstallSystemServices();
    kplat::ProcessMessages();
    nodes.clear();
    return f;
}

void BM_HotplugBurst(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Figures sum;
    sum.listedMs = sum.baselineListedMs = 0;
    double worstStall = 0, worstBaselineStall = 0;
    for (auto _ : state) {
        const Figures f = OneBurst(devices);
        if (!f.error.empty()) {
            state.SkipWithError(f.error.c_str());
            return;
        }
        state.SetIterationTime(f.listedMs / 1e3);
        sum.listedMs += f.listedMs;
        sum.baselineListedMs += f.baselineListedMs;
        sum.broadcasts += f.broadcasts;
        worstStall = std::max(worstStall, f.stallMs);
        worstBaselineStall = std::max(worstBaselineStall, f.baselineStallMs);
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0)
        return;
    state.counters["devices"] = devices;
    state.counters["listed_ms"] = sum.listedMs / n;
    state.counters["baseline_listed_ms"] = sum.baselineListedMs / n;
    state.counters["max_stall_ms"] = worstStall;
    state.counters["baseline_max_stall_ms"] = worstBaselineStall;
    state.counters["broadcasts"] = sum.broadcasts / n;
}
BENCHMARK(BM_HotplugBurst)->Arg(150)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

bool UnderUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev-preload");
}

// Starts this program again under umockdev-wrapper; returns only on failure.
int RunUnderUmockdev(int argc, char** argv) {
    if (std::getenv("KESTRINE_UMOCKDEV_REEXEC")) {
        std::fprintf(stderr, "umockdev's preload library did not load\n");
        return 1;
    }
    ::setenv("KESTRINE_UMOCKDEV_REEXEC", "1", 1);
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink /proc/self/exe");
        return 1;
    }
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper"), self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror("umockdev-wrapper (Debian package umockdev)");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (!UnderUmockdev())
        return RunUnderUmockdev(argc, argv);
    QCoreApplication app(argc, argv); // this thread is the user-interface thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
