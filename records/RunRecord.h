// One qualification run as the results database keeps it: the run itself and
// one row per channel. Plain data, independent of the engine that produced it,
// holding everything a report needs to be made again.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int kRecordChannels = 256;

// How a run ended overall, as the reports state it.
enum class TRecordVerdict { Pass, Fail, Incomplete };

// The stored names: "pass", "fail", "incomplete".
QString RecordVerdictId(TRecordVerdict verdict);
std::optional<TRecordVerdict> RecordVerdictFromId(const QString& id);

// Which way a coupling acts between a channel and its partner.
enum class TCouplingDirection {
    None,        // not coupled, or a net of shorted channels without a direction
    Mutual,      // each follows the other
    FromPartner, // this channel follows its partner's command
    ToPartner,   // the partner follows this channel's command
};

// The stored names: "", "mutual", "from-partner", "to-partner".
QString CouplingDirectionId(TCouplingDirection direction);
std::optional<TCouplingDirection> CouplingDirectionFromId(const QString& id);

struct TChannelRecord {
    int Channel = 0;     // 0..255
    bool Failed = false; // the channel counts against the unit
    // Stable diagnosis names ("pass", "stuck-at-0", "coupled", ...): letters,
    // digits, '-', '_' and '.'. A channel may carry several.
    QStringList Diagnoses;
    // The coupled partner, or every other member of its net of shorted channels.
    std::vector<int> Partners;
    TCouplingDirection Coupling = TCouplingDirection::None;
    std::uint32_t Errors = 0;
    double ErrorRate = 0; // errors per check made, 0..1
    double Coverage = 0;  // checks made of those the plan asks for this channel, 0..1

    bool operator==(const TChannelRecord&) const = default;
};

// The device under test, as it identified itself.
struct TRecordDevice {
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t VersionNumber = 0;
    QString Manufacturer;
    QString Product;
    QString SerialNumber;
    QString Path;

    bool operator==(const TRecordDevice&) const = default;
};

// Round-trip times of the acknowledged steps, in microseconds.
struct TRoundTripRecord {
    int Count = 0;
    double MinUs = 0, MedianUs = 0, P99Us = 0, MaxUs = 0;

    bool operator==(const TRoundTripRecord&) const = default;
};

struct TRunRecord {
    QUuid RunId; // the key: recording the same run twice keeps one copy

    QString Station;  // the test station's name
    QString Socket;   // where the unit was plugged on that station
    QString Operator; // who ran the test
    QString HostName; // the computer, as the report prints it
    QString ProgramVersion;

    QString PlanName;
    QString PlanRevision;
    QString PlanText; // the plan's whole content, as saved
    QString Limits;   // the pass limits the run was judged by, as text

    TRecordDevice Device;

    // Instants; each keeps the station's UTC offset at that time, so that a
    // report shows local times and the history counts local days.
    QDateTime StartedAt;
    QDateTime EndedAt;

    TRecordVerdict Verdict = TRecordVerdict::Incomplete;
    QString EndCause;  // stable name of how the run ended ("completed", "stopped", ...)
    QString EndDetail; // what the report says beyond it (a refused write's error)

    int StepsTotal = 0;
    int StepsDone = 0;
    int Acknowledged = 0;
    int Timeouts = 0;
    int UnexplainedTimeouts = 0;
    int LateAcknowledgements = 0;
    int Retries = 0;
    TRoundTripRecord RoundTrip;

    std::uint64_t Seed = 0;
    int TimeoutMs = 0;
    bool Simulated = false;     // run on the simulated interface, not a real unit
    QStringList InjectedFaults; // the simulated faults ("stuck1:17"), one per entry
    QString Extra;              // further figures of the result for its reports, as JSON text

    std::vector<TChannelRecord> Channels; // kRecordChannels rows, channel 0 first

    qint64 DurationMs() const;
    int FailedChannelCount() const;
};

// Empty when the record can be stored; else what is wrong with it, in French.
QString RunRecordProblem(const TRunRecord& run);
