// The vocabulary of a qualification run of the 256-channel interface: the
// channel bits of one command or acknowledgement, the sequences of commands,
// the entries of a plan and the run's settings.
//
// Channel n (0..255) is bit n mod 8 of data byte n div 8 of the reports: the
// command in the output report, the acknowledgement in the input report. Data
// bytes 32..63 carry nothing and are written as zeros.
#pragma once

#include "platform/win32types.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int kQualifyChannels = 256;
inline constexpr int kQualifyChannelBytes = 32;
inline constexpr int kQualifyDataBytes = 64;
// The interface's output report: report ID 0, then 64 data bytes.
inline constexpr int kQualifyReportLength = 1 + kQualifyDataBytes;

// The 256 channels of one command or acknowledgement.
using TChannelBits = std::array<std::uint8_t, kQualifyChannelBytes>;

inline bool ChannelBit(const TChannelBits& bits, int channel) {
    return ((bits[static_cast<std::size_t>(channel >> 3)] >> (channel & 7)) & 1u) != 0;
}
inline void SetChannelBit(TChannelBits& bits, int channel, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << (channel & 7));
    auto& byte = bits[static_cast<std::size_t>(channel >> 3)];
    byte = static_cast<std::uint8_t>(on ? (byte | mask) : (byte & ~mask));
}

// The bits of the fast screen's counting code: every channel n gets the code
// n + 1, which is neither all zeros nor all ones in this many bits, so each
// channel has its own code with at least one 0 and one 1: ceil(log2(256 + 2)).
inline constexpr int kFastScreenCodeBits = [] {
    int bits = 0;
    while ((1 << bits) < kQualifyChannels + 2)
        ++bits;
    return bits;
}();

// The sequences of commands, in the order a run plays them.
enum class TQualifySequence {
    AllOff,       // one step: every channel off
    AllOn,        // one step: every channel on
    WalkingOne,   // 256 steps: step k turns channel k alone on
    WalkingZero,  // 256 steps: step k turns channel k alone off
    Checkerboard, // 2 steps: the 16x16 grid's checkerboard (channel 0 on), then its inverse
    Random,       // Patterns steps drawn from the run's seed (see TQualifyRandom)
    // 2 + 2 x kFastScreenCodeBits steps: all off, all on, then for each bit j
    // of the counting code the channels whose code has bit j set, followed
    // by its complement (see FixedPattern).
    FastScreen,
};
// The sequences of the full walking plan, in its order.
inline constexpr std::array kQualifySequences{
    TQualifySequence::AllOff,      TQualifySequence::AllOn,        TQualifySequence::WalkingOne,
    TQualifySequence::WalkingZero, TQualifySequence::Checkerboard, TQualifySequence::Random};
// Every sequence a plan may hold.
inline constexpr std::array kQualifyAllSequences{
    TQualifySequence::FastScreen, TQualifySequence::AllOff,      TQualifySequence::AllOn,
    TQualifySequence::WalkingOne, TQualifySequence::WalkingZero, TQualifySequence::Checkerboard,
    TQualifySequence::Random};

// A stable name for scripts and files ("walking-one"), and a French label.
QString SequenceId(TQualifySequence kind);
std::optional<TQualifySequence> SequenceFromId(const QString& id);
QString SequenceLabel(TQualifySequence kind);

// A name printed in the reports (operator, station, socket): one line of
// visible text, so that it cannot forge another line of a report or a CSV.
inline constexpr int kReportNameMaxLength = 200;
bool IsReportName(const QString& name);

// One entry of a plan: a sequence played Repetitions times in a row.
struct TPlanEntry {
    TQualifySequence Kind = TQualifySequence::WalkingOne;
    int Repetitions = 1;
    int Patterns = 16; // Random: patterns per repetition; ignored by the others

    // Steps of one repetition.
    int StepsPerRepetition() const;
    int Steps() const { return StepsPerRepetition() * Repetitions; }
    bool operator==(const TPlanEntry&) const = default;
};

// Limits that a conforming interface must also meet.
struct TQualifyLimits {
    // The 99th centile of the round trips, in milliseconds; none: no limit.
    std::optional<double> RoundTripP99Ms;
    bool operator==(const TQualifyLimits&) const = default;
};

// What one run plays, and how.
struct TQualifyConfig {
    // The plan the run comes from, as its file names it (empty: none).
    QString PlanName;
    int PlanRevision = 0;
    std::vector<TPlanEntry> Entries;
    std::uint64_t Seed = 1;
    // How long a step waits for its acknowledgement before it is sent again.
    std::chrono::milliseconds Timeout{100};
    TQualifyLimits Limits;
    // Who ran it and where, for the reports and the record. Station: the
    // host name when empty. Socket: a production station's socket (its USB
    // port), empty elsewhere.
    QString Operator;
    QString Station;
    QString Socket;
    // A run on the simulated interface, with the faults injected into it in
    // their command-line words: its reports say so on every page.
    bool Simulated = false;
    std::vector<QString> InjectedFaults;
    // Written once the run has ended, while the device is still there, so
    // that the last report the device got is this one (the operator's own).
    // None: nothing is written after the run.
    std::optional<std::vector<BYTE>> FinalReport;

    // The steps of the entries; the diagnosis may add steps once they are
    // played (see TQualifyEngine).
    int TotalSteps() const;
    // Empty when the run can start; else why not, in French.
    QString Problem() const;
};

// Limits of the settings, shared by the dialog and the command line.
inline constexpr int kQualifyMaxRepetitions = 10000;
inline constexpr int kQualifyMaxPatterns = 100000;
inline constexpr int kQualifyMaxTimeoutMs = 60000;
