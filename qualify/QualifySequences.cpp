#include "qualify/QualifySequences.h"

#include <algorithm>

std::uint64_t TQualifyRandom::Next() {
    FState += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = FState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

TChannelBits TQualifyRandom::NextPattern() {
    TChannelBits bits{};
    for (std::size_t word = 0; word < 4; ++word) {
        const std::uint64_t value = Next();
        for (std::size_t b = 0; b < 8; ++b)
            bits[word * 8 + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    return bits;
}

TChannelBits FixedPattern(TQualifySequence Kind, int Step) {
    TChannelBits bits{};
    switch (Kind) {
    case TQualifySequence::AllOff:
    case TQualifySequence::Random:
        break;
    case TQualifySequence::AllOn:
        bits.fill(0xFF);
        break;
    case TQualifySequence::WalkingOne:
        SetChannelBit(bits, Step, true);
        break;
    case TQualifySequence::WalkingZero:
        bits.fill(0xFF);
        SetChannelBit(bits, Step, false);
        break;
    case TQualifySequence::FastScreen:
        // All off, all on, then code bit j and its complement: each pair of
        // channels differs in some bit, so each is on while the other is off
        // in one step and the other way round in the next.
        if (Step == 1) {
            bits.fill(0xFF);
        } else if (Step >= 2) {
            const int bit = (Step - 2) / 2;
            const bool complement = (Step - 2) % 2 == 1;
            for (int n = 0; n < kQualifyChannels; ++n)
                SetChannelBit(bits, n, (((n + 1) >> bit) & 1) != (complement ? 1 : 0));
        }
        break;
    case TQualifySequence::Checkerboard:
        // Grid neighbours differ: row r, column c is on when r + c is even,
        // and the second step is the inverse.
        for (int n = 0; n < kQualifyChannels; ++n)
            SetChannelBit(bits, n, ((n / 16 + n % 16) % 2 == 0) == (Step == 0));
        break;
    }
    return bits;
}

TPatternSource::TPatternSource(const TQualifyConfig& Config)
    : FConfig(Config), FRandom(Config.Seed) {}

bool TPatternSource::Next(TChannelBits& Command, TStepPlace& Place) {
    const auto& list = FConfig.Entries;
    // Moves past finished repetitions and sequences (and empty ones).
    for (;;) {
        if (FPlace.Sequence >= static_cast<int>(list.size()))
            return false;
        const TPlanEntry& plan = list[static_cast<std::size_t>(FPlace.Sequence)];
        if (FPlace.Step >= plan.StepsPerRepetition()) {
            FPlace.Step = 0;
            ++FPlace.Repetition;
        }
        if (FPlace.Repetition < plan.Repetitions && plan.StepsPerRepetition() > 0)
            break;
        ++FPlace.Sequence;
        FPlace.Repetition = 0;
        FPlace.Step = 0;
    }
    const TPlanEntry& plan = list[static_cast<std::size_t>(FPlace.Sequence)];
    Command = plan.Kind == TQualifySequence::Random ? FRandom.NextPattern()
                                                    : FixedPattern(plan.Kind, FPlace.Step);
    Place = FPlace;
    ++FPlace.Step;
    return true;
}

TChannelBits WalkingPattern(int Channel, bool On, const TChannelBits* held) {
    TChannelBits bits =
        FixedPattern(On ? TQualifySequence::WalkingOne : TQualifySequence::WalkingZero, Channel);
    if (held != nullptr)
        for (std::size_t b = 0; b < bits.size(); ++b)
            bits[b] = static_cast<std::uint8_t>(bits[b] & ~(*held)[b]);
    SetChannelBit(bits, Channel, On);
    return bits;
}
