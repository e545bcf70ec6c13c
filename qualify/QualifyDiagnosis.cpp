#include "qualify/QualifyDiagnosis.h"

#include <bit>

namespace {

std::array<std::uint64_t, 4> MaskOf(const TChannelBits& bits) {
    // Channel n is bit n % 64 of word n / 64.
    std::array<std::uint64_t, 4> mask{};
    for (std::size_t b = 0; b < bits.size(); ++b)
        mask[b / 8] |= std::uint64_t{bits[b]} << (8 * (b % 8));
    return mask;
}

} // namespace

TQualifyDiagnosis::TQualifyDiagnosis() = default;

void TQualifyDiagnosis::AddAcknowledged(const TChannelBits& Command,
                                        const TChannelBits& Acknowledgement) {
    ++FAcknowledged;
    const auto command = MaskOf(Command);
    for (int n = 0; n < kQualifyChannels; ++n) {
        TChannelCounts& c = FCounts[static_cast<std::size_t>(n)];
        const bool on = ChannelBit(Command, n);
        const bool read = ChannelBit(Acknowledgement, n);
        if (on)
            ++(read ? c.On1 : c.On0);
        else
            ++(read ? c.Off1 : c.Off0);
        if (on == read)
            continue;
        // The channels whose command equals the wrong value read here.
        if (!c.HasCandidates) {
            c.HasCandidates = true;
            c.Candidates.fill(~std::uint64_t{0});
            c.Candidates[static_cast<std::size_t>(n / 64)] &= ~(std::uint64_t{1} << (n % 64));
        }
        for (std::size_t w = 0; w < 4; ++w)
            c.Candidates[w] &= read ? command[w] : ~command[w];
    }
}

void TQualifyDiagnosis::AddTimeout(const TChannelBits& Command) {
    ++FTimeouts;
    for (int n = 0; n < kQualifyChannels; ++n) {
        TChannelCounts& c = FCounts[static_cast<std::size_t>(n)];
        ++(ChannelBit(Command, n) ? c.TimeoutsOn : c.TimeoutsOff);
    }
}

bool TQualifyDiagnosis::ExplainsTimeouts(const TChannelCounts& c) const {
    if (FTimeouts == 0)
        return false;
    if (FAcknowledged == 0)
        return true; // nothing answered: no channel can be cleared
    return c.TimeoutsOff == 0 && c.On1 + c.On0 == 0;
}

int TQualifyDiagnosis::UnexplainedTimeouts() const {
    if (FTimeouts == 0)
        return 0;
    for (const TChannelCounts& c : FCounts)
        if (ExplainsTimeouts(c))
            return 0;
    return FTimeouts;
}

TChannelResult TQualifyDiagnosis::Channel(int n) const {
    const TChannelCounts& c = FCounts[static_cast<std::size_t>(n)];
    TChannelResult result;
    if (FAcknowledged == 0 && FTimeouts == 0)
        return result; // not tested
    if (ExplainsTimeouts(c)) {
        result.Diagnosis = TChannelDiagnosis::NoAcknowledgement;
        result.Errors = c.TimeoutsOn + c.TimeoutsOff;
        return result;
    }
    result.Errors = c.On0 + c.Off1;
    if (c.On0 > 0 && c.On1 == 0 && c.Off1 == 0)
        result.Diagnosis = TChannelDiagnosis::StuckAt0;
    else if (c.Off1 > 0 && c.Off0 == 0 && c.On0 == 0)
        result.Diagnosis = TChannelDiagnosis::StuckAt1;
    else if (result.Errors == 0)
        result.Diagnosis = TChannelDiagnosis::Pass;
    else {
        int candidates = 0;
        for (std::uint64_t word : c.Candidates)
            candidates += std::popcount(word);
        if (candidates == 1) {
            result.Diagnosis = TChannelDiagnosis::Coupled;
            for (std::size_t w = 0; w < 4; ++w)
                if (c.Candidates[w] != 0)
                    result.Partner = static_cast<int>(w * 64) + std::countr_zero(c.Candidates[w]);
        } else {
            result.Diagnosis = TChannelDiagnosis::Erratic;
        }
    }
    return result;
}
