// The time to qualify a sound unit on a real kernel: inside the test guest,
// the interface as a USB gadget on dummy_hcd (acknowledging each output
// report at once, as tests/kernel's rig does), held through the controller
// over the Linux services as the program holds it; the fast screen beside
// the full walking plan, each to its verdict, taking turns at going first.
// The guest runs under emulation (TCG) unless the machine has KVM: the times
// are the guest's, their ratio is the figure.
//
// Outside the guest the program boots it itself (scripts/vm-test):
//   build-bench/bench/kernel/kernel_qualify_bench
#include "bench/kernel/guest_bench.h"
#include "hid/HidControllerClass.h"
#include "hid/HidDevice.h"
#include "platform/messages.h"
#include "platform/systemservices.h"
#include "qualify/HidQualifyPort.h"
#include "qualify/QualifyEngine.h"
#include "qualify/QualifyPlan.h"
#include "tests/kernel/guest.h"
#include "tests/kernel/rig.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace kestrine::test;
using Clock = std::chrono::steady_clock;

// The interface gadget, held through a controller, reading.
struct Held {
    std::unique_ptr<UsbGadget> gadget;
    std::unique_ptr<THidDeviceController> controller;
    THidDevice* device = nullptr;
    std::string error;

    void Data(THidDevice*, BYTE, const void*, WORD) {}

    Held() {
        gadget = std::make_unique<UsbGadget>(InterfaceGadgetModel(std::chrono::milliseconds(0)));
        if (!gadget->Plug()) {
            error = gadget->Error();
            return;
        }
        if (!WaitUntil([] { return FindFacts(kInterfaceVid, kInterfacePid).has_value(); },
                       std::chrono::seconds(60))) {
            error = "the interface's hidraw node did not come";
            return;
        }
        SettleUdev();
        controller = std::make_unique<THidDeviceController>();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!controller->CheckOutByID(device, kInterfaceVid, kInterfacePid) &&
               Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (device == nullptr) {
            error = "the controller did not hold the interface";
            return;
        }
        device->SetOnData(MakeMethod(this, &Held::Data));
        while (device->HidOverlappedRead() == INVALID_HANDLE_VALUE && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~Held() {
        if (device != nullptr)
            controller->CheckIn(device);
        controller.reset();
        kplat::ProcessMessages();
    }
};

Held& TheInterface() {
    static Held held;
    return held;
}

// Seconds to the verdict of one plan, and its steps; negative when the
// sound unit did not pass.
double Qualify(const TQualifyPlan& plan, int& steps) {
    Held& held = TheInterface();
    TQualifyConfig config = plan.Config(1);
    config.Timeout = std::chrono::milliseconds(1000);
    THidQualifyPort port(held.device);
    TQualifyEngine engine;
    bool finished = false;
    QObject::connect(&engine, &TQualifyEngine::Finished, [&] { finished = true; });
    const auto start = Clock::now();
    if (!engine.Start(config, &port))
        return -1.0;
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    steps = engine.Result().StepsDone;
    return engine.Result().Verdict() == TQualifyVerdict::Pass ? elapsed.count() : -1.0;
}

void BM_Qualify_Kernel(benchmark::State& state) {
    if (!TheInterface().error.empty()) {
        state.SkipWithError(TheInterface().error.c_str());
        return;
    }
    double fast = 0, full = 0;
    int fastSteps = 0, fullSteps = 0;
    bool fastFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (fastFirst) {
            a = Qualify(FastScreenPlan(), fastSteps);
            b = Qualify(FullWalkingPlan(), fullSteps);
        } else {
            b = Qualify(FullWalkingPlan(), fullSteps);
            a = Qualify(FastScreenPlan(), fastSteps);
        }
        fastFirst = !fastFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError("the sound unit did not pass");
            return;
        }
        state.SetIterationTime(a);
        fast += a;
        full += b;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0)
        return;
    state.counters["qualify_ms"] = 1e3 * fast / n;
    state.counters["baseline_qualify_ms"] = 1e3 * full / n;
    state.counters["steps"] = fastSteps;
    state.counters["baseline_steps"] = fullSteps;
}
BENCHMARK(BM_Qualify_Kernel)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("KESTRINE_VM_GUEST"))
        return RunInGuest(argc, argv, "kernel_qualify_bench.vm");
    if (!InsideTestGuest(argv[0]))
        return kSkipStatus;
    QCoreApplication app(argc, argv); // this thread is the user-interface thread
    if (!kplat::InstallSystemServices()) {
        std::fprintf(stderr, "the Linux services failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kplat::UninstallSystemServices();
    return 0;
}
