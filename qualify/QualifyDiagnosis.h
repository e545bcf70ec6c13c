// The diagnosis of the channels, gathered step by step so that a live view
// can ask for it at any time without going over the run again.
//
// From the acknowledged steps, per channel: how often it read 0 and 1 while
// commanded 0 and 1, and the channels whose command every wrong value of it
// has followed so far (its coupling candidates). From the timed-out steps,
// per channel: how many had it on and off. A channel is then
//  - without acknowledgement when steps that had it on timed out and no
//    acknowledged step had it on (the commands turning it on are left
//    unanswered), or when no step was acknowledged at all; timeouts of steps
//    that had none of these channels on stay unexplained;
//  - stuck at 0 (1) when it was commanded 1 (0) at least once and never read
//    anything but 0 (1);
//  - passed when it never read a wrong value;
//  - coupled to M when M is the one channel whose command matched every wrong
//    value it read (a walking step on M changes it as well);
//  - erratic otherwise.
#pragma once

#include "qualify/QualifyResult.h"

#include <array>
#include <cstdint>
#include <vector>

class TQualifyDiagnosis {
public:
    TQualifyDiagnosis();

    void AddAcknowledged(const TChannelBits& Command, const TChannelBits& Acknowledgement);
    void AddTimeout(const TChannelBits& Command);

    int Acknowledged() const { return FAcknowledged; }
    int Timeouts() const { return FTimeouts; }
    TChannelResult Channel(int n) const;
    // Timeouts that no channel explains.
    int UnexplainedTimeouts() const;

private:
    using TMask = std::array<std::uint64_t, 4>;
    // How often each value of each command byte was played: channel n was
    // commanded 1 in the steps whose byte n / 8 had bit n % 8 set. A step
    // costs 32 counts rather than 256; the channels' own counts are summed
    // when a diagnosis is asked for.
    using THistogram = std::array<std::array<std::uint32_t, 256>, kQualifyChannelBytes>;
    struct TWrongReads {
        std::uint32_t On0 = 0;  // commanded 1, read 0
        std::uint32_t Off1 = 0; // commanded 0, read 1
        bool HasCandidates = false;
        TMask Candidates{};
    };
    struct TChannelCounts {
        std::uint32_t On = 0, Off = 0; // acknowledged steps commanded 1 / 0
        std::uint32_t TimeoutsOn = 0, TimeoutsOff = 0;
    };
    TChannelCounts Counts(int n) const;
    bool ExplainsTimeouts(const TChannelCounts& c) const;

    THistogram FPlayed{};
    THistogram FTimedOut{};
    std::vector<TMask> FTimedOutCommands;
    std::array<TWrongReads, kQualifyChannels> FWrong{};
    int FAcknowledged = 0;
    int FTimeouts = 0;
};
