// What a qualification run found: per channel a diagnosis, for the run a
// verdict, the round-trip figures and how the run ended. Plain data, written
// out by the report writers.
#pragma once

#include "qualify/QualifyTypes.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

enum class TChannelDiagnosis {
    NotTested,         // no step was acknowledged or timed out
    Pass,              // every acknowledgement matched the command
    StuckAt0,          // reads 0 whatever the command, and was commanded 1
    StuckAt1,          // reads 1 whatever the command, and was commanded 0
    Coupled,           // its wrong values follow one other channel's command (Partner)
    NoAcknowledgement, // the commands that turn it on are not acknowledged
    Erratic,           // wrong values that none of the above explains
};

struct TChannelResult {
    TChannelDiagnosis Diagnosis = TChannelDiagnosis::NotTested;
    int Partner = -1;         // Coupled: the other channel
    std::uint32_t Errors = 0; // mismatching steps, or its timeouts for NoAcknowledgement
    bool Passed() const { return Diagnosis == TChannelDiagnosis::Pass; }
    bool Failed() const {
        return Diagnosis != TChannelDiagnosis::Pass && Diagnosis != TChannelDiagnosis::NotTested;
    }
};

// Round-trip times of the acknowledged steps, in microseconds: from the
// start of the write to the acknowledgement's delivery. The median and p99
// are nearest-rank values of the sorted times (rank ceil(q * n)).
struct TRoundTripStats {
    int Count = 0;
    double MinUs = 0, MedianUs = 0, P99Us = 0, MaxUs = 0;
};

enum class TQualifyEnd {
    Running,     // not ended yet
    Completed,   // every step played
    Stopped,     // by the operator
    Unplugged,   // the device went during the run
    WriteFailed, // a write was refused; WriteError tells why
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
};

struct TQualifyResult {
    TQualifyConfig Config;
    TQualifyDevice Device;
    QString ProgramVersion;
    QString HostName;
    QDateTime StartedAt; // local time
    QDateTime EndedAt;

    int StepsTotal = 0;
    int StepsDone = 0;    // acknowledged or timed out
    int Acknowledged = 0; // steps whose acknowledgement came in time
    int Timeouts = 0;
    // Timeouts that no channel explains: the run fails on them alone.
    int UnexplainedTimeouts = 0;
    // Acknowledgements of earlier, timed-out steps that came late and were set aside.
    int LateAcknowledgements = 0;
    TQualifyEnd End = TQualifyEnd::Running;
    DWORD WriteError = 0;

    std::array<TChannelResult, kQualifyChannels> Channels{};
    TRoundTripStats RoundTrip;

    bool Complete() const { return End == TQualifyEnd::Completed; }
    // Fail as soon as a channel fails or a timeout is unexplained; else Pass
    // for a complete run and Incomplete for one that ended early.
    TQualifyVerdict Verdict() const;
    std::vector<int> FailedChannels() const;
};

// --- Texts (French), shared by the dialog and every report ---

// "CONFORME", "NON CONFORME", "INCOMPLET".
QString VerdictText(TQualifyVerdict verdict);
// "collée à 0", "couplée à la voie 17", ...
QString DiagnosisText(const TChannelResult& channel);
// A stable name for scripts: "pass", "stuck-at-0", "coupled", ...
QString DiagnosisId(TChannelDiagnosis diagnosis);
// How the run ended, in a sentence ("Test terminé.", "Interface débranchée
// pendant le test : résultat partiel.", ...).
QString EndText(const TQualifyResult& result);
// "Voie 17 (octet 2, bit 1)".
QString ChannelName(int channel);
// The sequences with their repetitions, one per entry.
QStringList SequenceLines(const TQualifyConfig& config);
// A file name to offer: qualification_<serial>_<yyyyMMdd-HHmm>.<extension>,
// the serial number cut down to ASCII letters, digits, '-' and '_' (others
// become '_'), so that nothing a device says can lead the name elsewhere.
QString SuggestedFileName(const TQualifyResult& result, const QString& extension);
// The program's name and version, as reports print it.
QString QualifyProgramVersion();
