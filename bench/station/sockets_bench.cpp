// The production station on the simulated bus, each unit acknowledging after
// 2 ms as a device on a USB bus does:
//
//  * four sound units plugged at once, each qualified with the fast screen on
//    its own socket, until the four have been reported and recorded; beside
//    one unit alone through the same station and plan. Side by side, four
//    should take little longer than one.
//  * from the plug to the first step written to the unit, beside the plug to
//    the arrival that a bare controller of its own reports for the same
//    device (the scan alone).
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/setupapitypes.h"
#include "platform/sim/simbus.h"
#include "station/Station.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAckDelay = std::chrono::milliseconds(2);
constexpr auto kDeadline = std::chrono::seconds(60);

TStationSettings BenchSettings(const QTemporaryDir& dir) {
    TStationSettings settings;
    settings.Plan = FastScreenPlan();
    settings.Plan.Timeout = std::chrono::milliseconds(1000);
    settings.Reports = {false, false, false};
    settings.Records.Backend = TRecordsBackend::SQLite;
    settings.Records.FilePath = dir.filePath(QStringLiteral("bench.sqlite"));
    settings.RecordsSpool = dir.filePath(QStringLiteral("spool.sqlite"));
    settings.Simulated = true;
    return settings;
}

template <class Cond> bool PumpUntil(Cond cond) {
    const auto end = Clock::now() + kDeadline;
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        kplat::ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

kplat::sim::SimDeviceModel Unit(int socket) {
    auto model = kplat::sim::Kestrine256Interface(kAckDelay);
    const std::string port = "1-" + std::to_string(socket + 1);
    // Each its own serial number: a duplicate would wait for the operator.
    const std::string serial = "KQ-BENCH-" + std::to_string(socket + 1);
    model.SerialNumber = WideString(serial.begin(), serial.end());
    model.Properties[SPDRP_LOCATION_PATHS] =
        kplat::MultiTextProperty({WideString(port.begin(), port.end())});
    return model;
}

// Plugs count units at once and waits for their outcomes; unplugs them after.
void RunUnits(benchmark::State& state, int count) {
    QTemporaryDir dir;
    auto& bus = kplat::sim::UseSimulatedBus();
    TStation station(BenchSettings(dir));
    int finished = 0;
    int removed = 0;
    QObject::connect(&station, &TStation::UnitFinished, [&] { ++finished; });
    QObject::connect(&station, &TStation::UnitRemoved, [&] { ++removed; });
    if (!station.Start()) {
        state.SkipWithError("station did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<kplat::sim::SimDeviceId> ids;
        const int finishedBefore = finished;
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            ids.push_back(bus.Plug(Unit(i)));
        if (!PumpUntil([&] { return finished >= finishedBefore + count; })) {
            state.SkipWithError("the units did not finish");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const int removedBefore = removed;
        for (auto id : ids)
            bus.Unplug(id);
        PumpUntil([&] { return removed >= removedBefore + count; });
    }
    station.Stop();
    kplat::sim::ReleaseSimulatedBus();
}

void BM_Station_OneAlone(benchmark::State& state) {
    RunUnits(state, 1);
}
BENCHMARK(BM_Station_OneAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Station_FourAtOnce(benchmark::State& state) {
    RunUnits(state, 4);
}
BENCHMARK(BM_Station_FourAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A bare controller's arrival of the device, as the scan alone gives it.
struct ArrivalWatch {
    Clock::time_point at{};
    void Arrival(THidDevice*) {
        if (at == Clock::time_point{})
            at = Clock::now();
    }
};

void BM_Station_PlugToFirstStep(benchmark::State& state) {
    QTemporaryDir dir;
    auto& bus = kplat::sim::UseSimulatedBus();
    TStation station(BenchSettings(dir));
    int finished = 0;
    int removed = 0;
    QObject::connect(&station, &TStation::UnitFinished, [&] { ++finished; });
    QObject::connect(&station, &TStation::UnitRemoved, [&] { ++removed; });
    station.Start();
    ArrivalWatch watch;
    THidDeviceController bare;
    bare.SetOnArrival(MakeMethod(&watch, &ArrivalWatch::Arrival));
    PumpUntil([] { return true; });
    std::vector<double> steps;
    std::vector<double> arrivals;
    for (auto _ : state) {
        watch.at = {};
        const int finishedBefore = finished;
        const int removedBefore = removed;
        const auto plugged = Clock::now();
        const auto id = bus.Plug(Unit(0));
        Clock::time_point firstStep{};
        PumpUntil([&] {
            if (firstStep == Clock::time_point{} && !bus.OutputReports(id).empty())
                firstStep = Clock::now();
            return firstStep != Clock::time_point{} && watch.at != Clock::time_point{};
        });
        steps.push_back(std::chrono::duration<double, std::milli>(firstStep - plugged).count());
        arrivals.push_back(std::chrono::duration<double, std::milli>(watch.at - plugged).count());
        PumpUntil([&] { return finished > finishedBefore; });
        bus.Unplug(id);
        PumpUntil([&] { return removed > removedBefore; });
    }
    std::sort(steps.begin(), steps.end());
    std::sort(arrivals.begin(), arrivals.end());
    if (!steps.empty()) {
        state.counters["first_step_ms"] = steps[steps.size() / 2];
        state.counters["arrival_ms"] = arrivals[arrivals.size() / 2];
        state.counters["first_step_max_ms"] = steps.back();
        state.counters["arrival_max_ms"] = arrivals.back();
    }
    station.Stop();
    bare.SetOnArrival(THidPlugEvent());
    kplat::sim::ReleaseSimulatedBus();
}
BENCHMARK(BM_Station_PlugToFirstStep)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv); // the deliveries and timers run on its thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
