// The qualification engine: plays the steps of a configuration through a
// port, one at a time, and gathers the result.
//
// One step: write the command as a 65-byte output report, wait for the
// acknowledgement input report (at most the configured timeout), compare its
// 256 bits with the command, record the round-trip time. The engine runs on
// the thread of its QObject (the user-interface thread) and never blocks it:
// it writes, returns to the event loop, and goes on when the port hands it
// the acknowledgement or when the timeout fires. So Stop takes effect at once
// and the windows stay responsive.
//
// When the timeout fires, the acknowledgements already handed over to this
// thread are taken first: a busy thread can find both due at once.
//
// An acknowledgement that comes after its step timed out could be taken for
// the next step's: a report nearer (in differing bits) to a timed-out command
// of the run than to the current one is set aside as late. Reports are
// answered in order, so the timed-out commands are forgotten once a step is
// acknowledged.
#pragma once

#include "qualify/QualifyDiagnosis.h"
#include "qualify/QualifyPort.h"
#include "qualify/QualifySequences.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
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

    // The result so far during a run; final once Finished has been emitted.
    const TQualifyResult& Result() const;
    int StepsDone() const { return FResult.StepsDone; }
    int StepsTotal() const { return FResult.StepsTotal; }
    // From the mean time of the steps done so far.
    std::chrono::milliseconds TimeLeft() const;

signals:
    // After each step (acknowledged or timed out).
    void StepDone(int Done, int Total);
    // Once, when the run has ended for any reason (see Result().End).
    void Finished();

private:
    using Clock = std::chrono::steady_clock;

    void InputReport(BYTE ReportID, const BYTE* Data, std::size_t Size) override;
    void DeviceLost() override;

    void WriteNextStep();
    void StepTimedOut();
    void StepEnded();
    void Finish(TQualifyEnd End);
    // Writes the final report, detaches the port and tells that the run ended.
    void Conclude();
    bool IsLate(const TChannelBits& Acknowledgement) const;
    void Refresh() const;

    TQualifyConfig FConfig;
    TQualifyPort* FPort = nullptr;
    std::unique_ptr<TPatternSource> FSource;
    TQualifyDiagnosis FDiagnosis;
    mutable TQualifyResult FResult;
    mutable bool FDirty = false;
    std::vector<std::int64_t> FRoundTripsNs;
    std::vector<TChannelBits> FTimedOut; // since the last acknowledged step
    TChannelBits FCommand{};
    std::vector<BYTE> FReport;
    Clock::time_point FStepStart;
    Clock::time_point FRunStart;
    QTimer FTimer;
    QString FProblem;
    bool FRunning = false;
    bool FWaiting = false;
    int FInSink = 0; // inside a call from the port

    struct TSinkCall {
        explicit TSinkCall(int& Depth) : FDepth(Depth) { ++FDepth; }
        ~TSinkCall() { --FDepth; }
        TSinkCall(const TSinkCall&) = delete;
        TSinkCall& operator=(const TSinkCall&) = delete;
        int& FDepth;
    };
};
