#include "qualify/QualifyEngine.h"

#include "platform/thread.h"

#include <QSysInfo>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Timed-out commands kept for recognising late acknowledgements.
constexpr std::size_t kLateWindow = 16;

int DifferingBits(const TChannelBits& a, const TChannelBits& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        count += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return count;
}

// Nearest rank: the value at rank ceil(q * n) of the sorted times.
double Rank(const std::vector<std::int64_t>& sorted, double q) {
    const auto n = static_cast<double>(sorted.size());
    auto rank = static_cast<std::size_t>(std::ceil(q * n));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

TRoundTripStats StatsOf(std::vector<std::int64_t> ns) {
    TRoundTripStats stats;
    stats.Count = static_cast<int>(ns.size());
    if (ns.empty())
        return stats;
    std::sort(ns.begin(), ns.end());
    stats.MinUs = static_cast<double>(ns.front()) / 1000.0;
    stats.MaxUs = static_cast<double>(ns.back()) / 1000.0;
    stats.MedianUs = Rank(ns, 0.5);
    stats.P99Us = Rank(ns, 0.99);
    return stats;
}

} // namespace

TQualifyEngine::TQualifyEngine(QObject* parent) : QObject(parent) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TQualifyEngine::StepTimedOut);
}

TQualifyEngine::~TQualifyEngine() {
    const QSignalBlocker quiet(this);
    if (FRunning)
        Finish(TQualifyEnd::Stopped);
    Conclude();
}

bool TQualifyEngine::Start(const TQualifyConfig& Config, TQualifyPort* Port) {
    FProblem.clear();
    if (FRunning || FPort != nullptr)
        FProblem = QStringLiteral("Un test est déjà en cours.");
    else if (Port == nullptr)
        FProblem = QStringLiteral("Aucune interface à tester.");
    else
        FProblem = Config.Problem();
    if (!FProblem.isEmpty())
        return false;
    if (!Port->Attach(this)) {
        FProblem = QStringLiteral("L'interface n'est pas disponible.");
        return false;
    }
    FPort = Port;
    FConfig = Config;
    FResult = TQualifyResult{};
    FResult.Config = Config;
    FResult.Device = Port->Device();
    FResult.ProgramVersion = QualifyProgramVersion();
    FResult.HostName = QSysInfo::machineHostName();
    FResult.StartedAt = QDateTime::currentDateTime();
    FResult.StepsTotal = Config.TotalSteps();
    FDiagnosis = TQualifyDiagnosis();
    FRoundTripsNs.clear();
    FRoundTripsNs.reserve(static_cast<std::size_t>(std::min(FResult.StepsTotal, 1 << 20)));
    FTimedOut.clear();
    FReport.assign(kQualifyReportLength, BYTE{0});
    FSource = std::make_unique<TPatternSource>(FConfig);
    FRunning = true;
    FWaiting = false;
    FDirty = true;
    FRunStart = Clock::now();
    // The first step once the caller is back in the event loop: Start never
    // reports the end of a run itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FRunning && !FWaiting && FResult.StepsDone == 0)
                WriteNextStep();
        },
        Qt::QueuedConnection);
    return true;
}

void TQualifyEngine::Stop() {
    if (FRunning)
        Finish(TQualifyEnd::Stopped);
}

std::chrono::milliseconds TQualifyEngine::TimeLeft() const {
    const int done = FResult.StepsDone;
    if (!FRunning || done == 0)
        return std::chrono::milliseconds{0};
    const auto spent = Clock::now() - FRunStart;
    const auto left = spent / done * (FResult.StepsTotal - done);
    return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

void TQualifyEngine::WriteNextStep() {
    TStepPlace place;
    if (!FSource->Next(FCommand, place)) {
        Finish(TQualifyEnd::Completed);
        return;
    }
    std::copy(FCommand.begin(), FCommand.end(), FReport.begin() + 1);
    FStepStart = Clock::now();
    DWORD error = 0;
    if (!FPort->Write(FReport.data(), FReport.size(), error)) {
        // A device pulled out refuses writes before the system's device
        // change is handled: that is an unplug, not a fault of the interface.
        FResult.WriteError = error;
        Finish(error == ERROR_DEVICE_NOT_CONNECTED ? TQualifyEnd::Unplugged
                                                   : TQualifyEnd::WriteFailed);
        return;
    }
    FWaiting = true;
    FTimer.start(FConfig.Timeout);
}

bool TQualifyEngine::IsLate(const TChannelBits& Acknowledgement) const {
    if (FTimedOut.empty())
        return false;
    const int fromCurrent = DifferingBits(Acknowledgement, FCommand);
    for (const TChannelBits& earlier : FTimedOut)
        if (DifferingBits(Acknowledgement, earlier) < fromCurrent)
            return true;
    return false;
}

void TQualifyEngine::InputReport(BYTE /*ReportID*/, const BYTE* Data, std::size_t Size) {
    if (!FRunning || !FWaiting)
        return; // not an answer to a step of this run
    const TSinkCall inside(FInSink);
    TChannelBits acknowledgement{};
    std::copy_n(Data, std::min<std::size_t>(Size, acknowledgement.size()), acknowledgement.begin());
    if (IsLate(acknowledgement)) {
        ++FResult.LateAcknowledgements;
        return;
    }
    FTimer.stop();
    FWaiting = false;
    FRoundTripsNs.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - FStepStart).count());
    FDiagnosis.AddAcknowledged(FCommand, acknowledgement);
    FTimedOut.clear();
    ++FResult.Acknowledged;
    StepEnded();
}

void TQualifyEngine::StepTimedOut() {
    if (!FRunning || !FWaiting)
        return;
    // A user-interface thread kept busy (a repaint, a window being moved)
    // can see the timer and the acknowledgement due together: an
    // acknowledgement already handed over is taken before the step is given
    // up. It may end this step and write the next one.
    const int step = FResult.StepsDone;
    kplat::CheckSynchronize();
    if (!FRunning || !FWaiting || FResult.StepsDone != step)
        return;
    FWaiting = false;
    FDiagnosis.AddTimeout(FCommand);
    if (FTimedOut.size() == kLateWindow)
        FTimedOut.erase(FTimedOut.begin());
    FTimedOut.push_back(FCommand);
    ++FResult.Timeouts;
    StepEnded();
}

void TQualifyEngine::StepEnded() {
    ++FResult.StepsDone;
    FDirty = true;
    emit StepDone(FResult.StepsDone, FResult.StepsTotal);
    // A receiver may have stopped the run.
    if (FRunning)
        WriteNextStep();
}

void TQualifyEngine::DeviceLost() {
    const TSinkCall inside(FInSink);
    if (FRunning)
        Finish(TQualifyEnd::Unplugged);
}

void TQualifyEngine::Finish(TQualifyEnd End) {
    FTimer.stop();
    FRunning = false;
    FWaiting = false;
    FResult.End = End;
    FResult.EndedAt = QDateTime::currentDateTime();
    FDirty = true;
    // Inside a delivery of the device the port must not give the handlers
    // back: taking the device's read thread down there would wait for the
    // very delivery that waits for it.
    if (FInSink > 0)
        QMetaObject::invokeMethod(this, &TQualifyEngine::Conclude, Qt::QueuedConnection);
    else
        Conclude();
}

void TQualifyEngine::Conclude() {
    if (FPort == nullptr)
        return;
    // The device gets the report it had before the run (the operator's own)
    // as the last one written, unless it is gone.
    if (FResult.End != TQualifyEnd::Unplugged && FConfig.FinalReport &&
        !FConfig.FinalReport->empty()) {
        DWORD error = 0;
        FPort->Write(FConfig.FinalReport->data(), FConfig.FinalReport->size(), error);
    }
    TQualifyPort* port = FPort;
    FPort = nullptr;
    port->Detach();
    Refresh();
    emit Finished();
}

const TQualifyResult& TQualifyEngine::Result() const {
    Refresh();
    return FResult;
}

void TQualifyEngine::Refresh() const {
    if (!FDirty)
        return;
    FDirty = false;
    for (int n = 0; n < kQualifyChannels; ++n)
        FResult.Channels[static_cast<std::size_t>(n)] = FDiagnosis.Channel(n);
    FResult.UnexplainedTimeouts = FDiagnosis.UnexplainedTimeouts();
    FResult.RoundTrip = StatsOf(FRoundTripsNs);
}
