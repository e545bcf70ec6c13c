// What a qualification run found: per channel its findings and how far the
// steps played covered it, for the run each fault once, a verdict, the
// round-trip figures, how the acknowledgements came and how the run ended.
// Plain data, written out by the report writers.
#pragma once

#include "qualify/QualifyTypes.h"

#include <QDateTime>
#include <QString>

#include <QStringList>
#include <QUuid>
#include <optional>

#include <array>
#include <cstdint>
#include <vector>

// The faults a run tells apart.
enum class TFindingKind {
    StuckAt0,          // reads 0 whatever the command, and was commanded 1
    StuckAt1,          // reads 1 whatever the command, and was commanded 0
    NoAcknowledgement, // the commands that turn it on are never answered
    Short,             // a net: every member reads the same, the OR (AND) of their commands
    Drive,             // one way: the first channel's command pulls the second one's reading
    Intermittent,      // wrong readings that no confirmed fault explains
};

// How the channels of a short or a drive combine: a 1 wins (OR) or a 0 wins (AND).
enum class TWiring { Or, And };

struct TChannelFinding {
    TFindingKind Kind = TFindingKind::Intermittent;
    // The channels concerned, in order: the channel itself; the net's
    // members; the driving channel then the driven one.
    std::vector<int> Channels;
    TWiring Wiring = TWiring::Or;
    // Wrong readings (or, without acknowledgement, steps left unanswered)
    // that the finding accounts for.
    std::uint32_t Errors = 0;
    // Intermittent: the steps the channel was read in (its rate is Errors / Steps).
    std::uint32_t Steps = 0;
    // False while the evidence has not been confirmed yet (during a run, and
    // in the result of a run that ended before its confirmation).
    bool Confirmed = true;

    bool operator==(const TChannelFinding&) const = default;
};

// How far the acknowledged steps covered a channel: each fault of the model
// shows once the channel has been read commanded 0 and commanded 1, and has
// been on while each other channel was off and off while it was on (what
// its own walking steps do, and what the fast screen's codes do). The
// channels without acknowledgement cannot be turned on: they are left out.
struct TChannelCoverage {
    bool Off = false;
    bool On = false;
    int Separated = 0; // channels it has been told apart from both ways
    int Required = kQualifyChannels - 1;

    bool Complete() const { return Off && On && Separated >= Required; }
    // Rounded down, so that 100 means complete.
    int Percent() const;
    bool operator==(const TChannelCoverage&) const = default;
};

struct TChannelResult {
    std::vector<TChannelFinding> Findings;
    TChannelCoverage Coverage;
    // Its wrong readings, and the steps with it on left unanswered when it
    // is without acknowledgement.
    std::uint32_t Errors = 0;

    // "OK" only once covered; a channel with a finding fails, covered or not.
    bool Passed() const { return Findings.empty() && Coverage.Complete(); }
    bool Failed() const { return !Findings.empty(); }
    bool Untested() const { return Findings.empty() && !Coverage.Complete(); }
    bool Has(TFindingKind kind) const;
    bool operator==(const TChannelResult&) const = default;
};

// Round-trip times of the acknowledged steps, in microseconds: from the
// start of the step's first write to the acknowledgement's delivery (late
// ones included). The median and p99 are nearest-rank values of the sorted
// times (rank ceil(q * n)).
struct TRoundTripStats {
    int Count = 0;
    double MinUs = 0, MedianUs = 0, P99Us = 0, MaxUs = 0;
};

enum class TQualifyEnd {
    Running,        // not ended yet
    Completed,      // every step played, the diagnosis confirmed
    Stopped,        // by the operator
    Unplugged,      // the device went during the run (or its node failed as it goes)
    WriteFailed,    // a write was refused; WriteError tells why
    TooSlow,        // the acknowledgements come later than the step's wait
    NoResponse,     // the interface stopped answering, even the resynchronisation
    WritesTimedOut, // the device stopped taking output reports
};

enum class TQualifyVerdict { Pass, Fail, Incomplete };

// The device under test, as it identified itself.
struct TQualifyDevice {
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t VersionNumber = 0;
    QString Product;
    QString Manufacturer;
    QString SerialNumber;
    QString Path; // the system's path of the device
};

struct TQualifyResult {
    // The run's own identifier: on every page and file of its reports, and
    // the key of its record.
    QUuid RunId;
    TQualifyConfig Config;
    TQualifyDevice Device;
    QString ProgramVersion;
    QString HostName;
    QDateTime StartedAt; // local time
    QDateTime EndedAt;
    // Set when the reports are made again from the run's record: they say
    // so ("réédité le"), and are otherwise the same.
    QDateTime ReissuedAt;

    // The steps of the plan, and those the diagnosis added (walking steps of
    // the suspected channels, replays, confirmations): StepsTotal grows once
    // the plan's steps are played and something failed.
    int StepsTotal = 0;
    int StepsDone = 0;      // acknowledged or left unanswered
    int Acknowledged = 0;   // steps whose acknowledgement came, late ones included
    int DiagnosisSteps = 0; // of StepsDone, added by the diagnosis
    // Steps sent again once their wait had run out (each once).
    int Retries = 0;
    // Acknowledgements that came after their step's wait.
    int LateAcknowledgements = 0;
    // Further acknowledgements of a command already answered.
    int DuplicateAcknowledgements = 0;
    // Steps left without acknowledgement after their retry.
    int Timeouts = 0;
    // Of those, the steps that no channel without acknowledgement explains.
    int UnexplainedTimeouts = 0;
    // Writes that the port gave up on after its bound.
    int WriteTimeouts = 0;
    // Times the run waited for a known answer before going on.
    int Resyncs = 0;
    TQualifyEnd End = TQualifyEnd::Running;
    DWORD WriteError = 0;
    // TooSlow: the median round trip that told it, in milliseconds.
    double SlowMedianMs = 0;

    std::array<TChannelResult, kQualifyChannels> Channels{};
    // Every fault once: a net once for all its members, a drive once for
    // both its channels; in channel order.
    std::vector<TChannelFinding> Findings;
    TRoundTripStats RoundTrip;

    bool Complete() const { return End == TQualifyEnd::Completed; }
    // The round trips' p99 is above the plan's limit.
    bool LimitExceeded() const;
    // Fail on any confirmed finding or an exceeded limit; Pass for a
    // complete run that covered every channel; Incomplete otherwise.
    TQualifyVerdict Verdict() const;
    std::vector<int> FailedChannels() const;
    std::vector<int> UntestedChannels() const;
};

// --- Texts (French), shared by the dialog, the command line and every report ---

// "CONFORME", "NON CONFORME", "INCOMPLET".
QString VerdictText(TQualifyVerdict verdict);
// "collée à 0", "court-circuit entre les voies 60, 61, 62", "la voie 40
// entraîne la voie 41", "intermittente (3 erreurs sur 532 étapes, 0,56 %)";
// " (à confirmer)" after one not confirmed.
QString FindingText(const TChannelFinding& finding);
// "OU câblé", "ET câblé".
QString WiringText(TWiring wiring);
// A stable name for scripts: "stuck-at-0", "short", "drive", ...
QString FindingId(TFindingKind kind);
// A stable name for scripts and the records: "completed", "unplugged", ...
QString QualifyEndId(TQualifyEnd end);
std::optional<TQualifyEnd> QualifyEndFromId(const QString& id);
// "aucun défaut", "non testée", or the channel's findings joined by " ; ".
QString DiagnosisText(const TChannelResult& channel);
// The result word of a channel in the CSV and JSON: "OK", "ECHEC", "NON TESTEE".
QString ChannelResultWord(const TChannelResult& channel);
// How the run ended, in a sentence ("Test terminé.", "Interface débranchée
// pendant le test : résultat partiel.", "interface trop lente : ...").
QString EndText(const TQualifyResult& result);
// How the acknowledgements came: "532 étapes sur 532 (12 de diagnostic), 3
// reprises, 2 accusés en retard, 0 en double, 1 sans accusé de réception".
QString StepsText(const TQualifyResult& result);
// "Voie 17 (octet 2, bit 1)".
QString ChannelName(int channel);
// The plan's entries with their repetitions, one per entry.
QStringList SequenceLines(const TQualifyConfig& config);
// The limits applied, one per line ("Aller-retour, 99e centile : 5 ms au plus").
QStringList LimitLines(const TQualifyConfig& config);
// A file name to offer: qualification_<serial>_<yyyyMMdd-HHmm>.<extension>,
// the serial number cut down to ASCII letters, digits, '-' and '_' (others
// become '_'), so that nothing a device says can lead the name elsewhere.
QString SuggestedFileName(const TQualifyResult& result, const QString& extension);
// The program's name and version, as reports print it.
QString QualifyProgramVersion();
// A number of milliseconds in French ("1,25 ms").
QString FrenchMillis(double ms, int decimals = 2);
