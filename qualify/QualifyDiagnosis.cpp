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
    for (std::size_t b = 0; b < Command.size(); ++b)
        ++FPlayed[b][Command[b]];
    TMask command{};
    bool maskMade = false;
    for (std::size_t b = 0; b < Command.size(); ++b) {
        unsigned wrong = static_cast<unsigned>(Command[b] ^ Acknowledgement[b]);
        while (wrong != 0) {
            const int bit = std::countr_zero(wrong);
            wrong &= wrong - 1;
            const int n = static_cast<int>(b) * 8 + bit;
            const bool read = ChannelBit(Acknowledgement, n);
            TWrongReads& w = FWrong[static_cast<std::size_t>(n)];
            ++(read ? w.Off1 : w.On0);
            // The channels whose command equals the wrong value read here.
            if (!maskMade) {
                command = MaskOf(Command);
                maskMade = true;
            }
            if (!w.HasCandidates) {
                w.HasCandidates = true;
                w.Candidates.fill(~std::uint64_t{0});
                w.Candidates[static_cast<std::size_t>(n / 64)] &= ~(std::uint64_t{1} << (n % 64));
            }
            for (std::size_t i = 0; i < 4; ++i)
                w.Candidates[i] &= read ? command[i] : ~command[i];
        }
    }
}

void TQualifyDiagnosis::AddTimeout(const TChannelBits& Command) {
    ++FTimeouts;
    FTimedOutCommands.push_back(MaskOf(Command));
    for (std::size_t b = 0; b < Command.size(); ++b)
        ++FTimedOut[b][Command[b]];
}

TQualifyDiagnosis::TChannelCounts TQualifyDiagnosis::Counts(int n) const {
    TChannelCounts c;
    const auto byte = static_cast<std::size_t>(n / 8);
    const unsigned mask = 1u << (n % 8);
    for (unsigned value = 0; value < 256; ++value) {
        if ((value & mask) == 0)
            continue;
        c.On += FPlayed[byte][value];
        c.TimeoutsOn += FTimedOut[byte][value];
    }
    c.Off = static_cast<std::uint32_t>(FAcknowledged) - c.On;
    c.TimeoutsOff = static_cast<std::uint32_t>(FTimeouts) - c.TimeoutsOn;
    return c;
}

bool TQualifyDiagnosis::ExplainsTimeouts(const TChannelCounts& c) const {
    if (FTimeouts == 0)
        return false;
    if (FAcknowledged == 0)
        return true; // nothing answered: no channel can be cleared
    return c.TimeoutsOn > 0 && c.On == 0;
}

int TQualifyDiagnosis::UnexplainedTimeouts() const {
    if (FTimeouts == 0)
        return 0;
    TMask blamed{};
    for (int n = 0; n < kQualifyChannels; ++n)
        if (ExplainsTimeouts(Counts(n)))
            blamed[static_cast<std::size_t>(n / 64)] |= std::uint64_t{1} << (n % 64);
    int unexplained = 0;
    for (const TMask& command : FTimedOutCommands) {
        bool covered = FAcknowledged == 0;
        for (std::size_t i = 0; i < command.size(); ++i)
            covered = covered || (command[i] & blamed[i]) != 0;
        unexplained += covered ? 0 : 1;
    }
    return unexplained;
}

TChannelResult TQualifyDiagnosis::Channel(int n) const {
    TChannelResult result;
    if (FAcknowledged == 0 && FTimeouts == 0)
        return result; // not tested
    const TChannelCounts c = Counts(n);
    if (ExplainsTimeouts(c)) {
        result.Diagnosis = TChannelDiagnosis::NoAcknowledgement;
        result.Errors = FAcknowledged == 0 ? c.TimeoutsOn + c.TimeoutsOff : c.TimeoutsOn;
        return result;
    }
    const TWrongReads& w = FWrong[static_cast<std::size_t>(n)];
    const std::uint32_t on1 = c.On - w.On0;
    const std::uint32_t off0 = c.Off - w.Off1;
    result.Errors = w.On0 + w.Off1;
    if (w.On0 > 0 && on1 == 0 && w.Off1 == 0)
        result.Diagnosis = TChannelDiagnosis::StuckAt0;
    else if (w.Off1 > 0 && off0 == 0 && w.On0 == 0)
        result.Diagnosis = TChannelDiagnosis::StuckAt1;
    else if (result.Errors == 0)
        result.Diagnosis = TChannelDiagnosis::Pass;
    else {
        int candidates = 0;
        for (std::uint64_t word : w.Candidates)
            candidates += std::popcount(word);
        if (candidates == 1) {
            result.Diagnosis = TChannelDiagnosis::Coupled;
            for (std::size_t i = 0; i < 4; ++i)
                if (w.Candidates[i] != 0)
                    result.Partner = static_cast<int>(i * 64) + std::countr_zero(w.Candidates[i]);
        } else {
            result.Diagnosis = TChannelDiagnosis::Erratic;
        }
    }
    return result;
}
