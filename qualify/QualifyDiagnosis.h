// The diagnosis of the channels, gathered step by step so that a live view
// can ask for it at any time without going over the run again.
//
// From the acknowledged steps, per channel: how often it read 0 and 1 while
// commanded 0 and 1, and the channels whose command every wrong value of it
// has followed so far (its coupling candidates). From the timed-out steps,
// per channel: how many had it on and off. A channel is then
//  - without acknowledgement when there were timeouts, every timed-out step
//    had it on and no acknowledged step had it on (the commands turning it on
//    are the ones left unanswered), or when no step was acknowledged at all;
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
    struct TChannelCounts {
        std::uint32_t On1 = 0, On0 = 0;   // commanded 1, read 1 / read 0
        std::uint32_t Off0 = 0, Off1 = 0; // commanded 0, read 0 / read 1
        std::uint32_t TimeoutsOn = 0, TimeoutsOff = 0;
        bool HasCandidates = false;
        TMask Candidates{};
    };
    bool ExplainsTimeouts(const TChannelCounts& c) const;

    std::array<TChannelCounts, kQualifyChannels> FCounts{};
    int FAcknowledged = 0;
    int FTimeouts = 0;
};
