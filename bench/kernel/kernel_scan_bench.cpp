// One controller scan over the Linux services beside hidapi's hid_enumerate,
// on a real kernel: inside the test guest, over the interface as a USB gadget
// and 31 uhid devices (32 hidraw nodes), in the same iterations, taking turns
// at going first.
//
// The scan is a new controller's first one: every node is found through the
// setup walk, opened, identified and handed to OnArrival, whose handler reads
// the three strings, as hid_enumerate reads them. The controller's
// construction is counted, its destruction is not. Both must find every node
// or the run fails. The guest runs under emulation (TCG) unless the machine
// has KVM: the times are the guest's, their ratio is the figure.
//
// Outside the guest the program boots it itself (scripts/vm-test) and runs
// there, so bench/run runs it like the others:
//   build-bench/bench/kernel/kernel_scan_bench
#include "bench/kernel/guest_bench.h"
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/systemservices.h"
#include "tests/kernel/devices.h"
#include "tests/kernel/guest.h"
#include "tests/kernel/rig.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kestrine::test;
using Clock = std::chrono::steady_clock;

constexpr int kUhidDevices = 31;
constexpr auto kScanTimeout = std::chrono::seconds(60);

// The gadget and the uhid devices, made once.
struct Devices {
    std::unique_ptr<UsbGadget> gadget;
    std::vector<std::unique_ptr<UhidDevice>> uhid;
    std::string error;
    int nodes = 0;

    Devices() {
        gadget = std::make_unique<UsbGadget>(InterfaceGadgetModel(1ms));
        if (!gadget->Plug()) {
            error = gadget->Error();
            return;
        }
        for (int i = 0; i < kUhidDevices; ++i) {
            UhidDevice::Model model;
            model.bus = BUS_BLUETOOTH;
            model.vendor = 0xB000;
            model.product = static_cast<std::uint16_t>(i + 1);
            model.name = "Capteur " + std::to_string(i);
            model.uniq = "KB-" + std::to_string(1000 + i);
            model.descriptor = InterfaceDescriptor();
            uhid.push_back(std::make_unique<UhidDevice>());
            if (int err = uhid.back()->Create(model)) {
                error = std::string("uhid: ") + std::strerror(err);
                return;
            }
        }
        nodes = kUhidDevices + 1;
        if (!WaitUntil([&] { return static_cast<int>(ReadHidrawFacts().size()) == nodes; }, 60s))
            error = "not every hidraw node came";
        SettleUdev();
    }
};

Devices& TheDevices() {
    static Devices devices;
    return devices;
}

struct ScanWatcher {
    int arrivals = 0;
    bool scanned = false;
    std::size_t characters = 0;
    void Arrival(THidDevice* HidDev) {
        ++arrivals;
        characters += HidDev->VendorName().size() + HidDev->ProductName().size() +
                      HidDev->SerialNumber().size();
    }
    void Change(TObject*) { scanned = true; }
};

// Seconds of one first scan; negative when it did not find them all. The
// Linux services are installed afresh before it (untimed), so that nothing
// a former scan learned of the nodes is kept: each scan is a first one, as
// at the program's start.
double ControllerScan(int expected) {
    kplat::UninstallSystemServices();
    kplat::ProcessMessages();
    if (!kplat::InstallSystemServices())
        return -1.0;
    ScanWatcher watcher;
    std::unique_ptr<THidDeviceController> controller;
    const auto start = Clock::now();
    controller = std::make_unique<THidDeviceController>();
    controller->SetOnArrival(MakeMethod(&watcher, &ScanWatcher::Arrival));
    controller->SetOnDeviceChange(MakeMethod(&watcher, &ScanWatcher::Change));
    while (!watcher.scanned && Clock::now() - start < kScanTimeout)
        kplat::ProcessMessages();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    benchmark::DoNotOptimize(watcher.characters);
    controller.reset();
    return watcher.arrivals == expected ? elapsed.count() : -1.0;
}

double HidapiEnumerate(int expected) {
    const auto start = Clock::now();
    hid_device_info* list = hid_enumerate(0, 0);
    int found = 0;
    std::size_t characters = 0;
    for (hid_device_info* info = list; info; info = info->next) {
        found += info->usage_page == 0xFF00; // the usage, from the descriptor, as ours
        for (const wchar_t* text :
             {info->manufacturer_string, info->product_string, info->serial_number})
            characters += text ? std::wcslen(text) : 0;
    }
    hid_free_enumeration(list);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    benchmark::DoNotOptimize(characters);
    return found == expected ? elapsed.count() : -1.0;
}

void BM_Scan_Kernel(benchmark::State& state) {
    Devices& devices = TheDevices();
    if (!devices.error.empty()) {
        state.SkipWithError(devices.error.c_str());
        return;
    }
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double scan = 0, enumerate = 0;
        if (oursFirst) {
            scan = ControllerScan(devices.nodes);
            enumerate = HidapiEnumerate(devices.nodes);
        } else {
            enumerate = HidapiEnumerate(devices.nodes);
            scan = ControllerScan(devices.nodes);
        }
        oursFirst = !oursFirst;
        if (scan < 0 || enumerate < 0) {
            state.SkipWithError(scan < 0 ? "the controller's scan did not find every node"
                                         : "hid_enumerate did not find every node");
            return;
        }
        state.SetIterationTime(scan);
        ours += scan;
        theirs += enumerate;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0 || theirs <= 0)
        return;
    state.counters["devices"] = devices.nodes;
    state.counters["scan_ms"] = 1e3 * ours / n;
    state.counters["baseline_scan_ms"] = 1e3 * theirs / n;
    state.counters["scan_us_per_device"] = 1e6 * ours / n / devices.nodes;
    state.counters["baseline_scan_us_per_device"] = 1e6 * theirs / n / devices.nodes;
    state.counters["ratio"] = ours / theirs;
}
// A scan takes a fifth of a second under emulation, and single ones vary by
// half: sixteen rounds, both sides taking turns.
BENCHMARK(BM_Scan_Kernel)
    ->Arg(kUhidDevices + 1)
    ->Iterations(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("KESTRINE_VM_GUEST"))
        return RunInGuest(argc, argv, "kernel_scan_bench.vm");
    if (!InsideTestGuest(argv[0]))
        return kSkipStatus;
    QCoreApplication app(argc, argv); // this thread is the user-interface thread
    if (hid_init() != 0 || !kplat::InstallSystemServices()) {
        std::fprintf(stderr, "hid_init or the Linux services failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kplat::UninstallSystemServices();
    hid_exit();
    return 0;
}
