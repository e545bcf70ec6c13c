#include "qualify/QualifyEngine.h"

#include "platform/thread.h"

#include <QSysInfo>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The round trips that tell the interface's pace: the last few, and how many
// of them and of late steps in a row it takes to call it too slow.
constexpr std::size_t kPaceWindow = 9;
constexpr std::size_t kLateInARow = 3;
// Writes given up after the port's bound, in a row, before the run ends.
constexpr int kWriteTimeoutsToEnd = 3;
// Attempts at the resynchronisation, each draining at most this long (and at
// least kMinDrain) before the next.
constexpr int kSyncAttempts = 2;
constexpr int kDrainFactor = 10;
constexpr std::chrono::milliseconds kMinDrain{2000};
// Known answers kept for the resynchronisation: answers far apart (in
// differing bits) tell each other apart through a few wrong bits.
constexpr std::size_t kKnownAnswers = 8;
constexpr int kSyncTolerance = 8;

int DifferingBits(const TChannelBits& a, const TChannelBits& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        count += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return count;
}

bool IsAll(const TChannelBits& bits, std::uint8_t value) {
    return std::all_of(bits.begin(), bits.end(), [value](std::uint8_t b) { return b == value; });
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

double MedianMs(const std::deque<std::int64_t>& ns) {
    std::vector<std::int64_t> sorted(ns.begin(), ns.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : Rank(sorted, 0.5) / 1000.0;
}

// The node of a device pulled out refuses transfers with these before the
// system's device change is handled: that is an unplug, not a fault.
bool IsGoneError(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_PATH_NOT_FOUND || error == ERROR_GEN_FAILURE;
}

} // namespace

TQualifyEngine::TQualifyEngine(QObject* parent) : QObject(parent) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TQualifyEngine::TimerFired);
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
    FPhase = TPhase::Plan;
    FQueue.clear();
    FUnderConfirmation.reset();
    FFinal.reset();
    FRoundTripsNs.clear();
    FRoundTripsNs.reserve(static_cast<std::size_t>(std::min(FResult.StepsTotal, 1 << 20)));
    FRecentNs.clear();
    FRecentLate.clear();
    FState = TState::Idle;
    FPrevious.reset();
    FWrites.clear();
    FWriting = false;
    FWriteTimeoutsInARow = 0;
    FKnown.clear();
    FKnownOff.reset();
    FKnownOn.reset();
    FReport.assign(kQualifyReportLength, BYTE{0});
    FSource = std::make_unique<TPatternSource>(FConfig);
    FRunning = true;
    FDirty = true;
    FRunStart = Clock::now();
    // The first step once the caller is back in the event loop: Start never
    // reports the end of a run itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FRunning && FState == TState::Idle && FResult.StepsDone == 0)
                Advance();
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
    const auto left = spent / done * std::max(FResult.StepsTotal - done, 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

// --- Choosing the next step ---

void TQualifyEngine::Advance() {
    for (;;) {
        if (FPhase == TPhase::Plan) {
            TStep step;
            TStepPlace place;
            if (FSource->Next(step.Command, place)) {
                SendStep(step);
                return;
            }
            if (!EnterReplay())
                break;
            continue;
        }
        if (!FQueue.empty()) {
            const TStep step = FQueue.front();
            FQueue.pop_front();
            SendStep(step);
            return;
        }
        if (FPhase == TPhase::Replay && EnterConfirm())
            continue;
        break;
    }
    if (FPhase == TPhase::Confirm && FUnderConfirmation)
        FFinal = FDiagnosis.Confirmed(*FUnderConfirmation);
    else
        FFinal = TQualifyDiagnosis::THypotheses{};
    Finish(TQualifyEnd::Completed);
}

// The unanswered steps again, with the channels without acknowledgement held
// off, then the walking steps of the suspected channels not played yet.
bool TQualifyEngine::EnterReplay() {
    FPhase = TPhase::Replay;
    if (!FDiagnosis.AnyFailure())
        return false;
    const TQualifyDiagnosis::THypotheses h = FDiagnosis.Hypotheses();
    TChannelBits held{};
    for (int n = 0; n < kQualifyChannels; ++n)
        SetChannelBit(held, n, TQualifyDiagnosis::Test(h.NoAcknowledgement, n));
    std::vector<TChannelBits> queued;
    const auto queue = [&](const TChannelBits& command, bool replay) {
        if (std::find(queued.begin(), queued.end(), command) != queued.end())
            return;
        if (FDiagnosis.WasAcknowledged(command))
            return;
        // A suspect's step already left unanswered is its evidence already.
        if (!replay && std::find(FDiagnosis.UnansweredCommands().begin(),
                                 FDiagnosis.UnansweredCommands().end(),
                                 command) != FDiagnosis.UnansweredCommands().end())
            return;
        queued.push_back(command);
        FQueue.push_back(TStep{command, true});
    };
    for (const TChannelBits& unanswered : FDiagnosis.UnansweredCommands()) {
        TChannelBits replay = unanswered;
        for (std::size_t b = 0; b < replay.size(); ++b)
            replay[b] = static_cast<std::uint8_t>(replay[b] & ~held[b]);
        queue(replay, true);
    }
    for (int channel : FDiagnosis.Suspects(h)) {
        queue(WalkingPattern(channel, true, &held), false);
        queue(WalkingPattern(channel, false, &held), false);
    }
    FResult.StepsTotal += static_cast<int>(FQueue.size());
    FDirty = true;
    return true;
}

// kConfirmRounds rounds of the walking steps of every channel involved.
bool TQualifyEngine::EnterConfirm() {
    FPhase = TPhase::Confirm;
    const TQualifyDiagnosis::THypotheses h = FDiagnosis.Hypotheses();
    const std::vector<int> involved = FDiagnosis.Involved(h);
    if (involved.empty())
        return false;
    FUnderConfirmation = h;
    TChannelBits held{};
    for (int n = 0; n < kQualifyChannels; ++n)
        SetChannelBit(held, n, TQualifyDiagnosis::Test(h.NoAcknowledgement, n));
    for (int round = 0; round < TQualifyDiagnosis::kConfirmRounds; ++round)
        for (int channel : involved)
            for (bool on : {true, false})
                FQueue.push_back(TStep{WalkingPattern(channel, on, &held), true, channel, on});
    FResult.StepsTotal += static_cast<int>(FQueue.size());
    FDirty = true;
    return true;
}

// --- Writing ---

void TQualifyEngine::SendStep(const TStep& Step) {
    FStep = Step;
    FState = TState::Waiting;
    FStepStart = Clock::now();
    FAnswered = false;
    FLate = false;
    FHeld.reset();
    FWrites.assign(1, Step.Command);
    PumpWrites();
}

void TQualifyEngine::PumpWrites() {
    if (FWriting || FWrites.empty() || !FRunning)
        return;
    const TChannelBits command = FWrites.front();
    FWrites.pop_front();
    std::copy(command.begin(), command.end(), FReport.begin() + 1);
    DWORD error = 0;
    if (!FPort->Write(FReport.data(), FReport.size(), error)) {
        WriteFailure(error);
        return;
    }
    FWriting = true;
}

void TQualifyEngine::WriteEnded(DWORD Error) {
    const TSinkCall inside(FInSink);
    if (!FRunning || !FWriting)
        return;
    FWriting = false;
    if (Error == ERROR_SUCCESS) {
        FWriteTimeoutsInARow = 0;
        if (!FWrites.empty())
            PumpWrites();
        else
            WritesDone();
        return;
    }
    if (Error != ERROR_TIMEOUT) {
        WriteFailure(Error);
        return;
    }
    // The device did not take the report in the port's bound: like an
    // acknowledgement that does not come, a step that failed for a stated
    // cause, sent again; writes given up in a row end the run.
    ++FResult.WriteTimeouts;
    FDirty = true;
    if (++FWriteTimeoutsInARow >= kWriteTimeoutsToEnd) {
        Finish(TQualifyEnd::WritesTimedOut);
        return;
    }
    FWrites.clear();
    FTimer.stop();
    if (FState == TState::Waiting)
        Retry();
    else
        SyncAttempt();
}

void TQualifyEngine::WriteFailure(DWORD Error) {
    // A device pulled out refuses writes before the system's device change
    // is handled: that is an unplug, not a fault of the interface.
    if (IsGoneError(Error)) {
        Finish(TQualifyEnd::Unplugged);
        return;
    }
    FResult.WriteError = Error;
    Finish(TQualifyEnd::WriteFailed);
}

// Every write of the step (or of its resynchronisation) has been taken.
void TQualifyEngine::WritesDone() {
    if (FState == TState::Waiting) {
        if (FAnswered)
            CompleteStep();
        else
            FTimer.start(FConfig.Timeout);
        return;
    }
    if (FState == TState::Resync) {
        if (FSynced || (!FHavePair && FAnswered)) {
            CompleteStep();
            return;
        }
        FResyncWait = TResyncWait::Retry;
        FTimer.start(2 * FConfig.Timeout);
    }
}

// --- Acknowledgements ---

bool TQualifyEngine::IsFromPrevious(const TChannelBits& Acknowledgement) const {
    return FPrevious && DifferingBits(Acknowledgement, *FPrevious) <
                            DifferingBits(Acknowledgement, FStep.Command);
}

void TQualifyEngine::InputReport(BYTE /*ReportID*/, const BYTE* Data, std::size_t Size) {
    if (!FRunning || FState == TState::Idle)
        return; // not an answer to a step of this run
    const TSinkCall inside(FInSink);
    const Clock::time_point now = Clock::now();
    TChannelBits acknowledgement{};
    std::copy_n(Data, std::min<std::size_t>(Size, acknowledgement.size()), acknowledgement.begin());
    if (FState == TState::Resync) {
        TakeDuringResync(acknowledgement, now);
        return;
    }
    if (IsFromPrevious(acknowledgement) || FAnswered) {
        ++FResult.DuplicateAcknowledgements;
        FDirty = true;
        return;
    }
    TakeAnswer(acknowledgement, now);
    if (!FWriting) {
        FTimer.stop();
        CompleteStep();
    }
}

void TQualifyEngine::TakeAnswer(const TChannelBits& Acknowledgement, Clock::time_point When) {
    FAnswered = true;
    FAnswer = Acknowledgement;
    FAnswerNs = std::chrono::duration_cast<std::chrono::nanoseconds>(When - FStepStart).count();
}

bool TQualifyEngine::IsSyncAnswer(const TChannelBits& Acknowledgement, int Which) const {
    const int here = DifferingBits(Acknowledgement, FSync[Which].Answer);
    const int there = DifferingBits(Acknowledgement, FSync[1 - Which].Answer);
    const int apart = DifferingBits(FSync[0].Answer, FSync[1].Answer);
    return here < there && here <= std::min(kSyncTolerance, (apart - 1) / 2);
}

// Answers arrive in the order of the commands: the step's (from its first
// write or its retry) and the previous step's further ones first, then the
// two known answers of the pair, in a row. The step's answers are all the
// same, so they never make that pair themselves.
void TQualifyEngine::TakeDuringResync(const TChannelBits& Acknowledgement, Clock::time_point When) {
    const auto takeForStep = [this](const TChannelBits& ack, Clock::time_point when) {
        if (IsFromPrevious(ack) || FAnswered) {
            ++FResult.DuplicateAcknowledgements;
            FDirty = true;
            return;
        }
        TakeAnswer(ack, when);
    };
    if (FSynced) { // a further answer of the pair: the step's all came before
        ++FResult.DuplicateAcknowledgements;
        FDirty = true;
        return;
    }
    if (!FHavePair) {
        // Without a pair, the step's first answer ends the wait; its further
        // ones come as the previous step's during the next.
        takeForStep(Acknowledgement, When);
        if (FAnswered && !FWriting) {
            FTimer.stop();
            CompleteStep();
        }
        return;
    }
    if (FHeld) {
        if (IsSyncAnswer(Acknowledgement, 1 - FSyncFirst)) {
            FHeld.reset();
            FSynced = true;
            if (!FWriting) {
                FTimer.stop();
                CompleteStep();
            }
            return;
        }
        const auto held = *FHeld;
        FHeld.reset();
        takeForStep(held.first, held.second);
    }
    if (IsSyncAnswer(Acknowledgement, FSyncFirst)) {
        FHeld = std::make_pair(Acknowledgement, When);
        return;
    }
    takeForStep(Acknowledgement, When);
}

// --- Timing out, retrying, resynchronising ---

void TQualifyEngine::TimerFired() {
    if (!FRunning || FState == TState::Idle)
        return;
    // A user-interface thread kept busy (a repaint, a window being moved)
    // can see the timer and the acknowledgement due together: an
    // acknowledgement already handed over is taken before the step is given
    // up. It may end this step and write the next one.
    const int step = FResult.StepsDone;
    const TState state = FState;
    kplat::CheckSynchronize();
    if (!FRunning || FResult.StepsDone != step || FState != state || FTimer.isActive())
        return;
    if (FState == TState::Waiting) {
        if (FAnswered)
            return CompleteStep();
        Retry();
        return;
    }
    if (FResyncWait == TResyncWait::Retry) {
        // The doubled wait is over: keep draining until the pair's answers
        // (or, without a pair, the step's own) come.
        FResyncWait = TResyncWait::Drain;
        FTimer.start(std::max(kMinDrain, kDrainFactor * FConfig.Timeout));
        return;
    }
    if (!FHavePair) {
        // Without a known pair the step's first answer ends its wait; none:
        // it is left unanswered, unless nothing at all ever answered.
        if (FResult.Acknowledged == 0) {
            Finish(TQualifyEnd::NoResponse);
            return;
        }
        CompleteStep();
        return;
    }
    if (FSyncAttempt < kSyncAttempts) {
        SyncAttempt();
        return;
    }
    // Nothing answered the pair: an interface that answers, but late, is too
    // slow; one that does not answer at all no longer responds.
    if (FAnswered) {
        FRecentNs.push_back(FAnswerNs);
        FRecentLate.push_back(true);
        FResult.SlowMedianMs = MedianMs(FRecentNs);
        Finish(FResult.SlowMedianMs > static_cast<double>(FConfig.Timeout.count())
                   ? TQualifyEnd::TooSlow
                   : TQualifyEnd::NoResponse);
        return;
    }
    Finish(TQualifyEnd::NoResponse);
}

// The step's wait ran out: its command again, then the known pair.
void TQualifyEngine::Retry() {
    ++FResult.Retries;
    ++FResult.Resyncs;
    FDirty = true;
    FState = TState::Resync;
    FSynced = false;
    FHeld.reset();
    FSyncAttempt = 0;
    FHavePair = false;
    // The two known answers farthest apart: all off and all on where the run has them.
    int best = 0;
    const auto consider = [this, &best](const TKnownAnswer& a, const TKnownAnswer& b) {
        const int apart = DifferingBits(a.Answer, b.Answer);
        if (apart > best) {
            best = apart;
            FSync[0] = a;
            FSync[1] = b;
            FHavePair = true;
        }
    };
    if (FKnownOff && FKnownOn)
        consider(*FKnownOff, *FKnownOn);
    for (std::size_t i = 0; i < FKnown.size(); ++i)
        for (std::size_t j = i + 1; j < FKnown.size(); ++j)
            consider(FKnown[i], FKnown[j]);
    FWrites.assign(1, FStep.Command);
    if (FHavePair) {
        FSyncFirst = 0;
        FSyncAttempt = 1;
        FWrites.push_back(FSync[0].Command);
        FWrites.push_back(FSync[1].Command);
    }
    PumpWrites();
}

// The pair again, the other way round, so that late answers of the first
// attempt do not pass for this one's.
void TQualifyEngine::SyncAttempt() {
    if (!FHavePair) {
        CompleteStep();
        return;
    }
    ++FSyncAttempt;
    FSyncFirst = 1 - FSyncFirst;
    FHeld.reset();
    FWrites.assign({FSync[FSyncFirst].Command, FSync[1 - FSyncFirst].Command});
    PumpWrites();
}

// --- Ending a step ---

void TQualifyEngine::RememberAnswer(const TChannelBits& Command, const TChannelBits& Answer) {
    if (IsAll(Command, 0x00) && !FKnownOff)
        FKnownOff = TKnownAnswer{Command, Answer};
    else if (IsAll(Command, 0xFF) && !FKnownOn)
        FKnownOn = TKnownAnswer{Command, Answer};
    if (FKnown.size() >= kKnownAnswers)
        return;
    for (const TKnownAnswer& known : FKnown)
        if (known.Answer == Answer)
            return;
    FKnown.push_back({Command, Answer});
}

void TQualifyEngine::CompleteStep() {
    FTimer.stop();
    const bool resynced = FState == TState::Resync;
    if (FHeld) { // never followed by the pair's other answer: the step's
        const auto held = *FHeld;
        FHeld.reset();
        if (!FAnswered && !IsFromPrevious(held.first))
            TakeAnswer(held.first, held.second);
    }
    std::optional<TChannelBits> answer;
    if (FAnswered) {
        answer = FAnswer;
        FLate = resynced;
        FDiagnosis.AddAcknowledged(FStep.Command, FAnswer);
        FRoundTripsNs.push_back(FAnswerNs);
        FRecentNs.push_back(FAnswerNs);
        FRecentLate.push_back(FLate);
        while (FRecentNs.size() > kPaceWindow) {
            FRecentNs.pop_front();
            FRecentLate.pop_front();
        }
        ++FResult.Acknowledged;
        if (FLate)
            ++FResult.LateAcknowledgements;
        RememberAnswer(FStep.Command, FAnswer);
    } else {
        FDiagnosis.AddUnanswered(FStep.Command);
        ++FResult.Timeouts;
    }
    if (FStep.ConfirmChannel >= 0)
        FDiagnosis.AddConfirmation(FStep.ConfirmChannel, FStep.ConfirmOn, answer);
    if (FStep.Diagnosis)
        ++FResult.DiagnosisSteps;
    ++FResult.StepsDone;
    // Further answers come from the last command written: the pair's second
    // after a resynchronisation (the step's own have all come before it).
    FPrevious = resynced && FHavePair ? FSync[1 - FSyncFirst].Command : FStep.Command;
    FState = TState::Idle;
    FDirty = true;
    if (!CheckPace())
        return;
    emit StepDone(FResult.StepsDone, FResult.StepsTotal);
    // A receiver may have stopped the run.
    if (FRunning)
        Advance();
}

// Whether the interface keeps up with the wait; ends the run when it does
// not: the last steps all answered only after their wait, and the recent
// round trips' median above it.
bool TQualifyEngine::CheckPace() {
    if (FRecentLate.size() < kLateInARow ||
        !std::all_of(FRecentLate.end() - kLateInARow, FRecentLate.end(),
                     [](bool late) { return late; }))
        return true;
    const double median = MedianMs(FRecentNs);
    if (median <= static_cast<double>(FConfig.Timeout.count()))
        return true;
    FResult.SlowMedianMs = median;
    Finish(TQualifyEnd::TooSlow);
    return false;
}

void TQualifyEngine::DeviceLost() {
    const TSinkCall inside(FInSink);
    if (FRunning)
        Finish(TQualifyEnd::Unplugged);
}

void TQualifyEngine::Finish(TQualifyEnd End) {
    FTimer.stop();
    FRunning = false;
    FState = TState::Idle;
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
    // A write still in flight is given up: the operator's report goes next.
    if (FWriting)
        FPort->CancelWrite();
    FWriting = false;
    FWrites.clear();
    // The device gets the report it had before the run (the operator's own)
    // as the last one written, unless it is gone. The port sees it through
    // after Detach: the run does not wait for a slow device.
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
    // The findings are named once confirmed; until then (and in a run that
    // ended early) what the evidence suggests, marked not confirmed.
    if (FFinal)
        FDiagnosis.Fill(*FFinal, true, FResult);
    else
        FDiagnosis.Fill(FDiagnosis.Hypotheses(), false, FResult);
    FResult.RoundTrip = StatsOf(FRoundTripsNs);
}
