// The commands of a run, step by step, and the generator of its random
// patterns.
#pragma once

#include "qualify/QualifyTypes.h"

#include <cstdint>

// The pseudo-random patterns: SplitMix64 (Steele, Lea and Flood, 2014),
// seeded with the run's seed. Each output is
//     state += 0x9E3779B97F4A7C15;
//     z = state;
//     z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
//     z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
//     output = z ^ (z >> 31);
// and a pattern takes four outputs in turn, each spread over eight channel
// bytes lowest byte first: output j gives data bytes 8j..8j+7. One generator
// serves the whole run, so the k-th random pattern of a run (counted over
// every repetition and every random sequence) depends on the seed and k
// alone: the same seed plays the same patterns again.
class TQualifyRandom {
public:
    explicit TQualifyRandom(std::uint64_t Seed) : FState(Seed) {}
    std::uint64_t Next();
    TChannelBits NextPattern();

private:
    std::uint64_t FState;
};

// Where a step belongs in its run.
struct TStepPlace {
    int Sequence = 0;   // index in the configuration's list
    int Repetition = 0; // from 0
    int Step = 0;       // within the repetition, from 0
};

// The commands of a configuration in playing order: each sequence of the
// list, repeated in a row, one after the other.
class TPatternSource {
public:
    explicit TPatternSource(const TQualifyConfig& Config);
    // The next command and its place; false once every step has been given.
    bool Next(TChannelBits& Command, TStepPlace& Place);

private:
    const TQualifyConfig& FConfig;
    TQualifyRandom FRandom;
    TStepPlace FPlace;
};

// The command of one step of a sequence other than Random.
TChannelBits FixedPattern(TQualifySequence Kind, int Step);
// Channel n alone on (WalkingOne) or alone off (WalkingZero), with the other
// channels of held (none if null) kept off in both.
TChannelBits WalkingPattern(int Channel, bool On, const TChannelBits* held = nullptr);
