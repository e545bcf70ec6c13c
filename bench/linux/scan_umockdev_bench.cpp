// One controller scan over the Linux services, beside hidapi's hid_enumerate,
// both on the same umockdev testbed of N USB HID devices and in the same
// iterations (taking turns at going first).
//
// The scan is a new controller's first one: every device is found through
// the setup walk, opened, identified and handed to OnArrival, whose handler
// reads the three strings, as hid_enumerate reads them (and as the main
// window's handlers read the product string of each device). The controller's
// construction is counted, its destruction is not. Both sides must find
// exactly the N devices or the run fails.
//
// Counters: scan_ms (ours) beside baseline_scan_ms (hid_enumerate), their
// ratio, the time per device of each, the hidraw ioctls per device of our
// scan, and what one bare open and close of a testbed node costs. Beside the
// wall-clock times, scan_cpu_ms and baseline_scan_cpu_ms give the CPU time
// of the whole process over each (every thread, umockdev's own included,
// user and system): on a loaded machine they stay near their idle values
// where the wall-clock times do not.
//
// The testbed needs umockdev's preload library: without it the program
// starts itself again under umockdev-wrapper, so it runs as it is:
//   build-bench/bench/linux/linux_scan_bench
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/systemservices.h"
#include "tests/linux/testbed.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrine::test;
using Clock = std::chrono::steady_clock;

// CPU time of the whole process so far, in seconds.
double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall-clock and CPU seconds of one run.
struct Spent {
    double wall = -1;
    double cpu = 0;
};

constexpr USHORT kVendor = 0x1234;
constexpr auto kScanTimeout = std::chrono::seconds(30);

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
    d.bcdDevice = "0100";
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

// N devices on a testbed, each node answering like a real one, and the
// Linux services installed over them (after the devices exist, so that the
// hot-plug monitor sees no additions).
class Rig {
public:
    explicit Rig(int devices) : FDevices(devices) {
        std::string records = RootHubRecord();
        std::vector<UsbHidRecord> list;
        for (int i = 0; i < devices; ++i) {
            list.push_back(DeviceRecord(i));
            records += Records(list.back());
        }
        if (!FTestbed.Add(records, &FError))
            return;
        for (const UsbHidRecord& d : list)
            FNodes.push_back(std::make_unique<FakeHidraw>(FTestbed.Get(), d.Devnode(), FakeOf(d)));
        if (!kplat::InstallSystemServices()) {
            FError = "the Linux services did not install (libudev.so.1?)";
            return;
        }
        FInstalled = true;
    }
    ~Rig() {
        if (FInstalled)
            kplat::UninstallSystemServices();
        kplat::ProcessMessages();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    int Devices() const { return FDevices; }
    // hidraw ioctls answered so far, over every node.
    long Ioctls() const {
        long total = 0;
        for (const auto& node : FNodes)
            for (unsigned nr = 0x01; nr <= 0x0B; ++nr)
                total += node->IoctlCalls(nr);
        return total;
    }
    const std::string& Error() const { return FError; }

private:
    int FDevices;
    HidTestbed FTestbed;
    std::vector<std::unique_ptr<FakeHidraw>> FNodes;
    bool FInstalled = false;
    std::string FError;
};

std::unique_ptr<Rig>& TheRig() {
    static std::unique_ptr<Rig> rig;
    return rig;
}

Rig& RigFor(int devices) {
    std::unique_ptr<Rig>& rig = TheRig();
    if (!rig || rig->Devices() != devices) {
        rig.reset();
        rig = std::make_unique<Rig>(devices);
    }
    return *rig;
}

// What the application's handlers do with each arrival: read its strings.
struct ScanWatcher {
    int arrivals = 0;
    bool scanned = false;
    std::size_t characters = 0;
    void Arrival(THidDevice* HidDev) {
        if (HidDev->Attributes().VendorID != kVendor)
            return;
        ++arrivals;
        characters += HidDev->VendorName().size() + HidDev->ProductName().size() +
                      HidDev->SerialNumber().size();
    }
    void Change(TObject*) { scanned = true; }
};

// One first scan; a negative wall time when it did not find them all. The
// Linux services are installed afresh before it (untimed), so that nothing
// a former scan learned of the nodes is kept: each scan is a first one, as
// at the program's start.
Spent ControllerScan(int expected) {
    kplat::UninstallSystemServices();
    kplat::ProcessMessages();
    if (!kplat::InstallSystemServices())
        return Spent{};
    ScanWatcher watcher;
    std::unique_ptr<THidDeviceController> controller;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    controller = std::make_unique<THidDeviceController>();
    controller->SetOnArrival(MakeMethod(&watcher, &ScanWatcher::Arrival));
    controller->SetOnDeviceChange(MakeMethod(&watcher, &ScanWatcher::Change));
    while (!watcher.scanned && Clock::now() - start < kScanTimeout)
        kplat::ProcessMessages();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double cpu = ProcessCpuSeconds() - cpuStart;
    benchmark::DoNotOptimize(watcher.characters);
    controller.reset();
    return Spent{watcher.arrivals == expected ? elapsed.count() : -1.0, cpu};
}

// Microseconds of one bare open() and close() of a testbed node: umockdev
// connects every open of an emulated node to its own thread, which a real
// hidraw node does not cost; our scan opens each device, hid_enumerate never.
double BareOpenClose(int devices) {
    constexpr int kRounds = 4;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < devices; ++i) {
            const std::string node = "/dev/hidraw" + std::to_string(i);
            const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    return elapsed.count() / (kRounds * devices);
}

Spent HidapiEnumerate(int expected) {
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    hid_device_info* list = hid_enumerate(0, 0);
    int found = 0;
    std::size_t characters = 0;
    for (hid_device_info* info = list; info; info = info->next) {
        // Each entry must carry what the controller learns too: the usage
        // from the report descriptor.
        if (info->vendor_id == kVendor && info->usage_page == 0xFF00)
            ++found;
        for (const wchar_t* text :
             {info->manufacturer_string, info->product_string, info->serial_number})
            characters += text ? std::wcslen(text) : 0;
    }
    hid_free_enumeration(list);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double cpu = ProcessCpuSeconds() - cpuStart;
    benchmark::DoNotOptimize(characters);
    return Spent{found == expected ? elapsed.count() : -1.0, cpu};
}

void BM_Scan_Umockdev(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Rig& rig = RigFor(devices);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
    bool oursFirst = true;
    const long ioctlsBefore = rig.Ioctls();
    for (auto _ : state) {
        Spent scan, enumerate;
        if (oursFirst) {
            scan = ControllerScan(devices);
            enumerate = HidapiEnumerate(devices);
        } else {
            enumerate = HidapiEnumerate(devices);
            scan = ControllerScan(devices);
        }
        oursFirst = !oursFirst;
        if (scan.wall < 0) {
            state.SkipWithError("the controller's scan did not find every device");
            return;
        }
        if (enumerate.wall < 0) {
            state.SkipWithError("hid_enumerate did not find every device");
            return;
        }
        state.SetIterationTime(scan.wall);
        ours += scan.wall;
        theirs += enumerate.wall;
        oursCpu += scan.cpu;
        theirsCpu += enumerate.cpu;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0 || theirs <= 0)
        return;
    state.counters["devices"] = devices;
    state.counters["scan_ms"] = 1e3 * ours / n;
    state.counters["baseline_scan_ms"] = 1e3 * theirs / n;
    state.counters["scan_us_per_device"] = 1e6 * ours / n / devices;
    state.counters["baseline_scan_us_per_device"] = 1e6 * theirs / n / devices;
    state.counters["ratio"] = ours / theirs;
    state.counters["scan_cpu_ms"] = 1e3 * oursCpu / n;
    state.counters["baseline_scan_cpu_ms"] = 1e3 * theirsCpu / n;
    // Every ioctl on a testbed node is a round trip to umockdev's thread,
    // which hid_enumerate (sysfs only) never makes.
    state.counters["testbed_open_close_us"] = BareOpenClose(devices);
    state.counters["scan_ioctls_per_device"] =
        static_cast<double>(rig.Ioctls() - ioctlsBefore) / n / devices;
}
BENCHMARK(BM_Scan_Umockdev)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

// A later scan of the same devices, nothing plugged or pulled meanwhile: what
// every device change costs the user-interface thread once the devices are
// known (each present device is still opened and identified again, and its
// duplicate released). Beside it, hid_enumerate of the same testbed.
void BM_Rescan_Umockdev(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Rig& rig = RigFor(devices);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    ScanWatcher watcher;
    THidDeviceController controller;
    controller.SetOnArrival(MakeMethod(&watcher, &ScanWatcher::Arrival));
    controller.SetOnDeviceChange(MakeMethod(&watcher, &ScanWatcher::Change));
    const auto deadline = Clock::now() + kScanTimeout;
    while (!watcher.scanned && Clock::now() < deadline)
        kplat::ProcessMessages();
    if (watcher.arrivals != devices) {
        state.SkipWithError("the first scan did not find every device");
        return;
    }
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        controller.DeviceChange();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        oursCpu += ProcessCpuSeconds() - cpuStart;
        const Spent enumerate = HidapiEnumerate(devices);
        if (controller.NumCheckedInDevices() != devices || enumerate.wall < 0) {
            state.SkipWithError("a scan lost a device");
            return;
        }
        state.SetIterationTime(elapsed.count());
        ours += elapsed.count();
        theirs += enumerate.wall;
        theirsCpu += enumerate.cpu;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0)
        return;
    state.counters["devices"] = devices;
    state.counters["rescan_ms"] = 1e3 * ours / n;
    state.counters["baseline_rescan_ms"] = 1e3 * theirs / n;
    state.counters["rescan_cpu_ms"] = 1e3 * oursCpu / n;
    state.counters["baseline_rescan_cpu_ms"] = 1e3 * theirsCpu / n;
}
BENCHMARK(BM_Rescan_Umockdev)->Arg(150)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    if (hid_init() != 0) {
        std::fprintf(stderr, "hid_init failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheRig().reset();
    hid_exit();
    return 0;
}
