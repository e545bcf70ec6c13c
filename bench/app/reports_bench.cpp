// The interface's reports through the main window, each figure beside a
// baseline measured in the same run on the same simulated interface.
//
// Input: reports/s from the simulated interface to the window's data handler
// (copy and LED update) on the user-interface thread, through the held
// device's read thread; the LEDs steady (the report's other bytes change),
// and every report flipping all 256 LEDs, with the window hidden and shown
// (then the loop also paints them, at most once per display frame); beside a
// bare poll+read loop on a handle of the same interface, and beside a minimal
// synchronous hand-over (a reader thread that hands each report to the main
// thread with a mutex and a condition variable and waits until the handler has
// run there). Every report carries a sequence number: a missing or
// out-of-order one counts as lost. A producer thread keeps at most kInFlight
// reports queued, fewer than the handle's input buffers, so a loss is the
// path's, never the queue's. Latency: one report at a time, from the injection
// to the handler; p50 and p99 in microseconds.
//
// After a stream of reports flipping all LEDs stops (the window shown): the
// time from the handler taking the last report until the window's pixels, as
// the screen holds them, show every LED in that report's state; beside one
// display frame. The program runs on the platform that QT_QPA_PLATFORM names
// (offscreen, or xcb under Xvfb) and says which in its context.
//
// Output: the click's write of the 65-byte output report through the held
// device (THidDevice::WriteFile, as the window writes it), and a whole click
// on a command button (dump and write), beside a bare write() of 65 bytes on
// the descriptor of the same handle.
#include "app/TSpeedButton.h"
#include "app/frmJournal.h"
#include "app/frmMain.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "controls/TFramePacer.h"
#include "controls/oxLed.h"
#include "hid/HidControllerClass.h"
#include "platform/devicefile.h"
#include "platform/sim/simbus.h"
#include "platform/win32api.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kReportSize = 65;
constexpr std::uint32_t kBatch = 512;        // reports per benchmark iteration
constexpr std::uint32_t kInFlight = 16;      // the handle buffers 32
constexpr std::uint32_t kWake = 0xFFFFFFFFu; // wakes a reader, counts for nothing

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Data bytes 0..31 carry the 256 acknowledgement bits, the LEDs' state:
// steady, or all flipped from one report to the next. Bytes 32..35: sequence
// number; 40..47: injection time.
constexpr std::size_t kSeqAt = 32;
constexpr std::size_t kSentAt = 40;
std::atomic<bool> gFlipLeds{false};

std::vector<BYTE> MakeReport(std::uint32_t seq) {
    const BYTE leds = gFlipLeds ? static_cast<BYTE>((seq & 1) ? 0xFF : 0x00) : BYTE{0x5A};
    std::vector<BYTE> report(kReportSize, leds);
    report[0] = 0; // no report IDs
    const std::int64_t now = Now();
    std::memcpy(report.data() + 1 + kSeqAt, &seq, sizeof seq);
    std::memcpy(report.data() + 1 + kSentAt, &now, sizeof now);
    return report;
}

struct Stamp {
    std::uint32_t seq;
    std::int64_t sent;
};
Stamp StampOf(const void* data) {
    Stamp s{};
    std::memcpy(&s.seq, static_cast<const BYTE*>(data) + kSeqAt, sizeof s.seq);
    std::memcpy(&s.sent, static_cast<const BYTE*>(data) + kSentAt, sizeof s.sent);
    return s;
}

// Counts what reaches a consumer and checks the sequence.
struct Tally {
    std::atomic<std::uint32_t> delivered{0};
    std::uint32_t first = 0;
    std::uint32_t expected = 0;
    std::uint64_t lost = 0;
    std::int64_t lastLatencyNs = 0;
    std::int64_t lastTakenNs = 0; // when the last report was taken

    void Reset(std::uint32_t from) {
        first = expected = from;
        delivered.store(from, std::memory_order_relaxed);
        lost = 0;
    }
    void Take(const void* data) {
        const Stamp s = StampOf(data);
        // Left in a queue by an earlier figure, or a wake-up: not this run's.
        if (s.seq < first || s.seq == kWake)
            return;
        lastTakenNs = Now();
        lastLatencyNs = lastTakenNs - s.sent;
        if (s.seq != expected)
            ++lost;
        expected = s.seq + 1;
        delivered.store(s.seq + 1, std::memory_order_release);
        delivered.notify_one();
    }
};

// The simulated interface, held by the main window as the program holds it.
class WindowRig {
public:
    WindowRig() : FBus(kplat::sim::UseSimulatedBus()) {
        auto model = kplat::sim::Kestrine256Interface();
        model.OnOutputReport = nullptr; // the output figures measure the write alone
        FId = FBus.Plug(std::move(model));
        FWindow = std::make_unique<TfmMain>();
        // A window that holds the interface took it in its own scan; else
        // the rig checks it out through a controller of its own.
        const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
        while (FWindow->MyHidDev == nullptr && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        FDevice = FWindow->MyHidDev;
        if (FDevice == nullptr) {
            FController = std::make_unique<THidDeviceController>();
            QApplication::processEvents(); // the first scan
            FController->CheckOutByID(FDevice, 0x1234, 0x0001);
            FWindow->MyHidDev = FDevice;
        }
        DeviceDetected = FDevice != nullptr;
        FWindow->UpdateDeviceState();
        ResumeHid();
    }
    ~WindowRig() {
        if (FDevice != nullptr)
            FDevice->SetOnData(THidDataEvent());
        if (FController) {
            FController->CheckIn(FDevice);
            FWindow->MyHidDev = nullptr;
        }
        FWindow.reset();
        FController.reset();
        QApplication::processEvents();
        kplat::sim::ReleaseSimulatedBus();
    }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    bool Ready() const {
        return FDevice != nullptr && FDevice->HidOverlappedRead() != INVALID_HANDLE_VALUE;
    }
    // Whether the window took the interface in its own scan.
    bool HeldByWindow() const { return !FController; }
    TfmMain& Window() { return *FWindow; }
    THidDevice* Device() { return FDevice; }
    kplat::sim::SimBus& Bus() { return FBus; }
    kplat::sim::SimDeviceId Id() const { return FId; }
    Tally& Counts() { return FTally; }

    void Inject(std::uint32_t seq) { FBus.InjectInputReport(FId, MakeReport(seq)); }

    // The baselines read the interface on handles of their own: the held
    // device stops reading meanwhile (its read thread ends with its handler).
    void PauseHid() {
        if (FDevice != nullptr)
            FDevice->SetOnData(THidDataEvent());
        QApplication::processEvents();
    }
    void ResumeHid() {
        if (FDevice == nullptr)
            return;
        FDevice->SetOnData(MakeMethod(this, &WindowRig::OnData));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (FDevice->HidOverlappedRead() == INVALID_HANDLE_VALUE && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Runs the user-interface loop until `target` reports reached the handler.
    bool PumpUntil(std::uint32_t target) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (FTally.delivered.load(std::memory_order_acquire) < target) {
            if (Clock::now() > deadline)
                return false;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

private:
    // The window's own handler, then the count.
    void OnData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
        FWindow->HidCtl1DeviceData(HidDev, ReportID, Data, Size);
        FTally.Take(Data);
    }

    kplat::sim::SimBus& FBus;
    kplat::sim::SimDeviceId FId = 0;
    std::unique_ptr<TfmMain> FWindow;
    std::unique_ptr<THidDeviceController> FController;
    THidDevice* FDevice = nullptr;
    Tally FTally;
};

std::unique_ptr<WindowRig> gRig;
WindowRig& Rig() {
    if (!gRig)
        gRig = std::make_unique<WindowRig>();
    return *gRig;
}

// A handle of its own on the interface, for the baselines.
class OwnHandle {
public:
    explicit OwnHandle(DWORD access) {
        const WideString path = Rig().Bus().DevicePath(Rig().Id());
        FHandle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        FFile = kplat::DeviceFileFromHandle(FHandle);
        if (FFile)
            FFd = FFile->ReportFd();
    }
    ~OwnHandle() { CloseHandle(FHandle); }
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;

    bool Ready() const { return FFd >= 0; }
    // Blocking read of one report: poll, then read.
    long Read(BYTE* buffer) {
        for (;;) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0 && errno != EINTR)
                return -1;
            const long n = FFile->ReadReport(buffer, kReportSize);
            if (n > 0 || (n < 0 && errno != EAGAIN))
                return n;
            if (n == 0)
                return 0;
        }
    }

private:
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    std::shared_ptr<kplat::DeviceFile> FFile;
    int FFd = -1;
};

// Keeps at most kInFlight reports queued ahead of the consumer until `last`.
void Produce(Tally& tally, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t seq = first; seq < last; ++seq) {
        std::uint32_t done = tally.delivered.load(std::memory_order_acquire);
        while (seq - done >= kInFlight) {
            tally.delivered.wait(done, std::memory_order_acquire);
            done = tally.delivered.load(std::memory_order_acquire);
        }
        Rig().Inject(seq);
    }
}

void Percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void Rates(benchmark::State& state, std::uint64_t reports, std::uint64_t lost) {
    state.counters["reports_per_s"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
    if (lost != 0)
        state.SkipWithError("reports were lost");
}

std::uint32_t gSeq = 1; // sequence numbers never repeat within a run

bool Exposed(const QWidget& window) {
    return window.windowHandle() != nullptr && window.windowHandle()->isExposed();
}

// Shows the window and waits until it is on the screen. On an X server the
// events of the previous benchmark's hide may still come after the show and
// take the window off again: it counts as shown once it stays exposed over a
// round of events.
bool ShowWindow(QWidget& window) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (!window.isVisible())
            window.show();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!Exposed(window))
            continue;
        QApplication::processEvents();
        if (Exposed(window))
            return true;
    }
    return false;
}

// --- Our path: read thread, hand-over, window handler ---

void InputThroughWindow(benchmark::State& state, bool shown, bool flipLeds) {
    gFlipLeds = flipLeds;
    WindowRig& rig = Rig();
    if (!rig.Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    if (shown && !ShowWindow(rig.Window())) {
        state.SkipWithError("the window was not shown");
        return;
    }
    rig.Counts().Reset(gSeq);
    for (auto _ : state) {
        const std::uint32_t first = gSeq;
        gSeq += kBatch;
        std::thread producer(Produce, std::ref(rig.Counts()), first, gSeq);
        const bool all = rig.PumpUntil(gSeq);
        producer.join();
        if (!all) {
            state.SkipWithError("a report did not arrive");
            break;
        }
    }
    Rates(state, state.iterations() * kBatch, rig.Counts().lost);
    if (shown) {
        rig.Window().hide();
        QApplication::processEvents();
    }
    gFlipLeds = false;
}

// The window hidden, the LEDs steady: the hand-over and the handler's copy.
void BM_Input_Window(benchmark::State& state) {
    InputThroughWindow(state, false, false);
}
BENCHMARK(BM_Input_Window)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every report flips all 256 LEDs: each one redraws its image.
void BM_Input_Window_AllLeds(benchmark::State& state) {
    InputThroughWindow(state, false, true);
}
BENCHMARK(BM_Input_Window_AllLeds)->UseRealTime()->Unit(benchmark::kMillisecond);

// The window shown, as in use, all LEDs flipping: the loop also paints them.
void BM_Input_WindowShown_AllLeds(benchmark::State& state) {
    InputThroughWindow(state, true, true);
}
BENCHMARK(BM_Input_WindowShown_AllLeds)->UseRealTime()->Unit(benchmark::kMillisecond);

// Whether the screen shows every LED of the window lit (or every one dark):
// the centre pixel of each, in the window's pixels as the screen holds them.
bool ScreenShowsLeds(TfmMain& window, bool lit) {
    const QPoint panel = window.pnlLeds->mapTo(&window, QPoint(0, 0));
    const QImage shot = window.screen()
                            ->grabWindow(window.winId(), panel.x(), panel.y(),
                                         window.pnlLeds->width(), window.pnlLeds->height())
                            .toImage();
    const QRgb expected = lit ? qRgb(0, 255, 255) : qRgb(0, 0, 64);
    for (int n = 0; n < 256; ++n) {
        const int x = 16 * (n % 16) + 6 + 6;
        const int y = 16 * (n / 16) + 6 + 6;
        if (x >= shot.width() || y >= shot.height() ||
            (shot.pixel(x, y) & 0xFFFFFF) != (expected & 0xFFFFFF))
            return false;
    }
    return true;
}

// Bursts of an odd count of reports flipping all LEDs, so that each burst
// ends in the other state than the one before.
constexpr std::uint32_t kBurst = 511;

// How many times the window's LEDs were copied onto the screen, all together.
int ScreenPaints(const QList<ToxLed*>& leds) {
    int sum = 0;
    for (const ToxLed* led : leds)
        sum += led->ScreenPaintCount();
    return sum;
}

// From the handler taking the last report of a burst until the screen shows
// every LED in that report's state, in nanoseconds; -1 if it does not within
// a second. A grab of the screen is slow on some platforms (milliseconds on
// X11): it is taken once the LEDs were painted again, and the time is the end
// of the loop round that painted them.
std::int64_t TimeUntilShown(TfmMain& window, const QList<ToxLed*>& leds, bool lit,
                            std::int64_t last) {
    int paints = ScreenPaints(leds);
    // The round that took the last report may have painted it already.
    if (ScreenShowsLeds(window, lit))
        return Now() - last;
    while (Now() - last < std::int64_t{1'000'000'000}) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const int now = ScreenPaints(leds);
        if (now == paints)
            continue;
        paints = now;
        const std::int64_t paintedAt = Now();
        if (ScreenShowsLeds(window, lit))
            return paintedAt - last;
    }
    return -1;
}

void BM_Input_WindowShown_StopLatency(benchmark::State& state) {
    gFlipLeds = true;
    WindowRig& rig = Rig();
    if (!rig.Ready() || !ShowWindow(rig.Window())) {
        state.SkipWithError("the interface was not held, or the window not shown");
        gFlipLeds = false;
        return;
    }
    const QList<ToxLed*> leds = rig.Window().pnlLeds->findChildren<ToxLed*>();
    // Wakes the loop while it waits for the paint, whatever else happens.
    QTimer tick;
    tick.start(1);
    rig.Counts().Reset(gSeq);
    std::vector<double> millis;
    for (auto _ : state) {
        const std::uint32_t first = gSeq;
        gSeq += kBurst;
        std::thread producer(Produce, std::ref(rig.Counts()), first, gSeq);
        const bool all = rig.PumpUntil(gSeq);
        producer.join();
        if (!all) {
            state.SkipWithError("a report did not arrive");
            break;
        }
        const bool lit = ((gSeq - 1) & 1) != 0; // as MakeReport sets them
        const std::int64_t took = TimeUntilShown(rig.Window(), leds, lit, rig.Counts().lastTakenNs);
        if (took < 0) {
            state.SkipWithError("the LEDs did not show the last report");
            break;
        }
        millis.push_back(static_cast<double>(took) / 1e6);
    }
    tick.stop();
    rig.Window().hide();
    QApplication::processEvents();
    gFlipLeds = false;
    Rates(state, state.iterations() * kBurst, rig.Counts().lost);
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["stop_to_shown_p50_ms"] = millis[millis.size() / 2];
    state.counters["stop_to_shown_max_ms"] = millis.back();
    const auto frame = TFramePacer::FramePeriod(&rig.Window());
    state.counters["frame_ms"] = std::chrono::duration<double, std::milli>(frame).count();
}
BENCHMARK(BM_Input_WindowShown_StopLatency)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_Input_Window_Latency(benchmark::State& state) {
    WindowRig& rig = Rig();
    if (!rig.Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    rig.Counts().Reset(gSeq);
    std::vector<double> micros;
    for (auto _ : state) {
        rig.Inject(gSeq++);
        if (!rig.PumpUntil(gSeq)) {
            state.SkipWithError("a report did not arrive");
            return;
        }
        micros.push_back(static_cast<double>(rig.Counts().lastLatencyNs) / 1000.0);
    }
    Rates(state, state.iterations(), rig.Counts().lost);
    Percentiles(state, micros);
}
BENCHMARK(BM_Input_Window_Latency)->UseRealTime();

// --- Baseline: a bare poll+read loop on a handle of the interface ---

class BareReader {
public:
    BareReader() : FHandle(GENERIC_READ) {
        if (FHandle.Ready())
            FThread = std::thread([this] { Loop(); });
    }
    ~BareReader() {
        FStop = true;
        Rig().Inject(kWake); // wakes the read; not counted
        if (FThread.joinable())
            FThread.join();
    }
    BareReader(const BareReader&) = delete;
    BareReader& operator=(const BareReader&) = delete;

    bool Ready() const { return FThread.joinable(); }
    Tally& Counts() { return FTally; }
    void WaitUntil(std::uint32_t target) {
        std::uint32_t done = FTally.delivered.load(std::memory_order_acquire);
        while (done < target) {
            FTally.delivered.wait(done, std::memory_order_acquire);
            done = FTally.delivered.load(std::memory_order_acquire);
        }
    }

private:
    void Loop() {
        BYTE buffer[kReportSize];
        while (FHandle.Read(buffer) > 0 && !FStop)
            FTally.Take(buffer + 1);
    }
    OwnHandle FHandle;
    Tally FTally;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

void BM_Input_BareLoop(benchmark::State& state) {
    Rig().PauseHid();
    {
        BareReader reader;
        if (!reader.Ready()) {
            state.SkipWithError("no handle on the interface");
        } else {
            reader.Counts().Reset(gSeq);
            for (auto _ : state) {
                const std::uint32_t first = gSeq;
                gSeq += kBatch;
                std::thread producer(Produce, std::ref(reader.Counts()), first, gSeq);
                reader.WaitUntil(gSeq);
                producer.join();
            }
            Rates(state, state.iterations() * kBatch, reader.Counts().lost);
        }
    }
    Rig().ResumeHid();
}
BENCHMARK(BM_Input_BareLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Input_BareLoop_Latency(benchmark::State& state) {
    Rig().PauseHid();
    {
        BareReader reader;
        if (!reader.Ready()) {
            state.SkipWithError("no handle on the interface");
        } else {
            reader.Counts().Reset(gSeq);
            std::vector<double> micros;
            for (auto _ : state) {
                Rig().Inject(gSeq++);
                reader.WaitUntil(gSeq);
                micros.push_back(static_cast<double>(reader.Counts().lastLatencyNs) / 1000.0);
            }
            Rates(state, state.iterations(), reader.Counts().lost);
            Percentiles(state, micros);
        }
    }
    Rig().ResumeHid();
}
BENCHMARK(BM_Input_BareLoop_Latency)->UseRealTime();

// --- Baseline: a minimal synchronous hand-over to the main thread ---

// The reader thread hands each report to the main thread, which runs the
// window's handler, and waits until it has run.
class HandOver {
public:
    HandOver() : FHandle(GENERIC_READ) {
        if (FHandle.Ready())
            FThread = std::thread([this] { Loop(); });
    }
    ~HandOver() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        Rig().Inject(kWake); // wakes the read
        if (FThread.joinable())
            FThread.join();
    }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    bool Ready() const { return FThread.joinable(); }
    Tally& Counts() { return FTally; }

    // The main thread's side: runs the handler for each report handed over
    // until `target` reports have run.
    bool ServeUntil(std::uint32_t target) {
        std::unique_lock lock(FMutex);
        while (FTally.delivered.load(std::memory_order_acquire) < target) {
            if (!FChanged.wait_for(lock, std::chrono::seconds(5), [this] { return FFull; }))
                return false;
            Rig().Window().HidCtl1DeviceData(nullptr, FSlot[0], FSlot + 1, kReportSize - 1);
            FTally.Take(FSlot + 1);
            FFull = false;
            FChanged.notify_all();
        }
        return true;
    }

private:
    void Loop() {
        BYTE buffer[kReportSize];
        while (FHandle.Read(buffer) > 0) {
            std::unique_lock lock(FMutex);
            if (FStop)
                return;
            std::memcpy(FSlot, buffer, kReportSize);
            FFull = true;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return !FFull || FStop; });
        }
    }

    OwnHandle FHandle;
    Tally FTally;
    std::mutex FMutex;
    std::condition_variable FChanged;
    BYTE FSlot[kReportSize] = {};
    bool FFull = false;
    bool FStop = false;
    std::thread FThread;
};

void BM_Input_HandOver(benchmark::State& state) {
    Rig().PauseHid();
    {
        HandOver handOver;
        if (!handOver.Ready()) {
            state.SkipWithError("no handle on the interface");
        } else {
            handOver.Counts().Reset(gSeq);
            for (auto _ : state) {
                const std::uint32_t first = gSeq;
                gSeq += kBatch;
                std::thread producer(Produce, std::ref(handOver.Counts()), first, gSeq);
                const bool all = handOver.ServeUntil(gSeq);
                producer.join();
                if (!all) {
                    state.SkipWithError("a report did not arrive");
                    break;
                }
            }
            Rates(state, state.iterations() * kBatch, handOver.Counts().lost);
        }
    }
    Rig().ResumeHid();
}
BENCHMARK(BM_Input_HandOver)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Input_HandOver_Latency(benchmark::State& state) {
    Rig().PauseHid();
    {
        HandOver handOver;
        if (!handOver.Ready()) {
            state.SkipWithError("no handle on the interface");
        } else {
            handOver.Counts().Reset(gSeq);
            std::vector<double> micros;
            for (auto _ : state) {
                Rig().Inject(gSeq++);
                if (!handOver.ServeUntil(gSeq)) {
                    state.SkipWithError("a report did not arrive");
                    break;
                }
                micros.push_back(static_cast<double>(handOver.Counts().lastLatencyNs) / 1000.0);
            }
            Rates(state, state.iterations(), handOver.Counts().lost);
            Percentiles(state, micros);
        }
    }
    Rig().ResumeHid();
}
BENCHMARK(BM_Input_HandOver_Latency)->UseRealTime();

// --- Output: the click's write beside a bare write() on the same handle ---

// The bus records every output report: a fixed count keeps that bounded.
constexpr int kWrites = 100000;

void BM_Output_WriteFile(benchmark::State& state) {
    WindowRig& rig = Rig();
    if (!rig.Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    DWORD written = 0;
    for (auto _ : state) {
        OutputReport.Data[0] = static_cast<BYTE>(OutputReport.Data[0] + 1);
        if (!rig.Device()->WriteFile(&OutputReport, kReportSize, written) ||
            written != kReportSize) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Output_WriteFile)->Iterations(kWrites);

void BM_Output_Click(benchmark::State& state) {
    WindowRig& rig = Rig();
    if (!rig.Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    auto* button = rig.Window().findChild<TSpeedButton*>(QStringLiteral("Btn_0"));
    if (button == nullptr) {
        state.SkipWithError("no command button");
        return;
    }
    // The reports of the figures before may still be on their way to the bus.
    auto before = rig.Bus().OutputReports(rig.Id()).size();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = rig.Bus().OutputReports(rig.Id()).size();
        if (now == before)
            break;
        before = now;
    }
    for (auto _ : state)
        button->click();
    state.SetItemsProcessed(state.iterations());
    // A click that does not reach the interface is not a click's write. The
    // bus takes the written reports on its own thread.
    const auto expected = before + static_cast<std::size_t>(state.iterations());
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    auto after = rig.Bus().OutputReports(rig.Id()).size();
    while (after < expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = rig.Bus().OutputReports(rig.Id()).size();
    }
    state.counters["written"] = static_cast<double>(after - before);
    if (after - before != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("clicks that wrote no report");
}
BENCHMARK(BM_Output_Click)->Iterations(kWrites / 4);

void BM_Output_BareWrite(benchmark::State& state) {
    WindowRig& rig = Rig();
    if (!rig.Ready() || !rig.Device()->OpenFile()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    // The descriptor of the very handle THidDevice::WriteFile uses.
    auto file = kplat::DeviceFileFromHandle(rig.Device()->HidFileHandle());
    const int fd = file ? file->ReportFd() : -1;
    if (fd < 0) {
        state.SkipWithError("no descriptor");
        return;
    }
    for (auto _ : state) {
        OutputReport.Data[0] = static_cast<BYTE>(OutputReport.Data[0] + 1);
        for (;;) {
            const ssize_t n = ::write(fd, &OutputReport, kReportSize);
            if (n == static_cast<ssize_t>(kReportSize))
                break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                state.SkipWithError("the write failed");
                return;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Output_BareWrite)->Iterations(kWrites);

// --- The journal: the window's data handler, called as a delivery calls it ---
//
// The window whose journal was opened (and recorded) and then closed must
// cost nothing more than one that never had a journal: both handlers are
// timed in the same loop, in alternating batches, the baseline on a second
// window made for the purpose. The journal open and recording is shown too.

constexpr int kHandlerBatch = 256;

// ns per call of each window's handler, alternating batches.
void CompareHandlers(benchmark::State& state, TfmMain& ours, TfmMain& baseline) {
    std::vector<BYTE> data(64, 0x5A); // the LEDs steady
    THidDevice* device = Rig().Device();
    std::int64_t oursNs = 0;
    std::int64_t baselineNs = 0;
    std::int64_t calls = 0;
    auto batch = [&](TfmMain& window) {
        const std::int64_t start = Now();
        for (int i = 0; i < kHandlerBatch; ++i)
            window.HidCtl1DeviceData(device, 0, data.data(), 64);
        return Now() - start;
    };
    for (auto _ : state) {
        DeviceDetected = true; // the second window's scan may have cleared it
        oursNs += batch(ours);
        baselineNs += batch(baseline);
        calls += kHandlerBatch;
    }
    state.counters["ns_per_report"] = static_cast<double>(oursNs) / static_cast<double>(calls);
    state.counters["baseline_ns_per_report"] =
        static_cast<double>(baselineNs) / static_cast<double>(calls);
}

void JournalFigure(benchmark::State& state, bool open) {
    WindowRig& rig = Rig();
    if (!rig.Ready()) {
        state.SkipWithError("the interface was not held");
        return;
    }
    rig.Window().ActToolsJournalExecute();
    QApplication::processEvents();
    TfmJournal* journal = rig.Window().JournalWindow();
    if (!open)
        journal->close();
    QApplication::processEvents();
    if ((rig.Window().ReportListener() != nullptr) != open) {
        state.SkipWithError("the journal does not listen as it should");
        return;
    }
    TfmMain fresh; // never shown, never a journal
    QApplication::processEvents();
    CompareHandlers(state, rig.Window(), fresh);
    fmMain = &rig.Window();
}

void BM_Handler_JournalOpen(benchmark::State& state) {
    JournalFigure(state, true);
}
BENCHMARK(BM_Handler_JournalOpen)->Iterations(2000);

void BM_Handler_JournalClosed(benchmark::State& state) {
    JournalFigure(state, false);
}
BENCHMARK(BM_Handler_JournalClosed)->Iterations(2000);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv); // the window's handler runs on its thread
    InitAppResources();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("qt_platform", QGuiApplication::platformName().toStdString());
    benchmark::AddCustomContext("interface_held_by",
                                Rig().HeldByWindow() ? "the window" : "a controller of the bench");
    benchmark::RunSpecifiedBenchmarks();
    gRig.reset();
    benchmark::Shutdown();
    return 0;
}
