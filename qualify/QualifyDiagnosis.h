// The diagnosis of the channels, gathered step by step so that a live view
// can ask for it at any time without going over the run again.
//
// Evidence, per channel v, from the acknowledged steps: how often it was
// read while commanded 0 and 1, and its wrong readings; for every other
// channel a, whether a step had a on while v was off (and v read 0 there,
// which clears a of pulling v up) and a off while v was on (and v read 1,
// which clears a of pulling v down). From the unanswered steps: how often v
// was on in one.
//
// The hypotheses that the evidence supports, each consistent with every
// step so far:
//  - without acknowledgement: never on in an acknowledged step, on in an
//    unanswered one;
//  - stuck at 0 (1): commanded 1 (0) at least once, and never read otherwise;
//  - a pulls v up (OR): v read 1 in every step that had a on and v off, and
//    there was one; a pulls v down (AND): v read 0 in every step that had a
//    off and v on. A stuck channel is not searched for drivers in the
//    direction it is stuck.
// Mutual drivers make a net (a short, wired-OR or wired-AND); a driver that
// is not driven back is a one-way drive. Wrong readings that no hypothesis
// explains are intermittent, and a channel with such readings is named
// intermittent alone: a coupling or stuck level on it cannot be told from
// its noise.
//
// The engine then walks the suspected channels, and confirms: kConfirmRounds
// rounds of each involved channel's walking one and walking zero. A
// hypothesis is named only when every round shows it again; the wrong
// readings of one that did not hold become intermittent.
#pragma once

#include "qualify/QualifyResult.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

class TQualifyDiagnosis {
public:
    using TMask = std::array<std::uint64_t, 4>;
    static constexpr int kConfirmRounds = 3;
    // Drivers of one victim beyond which it is not searched for them: its
    // readings are rather intermittent than explained by so many channels.
    // The fast screen leaves at most a few dozen for a net of three.
    static constexpr int kMaxDrivers = 64;

    struct THypotheses {
        TMask StuckAt0{}, StuckAt1{}, NoAcknowledgement{};
        std::array<TMask, kQualifyChannels> OrDrivers{};  // [v]: channels pulling v up
        std::array<TMask, kQualifyChannels> AndDrivers{}; // [v]: channels pulling v down
    };

    TQualifyDiagnosis();

    void AddAcknowledged(const TChannelBits& Command, const TChannelBits& Acknowledgement);
    // A step left unanswered after its retry.
    void AddUnanswered(const TChannelBits& Command);
    // A confirmation step: Channel alone on (On) or alone off, and its
    // acknowledgement (none: left unanswered). Also recorded as a step.
    void AddConfirmation(int Channel, bool On, const std::optional<TChannelBits>& Acknowledgement);

    int Acknowledged() const { return FAcknowledged; }
    int Unanswered() const { return FUnanswered; }
    // Any wrong reading or unanswered step so far.
    bool AnyFailure() const { return FWrongReadings > 0 || FUnanswered > 0; }
    // Whether exactly this command has been acknowledged.
    bool WasAcknowledged(const TChannelBits& Command) const;

    THypotheses Hypotheses() const;
    // The channels whose walking steps tell the hypotheses apart: every
    // channel read wrong or without acknowledgement, and every suspected driver.
    std::vector<int> Suspects(const THypotheses& hypotheses) const;
    // The channels a confirmation plays: those of every hypothesis.
    std::vector<int> Involved(const THypotheses& hypotheses) const;
    // The hypotheses that every confirmation round showed again.
    THypotheses Confirmed(const THypotheses& hypotheses) const;
    // The commands left unanswered so far, in order (the first 4096).
    const std::vector<TChannelBits>& UnansweredCommands() const { return FUnansweredCommands; }

    // Per channel findings and coverage, every fault once, and the
    // unanswered steps that no channel explains, from these hypotheses
    // (marked confirmed or not).
    void Fill(const THypotheses& hypotheses, bool confirmed, TQualifyResult& result) const;

    static TMask MaskOf(const TChannelBits& bits);
    static bool Test(const TMask& mask, int n) { return ((mask[n >> 6] >> (n & 63)) & 1u) != 0; }
    static void Set(TMask& mask, int n) { mask[n >> 6] |= std::uint64_t{1} << (n & 63); }
    static int Count(const TMask& mask);

private:
    struct TChannelCounts {
        std::uint32_t On = 0, Off = 0;           // acknowledged steps commanded 1 / 0
        std::uint32_t OnRead0 = 0, OffRead1 = 0; // of which read wrong
        std::uint32_t UnansweredOn = 0;          // unanswered steps that had it on
        std::uint32_t StoredWrong = 0;           // of its wrong readings, kept in FWrongSteps
    };
    struct TWrongReading {
        std::uint32_t Step; // index in FWrongSteps
        bool Read;
    };
    struct TEvidence {
        TMask SeenOnWhileOff{};    // channels on in a step that had this one off
        TMask SeenOffWhileOn{};    // channels off in a step that had this one on
        TMask ClearedOfPullUp{};   // ... off, and it read 0
        TMask ClearedOfPullDown{}; // ... on, and it read 1
    };
    struct TConfirmation {
        std::vector<std::optional<TChannelBits>> On, Off;
    };

    void Explain(const THypotheses& h, std::vector<std::uint32_t>& unexplained,
                 std::map<std::pair<int, int>, std::uint32_t>& driven) const;

    std::array<TChannelCounts, kQualifyChannels> FCounts{};
    std::array<TEvidence, kQualifyChannels> FEvidence{};
    std::array<std::vector<TWrongReading>, kQualifyChannels> FWrong;
    std::vector<TMask> FWrongSteps; // commands of steps with a wrong reading kept
    std::vector<TChannelBits> FUnansweredCommands;
    std::vector<TMask> FUnansweredMasks;
    std::unordered_set<std::uint64_t> FAnswered; // hashes of the commands acknowledged
    std::map<int, TConfirmation> FConfirmations;
    int FAcknowledged = 0;
    int FUnanswered = 0;
    std::uint64_t FWrongReadings = 0;
};
