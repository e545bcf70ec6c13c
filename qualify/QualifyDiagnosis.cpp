/*
 * Records, step by step, what each acknowledged or unanswered step showed into per-channel
 * counters and four-word channel masks. On request it turns that record into hypotheses: stuck
 * levels, missing acknowledgement, and channels pulling another up or down. AddAcknowledged,
 * AddUnanswered and AddConfirmation only append and count, so Hypotheses, Suspects, Involved,
 * Confirmed and Fill can be called at any point of a run. Fill runs Explain to attribute the kept
 * wrong readings to hypotheses, drops every hypothesis of a channel left with unexplained
 * readings, and explains again. It then groups mutual drivers into nets with a union-find. The
 * size caps limit only the kept detail; the counters keep growing.
 */
#include "qualify/QualifyDiagnosis.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace {

using TMask = TQualifyDiagnosis::TMask;

// Bounds on what is kept of a long run: the wrong readings of each channel
// (beyond, the share left unexplained is taken as that of those kept), the
// commands with wrong readings, the unanswered commands, the commands
// remembered as acknowledged.
constexpr std::size_t kMaxWrongPerChannel = 2048;
// One entry per step that had at least one kept wrong reading, shared by all of that step's wrong
// channels.
constexpr std::size_t kMaxWrongSteps = 1u << 16;
constexpr std::size_t kMaxUnanswered = 4096;
constexpr std::size_t kMaxUnansweredMasks = 1u << 16;
// Once full, new commands are no longer remembered, so WasAcknowledged answers false for them.
constexpr std::size_t kMaxAnswered = 1u << 20;

std::uint64_t HashOf(const TChannelBits& bits) {
    // FNV-1a: the commands of a run are few and unrelated to any attacker.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint8_t byte : bits) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

TMask Not(const TMask& mask) {
    return {~mask[0], ~mask[1], ~mask[2], ~mask[3]};
}

TMask And(const TMask& a, const TMask& b) {
    return {a[0] & b[0], a[1] & b[1], a[2] & b[2], a[3] & b[3]};
}

void OrInto(TMask& into, const TMask& from) {
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] |= from[i];
}

bool Any(const TMask& mask) {
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}

// Calls f once per set bit, lowest first; bits &= bits - 1 drops the bit just visited, e.g. a word
// 0 of 0b1010 gives f(1) then f(3).
template <typename F> void ForEachMember(const TMask& mask, F&& f) {
    for (std::size_t word = 0; word < mask.size(); ++word)
        for (std::uint64_t bits = mask[word]; bits != 0; bits &= bits - 1)
            f(static_cast<int>(word * 64) + std::countr_zero(bits));
}

std::vector<int> Members(const TMask& mask) {
    std::vector<int> members;
    ForEachMember(mask, [&members](int n) { members.push_back(n); });
    return members;
}

// The nets of one wiring: channels joined by mutual drivers.
class TNets {
public:
    // A union-find over the channels: iota starts each channel as its own root.
    TNets() { std::iota(FParent.begin(), FParent.end(), 0); }
    // Path halving: each visited entry is pointed at its grandparent on the way up, which shortens
    // later lookups.
    int Root(int n) {
        while (FParent[static_cast<std::size_t>(n)] != n)
            n = FParent[static_cast<std::size_t>(n)] =
                FParent[static_cast<std::size_t>(FParent[static_cast<std::size_t>(n)])];
        return n;
    }
    // Hangs a's root under b's root, so both then report the same root.
    void Join(int a, int b) { FParent[static_cast<std::size_t>(Root(a))] = Root(b); }

private:
    std::array<int, kQualifyChannels> FParent{};
};

// True only when a is in v's driver set and v in a's, within one wiring's table.
bool Mutual(const std::array<TMask, kQualifyChannels>& drivers, int a, int v) {
    return TQualifyDiagnosis::Test(drivers[static_cast<std::size_t>(v)], a) &&
           TQualifyDiagnosis::Test(drivers[static_cast<std::size_t>(a)], v);
}

} // namespace

TQualifyDiagnosis::TQualifyDiagnosis() = default;

// Byte b lands in word b / 8 at shift 8 * (b % 8). For example, bit 2 of byte 9 becomes bit 10 of
// word 1, which is channel 74.
TMask TQualifyDiagnosis::MaskOf(const TChannelBits& bits) {
    // Channel n is bit n % 64 of word n / 64.
    TMask mask{};
    for (std::size_t b = 0; b < bits.size(); ++b)
        mask[b / 8] |= std::uint64_t{bits[b]} << (8 * (b % 8));
    return mask;
}

int TQualifyDiagnosis::Count(const TMask& mask) {
    return std::popcount(mask[0]) + std::popcount(mask[1]) + std::popcount(mask[2]) +
           std::popcount(mask[3]);
}

bool TQualifyDiagnosis::WasAcknowledged(const TChannelBits& Command) const {
    return FAnswered.count(HashOf(Command)) != 0;
}

// For a channel v commanded 1, every channel off in the step is noted as seen off while v was on;
// if v still read 1, none of those off channels can be pulling it down. The commanded-0 case is
// the mirror image.
void TQualifyDiagnosis::AddAcknowledged(const TChannelBits& Command,
                                        const TChannelBits& Acknowledgement) {
    ++FAcknowledged;
    if (FAnswered.size() < kMaxAnswered)
        FAnswered.insert(HashOf(Command));
    const TMask on = MaskOf(Command);
    const TMask off = Not(on);
    // The step's command is pushed once, by the first wrong channel that still has room. Once the
    // step cap is reached, later wrong readings are counted but not kept, so StoredWrong lags
    // behind and Explain extrapolates.
    bool stored = false;
    for (int v = 0; v < kQualifyChannels; ++v) {
        const bool commanded = ChannelBit(Command, v);
        const bool read = ChannelBit(Acknowledgement, v);
        TChannelCounts& counts = FCounts[static_cast<std::size_t>(v)];
        TEvidence& evidence = FEvidence[static_cast<std::size_t>(v)];
        if (commanded) {
            ++counts.On;
            OrInto(evidence.SeenOffWhileOn, off);
            if (read)
                OrInto(evidence.ClearedOfPullDown, off);
            else
                ++counts.OnRead0;
        } else {
            ++counts.Off;
            OrInto(evidence.SeenOnWhileOff, on);
            if (!read)
                OrInto(evidence.ClearedOfPullUp, on);
            else
                ++counts.OffRead1;
        }
        if (commanded == read)
            continue;
        ++FWrongReadings;
        auto& kept = FWrong[static_cast<std::size_t>(v)];
        // A full channel skips before the step is stored, so a step is stored only on behalf of a
        // channel that will reference it.
        if (kept.size() >= kMaxWrongPerChannel)
            continue;
        if (!stored) {
            if (FWrongSteps.size() >= kMaxWrongSteps)
                continue;
            FWrongSteps.push_back(on);
            stored = true;
        }
        // The index of the step pushed just above, or pushed for an earlier channel of this same
        // step.
        kept.push_back({static_cast<std::uint32_t>(FWrongSteps.size() - 1), read});
        ++counts.StoredWrong;
    }
}

// The counters grow past the caps; only the kept commands and masks stop.
void TQualifyDiagnosis::AddUnanswered(const TChannelBits& Command) {
    ++FUnanswered;
    if (FUnansweredCommands.size() < kMaxUnanswered)
        FUnansweredCommands.push_back(Command);
    if (FUnansweredMasks.size() < kMaxUnansweredMasks)
        FUnansweredMasks.push_back(MaskOf(Command));
    for (int v = 0; v < kQualifyChannels; ++v)
        if (ChannelBit(Command, v))
            ++FCounts[static_cast<std::size_t>(v)].UnansweredOn;
}

// Rounds are appended in call order; operator[] creates the channel's entry on its first round.
void TQualifyDiagnosis::AddConfirmation(int Channel, bool On,
                                        const std::optional<TChannelBits>& Acknowledgement) {
    TConfirmation& rounds = FConfirmations[Channel];
    (On ? rounds.On : rounds.Off).push_back(Acknowledgement);
}

// Rebuilt from the whole record on each call. For example, a channel commanded 1 ten times and
// read 0 all ten times is stuck at 0. If it read 0 only three times, its pull-down drivers are the
// channels seen off while it was on, minus those cleared. More than kMaxDrivers leaves the set
// empty, so those readings end up unexplained.
TQualifyDiagnosis::THypotheses TQualifyDiagnosis::Hypotheses() const {
    THypotheses h;
    for (int v = 0; v < kQualifyChannels; ++v) {
        const auto index = static_cast<std::size_t>(v);
        const TChannelCounts& c = FCounts[index];
        const TEvidence& e = FEvidence[index];
        if (c.On == 0 && c.UnansweredOn > 0)
            Set(h.NoAcknowledgement, v);
        const bool stuck0 = c.On > 0 && c.OnRead0 == c.On;
        const bool stuck1 = c.Off > 0 && c.OffRead1 == c.Off;
        if (stuck0)
            Set(h.StuckAt0, v);
        if (stuck1)
            Set(h.StuckAt1, v);
        if (c.OffRead1 > 0 && !stuck1) {
            const TMask drivers = And(e.SeenOnWhileOff, Not(e.ClearedOfPullUp));
            if (Count(drivers) <= kMaxDrivers)
                h.OrDrivers[index] = drivers;
        }
        if (c.OnRead0 > 0 && !stuck0) {
            const TMask drivers = And(e.SeenOffWhileOn, Not(e.ClearedOfPullDown));
            if (Count(drivers) <= kMaxDrivers)
                h.AndDrivers[index] = drivers;
        }
    }
    return h;
}

// A channel with any wrong reading is a suspect even when no hypothesis covers it.
std::vector<int> TQualifyDiagnosis::Suspects(const THypotheses& h) const {
    TMask suspects = h.NoAcknowledgement;
    for (int v = 0; v < kQualifyChannels; ++v) {
        const auto index = static_cast<std::size_t>(v);
        if (FCounts[index].OnRead0 + FCounts[index].OffRead1 > 0)
            Set(suspects, v);
        OrInto(suspects, h.OrDrivers[index]);
        OrInto(suspects, h.AndDrivers[index]);
    }
    return Members(suspects);
}

std::vector<int> TQualifyDiagnosis::Involved(const THypotheses& h) const {
    TMask involved = h.NoAcknowledgement;
    OrInto(involved, h.StuckAt0);
    OrInto(involved, h.StuckAt1);
    for (int v = 0; v < kQualifyChannels; ++v) {
        const auto index = static_cast<std::size_t>(v);
        if (Any(h.OrDrivers[index]) || Any(h.AndDrivers[index])) {
            Set(involved, v);
            OrInto(involved, h.OrDrivers[index]);
            OrInto(involved, h.AndDrivers[index]);
        }
    }
    return Members(involved);
}

// reads captures the victim v, so a driver a is confirmed when v read the driven level in every
// round that played a alone on (OR) or alone off (AND).
TQualifyDiagnosis::THypotheses TQualifyDiagnosis::Confirmed(const THypotheses& h) const {
    // Every round of the channel's step answered and showing it: at least kConfirmRounds.
    const auto every = [this](int channel, bool on, auto&& shows) {
        const auto it = FConfirmations.find(channel);
        if (it == FConfirmations.end())
            return false;
        const auto& rounds = on ? it->second.On : it->second.Off;
        if (static_cast<int>(rounds.size()) < kConfirmRounds)
            return false;
        return std::all_of(rounds.begin(), rounds.end(), shows);
    };
    THypotheses confirmed;
    for (int v = 0; v < kQualifyChannels; ++v) {
        const auto index = static_cast<std::size_t>(v);
        const auto reads = [v](bool level) {
            return [v, level](const std::optional<TChannelBits>& ack) {
                return ack && ChannelBit(*ack, v) == level;
            };
        };
        if (Test(h.StuckAt0, v) && every(v, true, reads(false)))
            Set(confirmed.StuckAt0, v);
        if (Test(h.StuckAt1, v) && every(v, false, reads(true)))
            Set(confirmed.StuckAt1, v);
        if (Test(h.NoAcknowledgement, v) &&
            every(v, true, [](const std::optional<TChannelBits>& ack) { return !ack; }))
            Set(confirmed.NoAcknowledgement, v);
        for (int a : Members(h.OrDrivers[index]))
            if (every(a, true, reads(true)))
                Set(confirmed.OrDrivers[index], a);
        for (int a : Members(h.AndDrivers[index]))
            if (every(a, false, reads(false)))
                Set(confirmed.AndDrivers[index], a);
    }
    return confirmed;
}

// A kept wrong reading of v is explained when v is stuck at the level read, or when the command
// had a pull-up driver of v on (read 1) or a pull-down driver off (read 0). Each active driver
// adds one to driven[{a, v}], so one reading can count for several drivers.
void TQualifyDiagnosis::Explain(const THypotheses& h, std::vector<std::uint32_t>& unexplained,
                                std::map<std::pair<int, int>, std::uint32_t>& driven) const {
    unexplained.assign(kQualifyChannels, 0);
    for (int v = 0; v < kQualifyChannels; ++v) {
        const auto index = static_cast<std::size_t>(v);
        const TMask& pullUp = h.OrDrivers[index];
        const TMask& pullDown = h.AndDrivers[index];
        std::uint32_t left = 0;
        for (const TWrongReading& wrong : FWrong[index]) {
            const TMask& command = FWrongSteps[wrong.Step];
            bool explained = Test(wrong.Read ? h.StuckAt1 : h.StuckAt0, v);
            const TMask active = wrong.Read ? And(command, pullUp) : And(Not(command), pullDown);
            ForEachMember(active, [&](int a) {
                ++driven[{a, v}];
                explained = true;
            });
            left += explained ? 0 : 1;
        }
        // Beyond the readings kept, the same share stays unexplained.
        const TChannelCounts& c = FCounts[index];
        // With 100 wrong readings, 40 of them stored and 10 of those unexplained, left becomes 10
        // + 60 * 10 / 40 = 25.
        const std::uint64_t total = std::uint64_t{c.OnRead0} + c.OffRead1;
        if (total > c.StoredWrong && c.StoredWrong > 0)
            left += static_cast<std::uint32_t>((total - c.StoredWrong) * left / c.StoredWrong);
        else if (c.StoredWrong == 0 && total > 0 && !Test(h.StuckAt0, v) && !Test(h.StuckAt1, v) &&
                 !Any(pullUp) && !Any(pullDown))
            left = static_cast<std::uint32_t>(total);
        unexplained[index] = left;
    }
}

void TQualifyDiagnosis::Fill(const THypotheses& hypotheses, bool confirmed,
                             TQualifyResult& result) const {
    std::vector<std::uint32_t> unexplained;
    std::map<std::pair<int, int>, std::uint32_t> driven;
    Explain(hypotheses, unexplained, driven);
    // A channel that reads wrong with nothing to explain it is intermittent:
    // a coupling or a stuck level on it cannot be told from its noise, so
    // none is named, and all its wrong readings count as intermittent.
    THypotheses h = hypotheses;
    bool settled = true;
    for (int v = 0; v < kQualifyChannels; ++v) {
        const auto index = static_cast<std::size_t>(v);
        if (unexplained[index] == 0)
            continue;
        h.OrDrivers[index] = TMask{};
        h.AndDrivers[index] = TMask{};
        // The same word and bit as Set, cleared.
        h.StuckAt0[index >> 6] &= ~(std::uint64_t{1} << (v & 63));
        h.StuckAt1[index >> 6] &= ~(std::uint64_t{1} << (v & 63));
        settled = false;
    }
    // Run again on the stripped hypotheses so that driven and unexplained match h. A stripped
    // channel now has every kept reading unexplained, and the extrapolation then gives exactly its
    // total of wrong readings.
    if (!settled) {
        driven.clear();
        Explain(h, unexplained, driven);
    }

    std::vector<TChannelFinding> findings;
    const auto add = [&](TFindingKind kind, std::vector<int> channels, std::uint32_t errors,
                         TWiring wiring = TWiring::Or) {
        TChannelFinding finding;
        finding.Kind = kind;
        finding.Channels = std::move(channels);
        finding.Errors = errors;
        finding.Wiring = wiring;
        finding.Confirmed = confirmed;
        findings.push_back(std::move(finding));
    };
    for (int v = 0; v < kQualifyChannels; ++v) {
        const TChannelCounts& c = FCounts[static_cast<std::size_t>(v)];
        if (Test(h.StuckAt0, v))
            add(TFindingKind::StuckAt0, {v}, c.OnRead0);
        if (Test(h.StuckAt1, v))
            add(TFindingKind::StuckAt1, {v}, c.OffRead1);
        if (Test(h.NoAcknowledgement, v))
            add(TFindingKind::NoAcknowledgement, {v}, c.UnansweredOn);
    }
    // Mutual drivers are joined into one net whose Short finding sums their driven counts. A
    // driver in a different net gives a one-way Drive finding; if 3 and 7 drive each other and 7
    // drives 9 one way, the result is Short {3, 7} and Drive {7, 9}.
    for (TWiring wiring : {TWiring::Or, TWiring::And}) {
        const auto& drivers = wiring == TWiring::Or ? h.OrDrivers : h.AndDrivers;
        TNets nets;
        for (int v = 0; v < kQualifyChannels; ++v)
            for (int a : Members(drivers[static_cast<std::size_t>(v)]))
                if (Mutual(drivers, a, v))
                    nets.Join(a, v);
        // Every channel gets an entry, even when alone; the net.size() > 1 test below drops single
        // channels.
        std::map<int, std::vector<int>> members;
        for (int v = 0; v < kQualifyChannels; ++v)
            members[nets.Root(v)].push_back(v);
        std::map<int, std::uint32_t> netErrors;
        for (int v = 0; v < kQualifyChannels; ++v)
            for (int a : Members(drivers[static_cast<std::size_t>(v)])) {
                const auto it = driven.find({a, v});
                const std::uint32_t errors = it == driven.end() ? 0 : it->second;
                if (nets.Root(a) == nets.Root(v))
                    netErrors[nets.Root(v)] += errors;
                else
                    add(TFindingKind::Drive, {a, v}, errors, wiring);
            }
        for (auto& [root, net] : members)
            if (net.size() > 1)
                add(TFindingKind::Short, net, netErrors[root], wiring);
    }
    for (int v = 0; v < kQualifyChannels; ++v)
        if (unexplained[static_cast<std::size_t>(v)] > 0) {
            add(TFindingKind::Intermittent, {v}, unexplained[static_cast<std::size_t>(v)]);
            // Applies to the finding just added.
            findings.back().Steps = static_cast<std::uint32_t>(FAcknowledged);
        }
    // Orders by lowest channel; stable_sort keeps insertion order on ties, so a channel's stuck
    // and no-acknowledgement findings come before its drives and shorts, and those before its
    // intermittent finding.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const TChannelFinding& a, const TChannelFinding& b) {
                         const int first = *std::min_element(a.Channels.begin(), a.Channels.end());
                         const int second = *std::min_element(b.Channels.begin(), b.Channels.end());
                         return first < second;
                     });

    const int withoutAck = Count(h.NoAcknowledgement);
    for (int n = 0; n < kQualifyChannels; ++n) {
        const auto index = static_cast<std::size_t>(n);
        const TChannelCounts& c = FCounts[index];
        const TEvidence& e = FEvidence[index];
        TChannelResult& channel = result.Channels[index];
        channel = TChannelResult{};
        channel.Coverage.Off = c.Off > 0;
        channel.Coverage.On = c.On > 0;
        // Every other channel, not counting those without acknowledgement, must be separated from
        // this one; a channel that is itself without acknowledgement gets its own 1 back.
        channel.Coverage.Required =
            kQualifyChannels - 1 - withoutAck + (Test(h.NoAcknowledgement, n) ? 1 : 0);
        // Channels seen both on while this one was off and off while it was on, leaving out those
        // without acknowledgement.
        channel.Coverage.Separated =
            Count(And(And(e.SeenOnWhileOff, e.SeenOffWhileOn), Not(h.NoAcknowledgement)));
        channel.Errors = c.OnRead0 + c.OffRead1 +
                         (Test(h.NoAcknowledgement, n) ? c.UnansweredOn : std::uint32_t{0});
        for (const TChannelFinding& finding : findings)
            if (std::find(finding.Channels.begin(), finding.Channels.end(), n) !=
                finding.Channels.end())
                channel.Findings.push_back(finding);
    }
    result.Findings = std::move(findings);
    // Unanswered commands with none of the channels without acknowledgement on. With 4096 kept,
    // 100 of them unexplained, and 5000 unanswered in all, the result is 100 * 5000 / 4096 = 122.
    std::int64_t unexplainedTimeouts = 0;
    for (const TMask& command : FUnansweredMasks)
        unexplainedTimeouts += Any(And(command, h.NoAcknowledgement)) ? 0 : 1;
    // Beyond the commands kept, the same share stays unexplained.
    if (!FUnansweredMasks.empty())
        unexplainedTimeouts =
            unexplainedTimeouts * FUnanswered / static_cast<std::int64_t>(FUnansweredMasks.size());
    result.UnexplainedTimeouts = static_cast<int>(unexplainedTimeouts);
}
