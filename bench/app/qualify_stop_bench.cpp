// "Arrêter" during a run of "Test automatique des voies", as the operator
// clicks it: the main window holds the simulated interface (acknowledging at
// once) and the dialog plays random patterns; at a step that changes from run
// to run, a mouse press and release on Arrêter are queued on the event loop,
// as the system queues a click. The figure is the time from queuing the click
// until the run has ended (the engine's end of run, after which the dialog
// shows the result and the command buttons are back); beside it, in the same
// run just before, the time a queued event that does nothing waits to be
// handled: how soon the loop of a running test gets to a click at all. Worst
// and median over the runs, in ms. A run that writes anything after the
// operator's report fails the benchmark.
#include "app/frmMain.h"
#include "app/frmQualify.h"
#include "app/uRes.h"
#include "hid/HidDevice.h"
#include "interface/InterfaceWriter.h"
#include "platform/sim/simbus.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 40;
constexpr int kPatterns = 100000; // far more steps than any run here plays

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Runs the loop until done() or the time is up.
template <class Done>
bool PumpUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The main window holding the simulated interface, and its dialog set for a
// long run of random patterns.
class Rig {
public:
    Rig() : FBus(kplat::sim::UseSimulatedBus()) {
        FId = FBus.Plug(kplat::sim::Kestrine256Interface());
        FWindow = std::make_unique<TfmMain>();
        FWindow->show();
        PumpUntil([this] {
            return FWindow->MyHidDev != nullptr &&
                   FWindow->MyHidDev->HidOverlappedRead() != INVALID_HANDLE_VALUE;
        });
        FWindow->ActToolsQualify->trigger();
        FDialog = FWindow->QualifyWindow();
        FDialog->edtOperator->setText(QStringLiteral("Banc de mesure"));
        FDialog->chkFastScreen->setChecked(false);
        for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
            FDialog->chkSequences[i]->setChecked(kQualifySequences[i] == TQualifySequence::Random);
        FDialog->spnPatterns->setValue(kPatterns);
        FDialog->spnTimeout->setValue(1000);
    }
    ~Rig() {
        FWindow.reset();
        QApplication::processEvents();
        kplat::sim::ReleaseSimulatedBus();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Ready() const { return FDialog != nullptr && FWindow->MyHidDev != nullptr; }
    // Every write now waits that long before the device takes it.
    void DelayWrites(std::chrono::milliseconds delay) { FBus.DelayWrites(FId, delay); }
    TfmQualify& Dialog() { return *FDialog; }
    // No write of the interface in flight: a run that starts now has the
    // device to itself.
    bool WriterIdle() {
        const std::shared_ptr<TInterfaceWriter> writer = FWindow->HeldDeviceWriter();
        return writer != nullptr && !writer->Busy();
    }
    std::size_t Written() const { return FBus.OutputReports(FId).size(); }
    // The operator's report here: every channel off.
    bool LastWrittenAllOff() const {
        const auto written = FBus.OutputReports(FId);
        return !written.empty() && std::all_of(written.back().begin(), written.back().end(),
                                               [](BYTE b) { return b == 0; });
    }

private:
    kplat::sim::SimBus& FBus;
    kplat::sim::SimDeviceId FId = 0;
    std::unique_ptr<TfmMain> FWindow;
    TfmQualify* FDialog = nullptr;
};

// A click as the system hands it over: press and release, queued.
void QueueClick(QPushButton* button) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QApplication::postEvent(button,
                            new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                            Qt::LeftButton, Qt::NoModifier));
    QApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// The baseline: how long an event that does nothing waits in the window's
// queue, posted where the click will be.
double QueuedNoOpMs(TfmQualify& dialog) {
    const auto posted = Clock::now();
    Clock::time_point handled;
    QMetaObject::invokeMethod(
        &dialog, [&handled] { handled = Clock::now(); }, Qt::QueuedConnection);
    PumpUntil([&] { return handled != Clock::time_point{}; });
    return Ms(handled - posted);
}

// Clicks Arrêter as the system would; from the click to the engine's end
// (ended is set by its Finished signal), or nothing when the run did not end
// as stopped.
std::optional<double> StopByClickMs(TfmQualify& dialog, const Clock::time_point& ended) {
    const auto clicked = Clock::now();
    QueueClick(dialog.btnStop);
    if (!PumpUntil([&] { return dialog.HasResult(); }) ||
        dialog.Result().End != TQualifyEnd::Stopped)
        return std::nullopt;
    return Ms(ended - clicked);
}

void BM_Qualify_Stop(benchmark::State& state) {
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the window does not hold the interface");
        return;
    }
    TfmQualify& dialog = rig.Dialog();
    Clock::time_point ended;
    QObject::connect(&dialog.Engine(), &TQualifyEngine::Finished, [&] { ended = Clock::now(); });
    std::vector<double> stops;
    std::vector<double> queued;
    int run = 0;
    for (auto _ : state) {
        const int stopAt = 20 + (run++ * 37) % 200;
        const std::size_t before = rig.Written();
        dialog.btnStart->click();
        if (!dialog.Running() ||
            !PumpUntil([&] { return dialog.Engine().StepsDone() >= stopAt; })) {
            state.SkipWithError("the run did not start or stalled");
            return;
        }
        queued.push_back(QueuedNoOpMs(dialog));
        const std::optional<double> stop = StopByClickMs(dialog, ended);
        if (!stop) {
            state.SkipWithError("Arrêter did not end the run");
            return;
        }
        stops.push_back(*stop);
        // The bus records the reports a little after they are written: once
        // it has them all, the steps done, the one under way at the click and
        // the operator's report, nothing more comes.
        const std::size_t expected =
            before + static_cast<std::size_t>(dialog.Result().StepsDone) + 2;
        PumpUntil([&] { return rig.Written() >= expected; });
        const auto settle = Clock::now() + std::chrono::milliseconds(20);
        PumpUntil([&] { return Clock::now() > settle; });
        if (rig.Written() != expected || !rig.LastWrittenAllOff()) {
            state.SkipWithError("a report was written after the operator's own");
            return;
        }
    }
    state.counters["stop_max_ms"] = *std::max_element(stops.begin(), stops.end());
    state.counters["stop_p50_ms"] = Median(stops);
    state.counters["queued_max_ms"] = *std::max_element(queued.begin(), queued.end());
    state.counters["queued_p50_ms"] = Median(queued);
}
BENCHMARK(BM_Qualify_Stop)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same click on a device that takes 3 s to accept each write (past the
// writer's 1 s bound): Arrêter comes while a write is in flight, and must not
// wait for it. The baseline is again a queued event that does nothing.
void BM_Qualify_StopDuringASlowWrite(benchmark::State& state) {
    constexpr auto kWriteDelay = std::chrono::milliseconds(3000);
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("the window does not hold the interface");
        return;
    }
    TfmQualify& dialog = rig.Dialog();
    Clock::time_point ended;
    QObject::connect(&dialog.Engine(), &TQualifyEngine::Finished, [&] { ended = Clock::now(); });
    std::vector<double> stops;
    std::vector<double> queued;
    for (auto _ : state) {
        rig.DelayWrites(kWriteDelay);
        dialog.btnStart->click();
        if (!dialog.Running()) {
            state.SkipWithError("the run did not start");
            return;
        }
        queued.push_back(QueuedNoOpMs(dialog));
        const std::optional<double> stop = StopByClickMs(dialog, ended);
        if (!stop) {
            state.SkipWithError("Arrêter did not end the run");
            return;
        }
        stops.push_back(*stop);
        // The operator's report still goes out: let the device take it at
        // once, so that the next run starts on an idle interface.
        rig.DelayWrites(std::chrono::milliseconds(0));
        if (!PumpUntil([&] { return rig.LastWrittenAllOff() && rig.WriterIdle(); })) {
            state.SkipWithError("the operator's report did not reach the device");
            return;
        }
    }
    state.counters["stop_max_ms"] = *std::max_element(stops.begin(), stops.end());
    state.counters["queued_max_ms"] = *std::max_element(queued.begin(), queued.end());
}
BENCHMARK(BM_Qualify_StopDuringASlowWrite)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv); // the run and the clicks use its loop
    InitAppResources();
    // Runs record themselves and remember their operator: not in the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("qt_platform", QGuiApplication::platformName().toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
