// The qualification engine: plays the steps of a configuration through a
// port, one at a time, then, when something failed, the steps that locate
// and confirm each fault, and gathers the result.
//
// One step: start writing the command as a 65-byte output report, wait for
// the write to end and for the acknowledgement input report (at most the
// configured timeout from the write's end), compare its 256 bits with the
// command, record the round-trip time. The engine runs on the thread of its
// QObject (the user-interface thread) and never blocks it: it starts a
// write, returns to the event loop, and goes on when the port tells the end
// of the write, hands it the acknowledgement or when the timeout fires. So
// Stop takes effect at once and the windows stay responsive.
//
// Matching acknowledgements to steps. The interface answers commands in the
// order it gets them, an answer echoing the command through its faults.
// While a step waits, an acknowledgement nearer (in differing bits) to the
// previous step's command than to the current one is a further answer of
// the previous step (an interface that answers twice), counted, not taken.
// When a step's wait runs out, the engine sends the command again and then
// two commands whose answers are known from this run (all off and all on
// where it has them) and drains: everything that arrives before those two
// answers, in that order, belongs to the step (a late answer, counted as
// late, is the step's answer) or to the step before; once they have come,
// nothing earlier can still come, and the next step starts clean. A step
// whose command is answered neither the first time nor again is left
// unanswered. An interface whose answers come later than the wait (the
// median of the recent round trips above it), or that does not answer the
// resynchronisation at all, ends the run INCOMPLET without blaming a channel.
//
// When the timeout fires, the acknowledgements already handed over to this
// thread are taken first: a busy thread can find both due at once.
//
// The diagnosis after the plan (see TQualifyDiagnosis): the unanswered steps
// played again with the channels without acknowledgement held off, the
// walking steps of every suspected channel not played yet, then
// TQualifyDiagnosis::kConfirmRounds rounds of the walking steps of every
// channel involved; a fault is named only when each round shows it.
#pragma once

#include "qualify/QualifyDiagnosis.h"
#include "qualify/QualifyPort.h"
#include "qualify/QualifySequences.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class TQualifyEngine : public QObject, private TQualifySink {
    Q_OBJECT

public:
    explicit TQualifyEngine(QObject* parent = nullptr);
    // A run still going is stopped (its final report written, the port
    // detached) without any signal.
    ~TQualifyEngine() override;

    // Attaches the port and starts the run; the first step is written once
    // the event loop runs. False, with StartProblem() telling why in French,
    // when a run is going on, the configuration cannot run or the port does
    // not attach. The port must outlive the run.
    bool Start(const TQualifyConfig& Config, TQualifyPort* Port);
    // Ends the run at once: no step is written after it, and the partial
    // result is kept (End = Stopped). Finished follows, at once or, when
    // called inside a delivery of the device, from the event loop.
    void Stop();
    // Whether steps are still being played.
    bool Running() const { return FRunning; }
    QString StartProblem() const { return FProblem; }

    // The result so far during a run (findings not yet confirmed are marked
    // so); final once Finished has been emitted.
    const TQualifyResult& Result() const;
    int StepsDone() const { return FResult.StepsDone; }
    int StepsTotal() const { return FResult.StepsTotal; }
    // From the mean time of the steps done so far.
    std::chrono::milliseconds TimeLeft() const;

signals:
    // After each step (acknowledged or left unanswered).
    void StepDone(int Done, int Total);
    // Once, when the run has ended for any reason (see Result().End).
    void Finished();

private:
    using Clock = std::chrono::steady_clock;

    enum class TPhase { Plan, Replay, Confirm };
    enum class TState { Idle, Waiting, Resync };
    enum class TResyncWait { Retry, Drain };

    struct TStep {
        TChannelBits Command{};
        bool Diagnosis = false;
        int ConfirmChannel = -1; // a confirmation step of this channel
        bool ConfirmOn = false;
    };
    struct TKnownAnswer {
        TChannelBits Command{};
        TChannelBits Answer{};
    };

    void InputReport(BYTE ReportID, const BYTE* Data, std::size_t Size) override;
    void DeviceLost() override;
    void WriteEnded(DWORD Error) override;

    void Advance();
    bool EnterReplay();
    bool EnterConfirm();
    void SendStep(const TStep& Step);
    void PumpWrites();
    void WritesDone();
    void WriteFailure(DWORD Error);
    void TimerFired();
    void Retry();
    void SyncAttempt();
    void TakeAnswer(const TChannelBits& Acknowledgement, Clock::time_point When);
    void TakeDuringResync(const TChannelBits& Acknowledgement, Clock::time_point When);
    bool IsSyncAnswer(const TChannelBits& Acknowledgement, int Which) const;
    bool IsFromPrevious(const TChannelBits& Acknowledgement) const;
    void CompleteStep();
    void RememberAnswer(const TChannelBits& Command, const TChannelBits& Answer);
    bool CheckPace();
    void Finish(TQualifyEnd End);
    // Writes the final report, detaches the port and tells that the run ended.
    void Conclude();
    void Refresh() const;

    TQualifyConfig FConfig;
    TQualifyPort* FPort = nullptr;
    std::unique_ptr<TPatternSource> FSource;
    TQualifyDiagnosis FDiagnosis;
    TPhase FPhase = TPhase::Plan;
    std::deque<TStep> FQueue; // the diagnosis's steps still to play
    std::optional<TQualifyDiagnosis::THypotheses> FUnderConfirmation;
    std::optional<TQualifyDiagnosis::THypotheses> FFinal;
    mutable TQualifyResult FResult;
    mutable bool FDirty = false;
    std::vector<std::int64_t> FRoundTripsNs;
    std::deque<std::int64_t> FRecentNs; // the last round trips, for the pace
    std::deque<bool> FRecentLate;       // and whether each came after its wait

    // The step under way.
    TStep FStep;
    TState FState = TState::Idle;
    Clock::time_point FStepStart;
    bool FAnswered = false;
    bool FLate = false;
    TChannelBits FAnswer{};
    std::int64_t FAnswerNs = 0;
    // The command answered before this step (further answers of it come).
    std::optional<TChannelBits> FPrevious;

    // Writes: one at a time, the next once the port tells the end of the last.
    std::deque<TChannelBits> FWrites;
    bool FWriting = false;
    int FWriteTimeoutsInARow = 0;
    std::vector<BYTE> FReport;

    // Resynchronisation: the known answers, the pair sent and what came of it.
    std::vector<TKnownAnswer> FKnown;
    std::optional<TKnownAnswer> FKnownOff, FKnownOn;
    TKnownAnswer FSync[2]{};
    bool FHavePair = false;
    int FSyncFirst = 0; // which of FSync is answered first in this attempt
    int FSyncAttempt = 0;
    bool FSynced = false;
    std::optional<std::pair<TChannelBits, Clock::time_point>> FHeld; // like the first answer
    TResyncWait FResyncWait = TResyncWait::Retry;

    Clock::time_point FRunStart;
    QTimer FTimer;
    QString FProblem;
    bool FRunning = false;
    int FInSink = 0; // inside a call from the port

    struct TSinkCall {
        explicit TSinkCall(int& Depth) : FDepth(Depth) { ++FDepth; }
        ~TSinkCall() { --FDepth; }
        TSinkCall(const TSinkCall&) = delete;
        TSinkCall& operator=(const TSinkCall&) = delete;
        int& FDepth;
    };
};
