// The main window's painting and start-up, each beside a baseline measured in
// the same run.
//
// Painting: the window's data handler (copy, then UpdateLeds) for a report
// that changes all 256 LEDs and for one that changes none, each followed by
// the paint it causes (offscreen). The LEDs are painted at most once per
// display frame: here each report's frame is issued at once, so that every
// iteration paints (and the figure fails if the LEDs were not painted at every
// report). Baselines: one plain widget of the LED panel's size that paints 256
// discs of the LEDs' size in a single paint event, all changing colour; and an
// event-loop round with nothing to paint.
//
// Start-up, in this process: building and showing the main window until it
// is exposed, beside a bare QMainWindow of the same size. From outside, in a
// child process (kestrine_startup_probe): from exec to the shown main window,
// and the child's peak resident memory, beside the same child showing a bare
// QMainWindow.
#include "app/frmMain.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "controls/TFramePacer.h"
#include "controls/oxLed.h"

#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void WaitUntilExposed(QWidget& window) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while ((window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) &&
           Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
}

// --- Painting ---

class ShownWindow {
public:
    ShownWindow() {
        FWindow = std::make_unique<TfmMain>();
        FWindow->show();
        WaitUntilExposed(*FWindow);
        DeviceDetected = true; // the handler takes reports only then
    }
    ~ShownWindow() {
        DeviceDetected = false;
        FWindow.reset();
        QApplication::processEvents();
    }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    TfmMain& Window() { return *FWindow; }
    // Whether every LED shows its bit of the input report.
    bool LedsFollow() const {
        const auto leds = FWindow->findChildren<ToxLed*>();
        for (int n = 0; n < leds.size(); ++n) {
            const int tag = leds[n]->Tag();
            if (leds[n]->LedOn() != ((InputReport.Data[tag >> 8] >> (tag & 0xFF)) & 1))
                return false;
        }
        return leds.size() == 256;
    }

    // How many times the LEDs were copied onto the screen, all together.
    int ScreenPaints() const {
        int sum = 0;
        for (const ToxLed* led : FWindow->findChildren<ToxLed*>())
            sum += led->ScreenPaintCount();
        return sum;
    }

private:
    std::unique_ptr<TfmMain> FWindow;
};

void BM_Paint_UpdateLeds_AllChange(benchmark::State& state) {
    ShownWindow shown;
    BYTE data[2][64];
    std::memset(data[0], 0x00, sizeof data[0]);
    std::memset(data[1], 0xFF, sizeof data[1]);
    int which = 0;
    const int paintsBefore = shown.ScreenPaints();
    for (auto _ : state) {
        which ^= 1;
        shown.Window().HidCtl1DeviceData(nullptr, 0, data[which], 64);
        TFramePacer::Instance().Flush(); // the frame, without waiting for it
        QApplication::processEvents();   // the paint
    }
    state.SetItemsProcessed(state.iterations());
    const double paints = shown.ScreenPaints() - paintsBefore;
    state.counters["led_paints"] = paints / static_cast<double>(state.iterations());
    if (!shown.LedsFollow() || InputReport.Data[0] != data[which][0])
        state.SkipWithError("the LEDs did not take the reports");
    else if (paints < 256.0 * static_cast<double>(state.iterations()))
        state.SkipWithError("the LEDs were not painted at every report");
}
BENCHMARK(BM_Paint_UpdateLeds_AllChange)->Unit(benchmark::kMicrosecond);

void BM_Paint_UpdateLeds_NoneChange(benchmark::State& state) {
    ShownWindow shown;
    BYTE data[64];
    std::memset(data, 0x5A, sizeof data);
    shown.Window().HidCtl1DeviceData(nullptr, 0, data, 64);
    QApplication::processEvents();
    for (auto _ : state) {
        shown.Window().HidCtl1DeviceData(nullptr, 0, data, 64);
        TFramePacer::Instance().Flush();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    if (!shown.LedsFollow() || InputReport.Data[0] != 0x5A)
        state.SkipWithError("the LEDs did not take the reports");
}
BENCHMARK(BM_Paint_UpdateLeds_NoneChange)->Unit(benchmark::kMicrosecond);

// 256 discs of 13x13 pixels on a 16x16 grid in one paint event.
class DiscGrid : public QWidget {
public:
    explicit DiscGrid(QWidget* parent) : QWidget(parent) {
        setGeometry(408, 88, 265, 265);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void Toggle() {
        FOn = !FOn;
        update();
    }
    int Paints() const { return FPaints; }

protected:
    void paintEvent(QPaintEvent*) override {
        ++FPaints;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(rect(), QColor(64, 0, 0));
        painter.setPen(Qt::black);
        painter.setBrush(FOn ? QColor(0, 255, 255) : QColor(0, 0, 64));
        for (int n = 0; n < 256; ++n)
            painter.drawEllipse(16 * (n % 16) + 6, 16 * (n / 16) + 6, 12, 12);
    }

private:
    bool FOn = false;
    int FPaints = 0;
};

void BM_Paint_Baseline_DiscGrid(benchmark::State& state) {
    QMainWindow window;
    window.setFixedSize(681, 473);
    auto* grid = new DiscGrid(&window);
    window.show();
    WaitUntilExposed(window);
    for (auto _ : state) {
        grid->Toggle();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["paints"] = grid->Paints() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Paint_Baseline_DiscGrid)->Unit(benchmark::kMicrosecond);

void BM_Paint_Baseline_IdleRound(benchmark::State& state) {
    ShownWindow shown;
    for (auto _ : state)
        QApplication::processEvents();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Paint_Baseline_IdleRound)->Unit(benchmark::kMicrosecond);

// --- Start-up in this process ---

void BM_Startup_MainWindow(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<TfmMain>();
        window->show();
        WaitUntilExposed(*window);
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Startup_MainWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Startup_Baseline_BareWindow(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<QMainWindow>();
        window->setWindowTitle(QStringLiteral("Kestrine-256"));
        window->setFixedSize(681, 473);
        window->show();
        WaitUntilExposed(*window);
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Startup_Baseline_BareWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- Start-up from outside: exec to the shown window, peak memory ---

// Starts the probe, waits for its line ("shown <peak KiB>"); the time to it
// and the child's peak resident set up to then. (The child's own figure: the
// rusage of a child also counts the parent's memory at the fork.) False if
// the child did not show its window.
bool RunProbe(const char* mode, double& seconds, long& maxRssKiB) {
    int out[2];
    if (::pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char program[] = KESTRINE_STARTUP_PROBE;
    std::string modeArg = mode;
    char* args[] = {program, modeArg.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return false;
    }
    char line[64] = {};
    const ssize_t n = ::read(out[0], line, sizeof line - 1);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    maxRssKiB = 0;
    const bool shown = n > 0 && std::sscanf(line, "shown %ld", &maxRssKiB) == 1;
    return shown && maxRssKiB > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ProbeBenchmark(benchmark::State& state, const char* mode) {
    double rssSum = 0;
    long rssMax = 0;
    for (auto _ : state) {
        double seconds = 0;
        long rss = 0;
        if (!RunProbe(mode, seconds, rss)) {
            state.SkipWithError("the probe did not show its window");
            return;
        }
        state.SetIterationTime(seconds);
        rssSum += static_cast<double>(rss);
        rssMax = std::max(rssMax, rss);
    }
    state.counters["peak_rss_MiB"] = rssSum / static_cast<double>(state.iterations()) / 1024.0;
    state.counters["max_peak_rss_MiB"] = static_cast<double>(rssMax) / 1024.0;
}

void BM_Startup_Exec_MainWindow(benchmark::State& state) {
    ProbeBenchmark(state, "window");
}
BENCHMARK(BM_Startup_Exec_MainWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_Startup_Exec_Baseline_BareWindow(benchmark::State& state) {
    ProbeBenchmark(state, "bare");
}
BENCHMARK(BM_Startup_Exec_Baseline_BareWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    // The probe and this process paint offscreen unless told otherwise.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    InitAppResources();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
