// The commands a run plays (the fast screen's codes among them), the
// documented random generator, the diagnosis rules on steps made by hand,
// the suggested file name, and the simulated interface's fault words and
// answers.
#include "platform/sim/simfaults.h"
#include "qualify/QualifyDiagnosis.h"
#include "qualify/QualifySequences.h"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

namespace {

int OnCount(const TChannelBits& bits) {
    int count = 0;
    for (auto byte : bits)
        count += std::popcount(static_cast<unsigned>(byte));
    return count;
}

std::vector<TChannelBits> Play(const TQualifyConfig& config) {
    std::vector<TChannelBits> commands;
    TPatternSource source(config);
    TChannelBits command{};
    TStepPlace place;
    while (source.Next(command, place))
        commands.push_back(command);
    return commands;
}

} // namespace

TEST(QualifySequences, FixedPatterns) {
    for (int k : {0, 9, 255}) {
        const TChannelBits one = FixedPattern(TQualifySequence::WalkingOne, k);
        EXPECT_EQ(OnCount(one), 1);
        EXPECT_TRUE(ChannelBit(one, k));
        const TChannelBits zero = FixedPattern(TQualifySequence::WalkingZero, k);
        EXPECT_EQ(OnCount(zero), 255);
        EXPECT_FALSE(ChannelBit(zero, k));
    }
    // Channel 9 is data byte 1, bit 1.
    EXPECT_EQ(FixedPattern(TQualifySequence::WalkingOne, 9)[1], 0x02);

    const TChannelBits board = FixedPattern(TQualifySequence::Checkerboard, 0);
    const TChannelBits inverse = FixedPattern(TQualifySequence::Checkerboard, 1);
    EXPECT_TRUE(ChannelBit(board, 0));
    for (int n = 0; n < 256; ++n) {
        EXPECT_NE(ChannelBit(board, n), ChannelBit(inverse, n));
        if (n % 16 != 15) { // right neighbour on the grid
            EXPECT_NE(ChannelBit(board, n), ChannelBit(board, n + 1)) << n;
        }
        if (n < 240) { // neighbour below
            EXPECT_NE(ChannelBit(board, n), ChannelBit(board, n + 16)) << n;
        }
    }
    EXPECT_EQ(OnCount(FixedPattern(TQualifySequence::AllOn, 0)), 256);
    EXPECT_EQ(OnCount(FixedPattern(TQualifySequence::AllOff, 0)), 0);
}

// The fast screen: all off, all on, then each bit of the counting code and
// its complement. Every channel's code is its own and holds a 0 and a 1, so
// every pair of channels is split both ways: each on while the other is off.
TEST(QualifySequences, TheFastScreenSplitsEveryPairBothWays) {
    static_assert(kFastScreenCodeBits == 9); // ceil(log2(256 + 2))
    const TPlanEntry screen{TQualifySequence::FastScreen, 1};
    ASSERT_EQ(screen.StepsPerRepetition(), 20);
    EXPECT_EQ(OnCount(FixedPattern(TQualifySequence::FastScreen, 0)), 0);
    EXPECT_EQ(OnCount(FixedPattern(TQualifySequence::FastScreen, 1)), 256);
    std::vector<TChannelBits> steps;
    for (int k = 2; k < 20; ++k)
        steps.push_back(FixedPattern(TQualifySequence::FastScreen, k));
    std::vector<unsigned> codes(256, 0);
    for (int n = 0; n < 256; ++n) {
        for (int bit = 0; bit < kFastScreenCodeBits; ++bit) {
            const bool on = ChannelBit(steps[static_cast<std::size_t>(2 * bit)], n);
            EXPECT_NE(on, ChannelBit(steps[static_cast<std::size_t>(2 * bit + 1)], n));
            codes[static_cast<std::size_t>(n)] |= (on ? 1u : 0u) << bit;
        }
        EXPECT_NE(codes[static_cast<std::size_t>(n)], 0u) << n;
        EXPECT_NE(codes[static_cast<std::size_t>(n)], (1u << kFastScreenCodeBits) - 1) << n;
    }
    for (int a = 0; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b) {
            bool aWithoutB = false;
            bool bWithoutA = false;
            for (const TChannelBits& step : steps) {
                aWithoutB = aWithoutB || (ChannelBit(step, a) && !ChannelBit(step, b));
                bWithoutA = bWithoutA || (ChannelBit(step, b) && !ChannelBit(step, a));
            }
            ASSERT_TRUE(aWithoutB && bWithoutA) << a << " and " << b;
        }
}

// SplitMix64's published first outputs for seed 0 pin the documented generator.
TEST(QualifySequences, RandomPatternsFollowTheDocumentedGenerator) {
    TQualifyRandom random(0);
    EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4ull);

    TQualifyRandom again(0);
    const TChannelBits pattern = again.NextPattern();
    EXPECT_EQ(pattern[0], 0xAF); // lowest byte of the first output first
    EXPECT_EQ(pattern[7], 0xE2);
    EXPECT_EQ(pattern[8], 0xF4);
}

TEST(QualifySequences, ASeedReplaysTheSameRun) {
    TQualifyConfig config;
    config.Entries = {{TQualifySequence::Random, 2, 5},
                      {TQualifySequence::WalkingOne, 1},
                      {TQualifySequence::Random, 1, 3}};
    config.Seed = 42;
    const auto first = Play(config);
    EXPECT_EQ(first, Play(config));
    ASSERT_EQ(first.size(), 10u + 256u + 3u);
    EXPECT_EQ(static_cast<int>(first.size()), config.TotalSteps());
    EXPECT_NE(first[0], first[5]); // a repetition draws new patterns
    // The random steps of the run are the generator's patterns in order.
    TQualifyRandom random(42);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(first[static_cast<std::size_t>(i)], random.NextPattern());
    EXPECT_EQ(first[266], random.NextPattern());

    config.Seed = 43;
    EXPECT_NE(first, Play(config));
}

TEST(QualifySequences, RepetitionsPlayInARow) {
    TQualifyConfig config;
    config.Entries = {{TQualifySequence::Checkerboard, 3},
                      {TQualifySequence::AllOn, 2},
                      {TQualifySequence::AllOff, 0}};
    const auto commands = Play(config);
    ASSERT_EQ(commands.size(), 8u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(commands[static_cast<std::size_t>(i)],
                  FixedPattern(TQualifySequence::Checkerboard, i % 2));
    EXPECT_EQ(OnCount(commands[6]), 256);
    EXPECT_EQ(OnCount(commands[7]), 256);
    EXPECT_FALSE(config.Problem().isEmpty()); // 0 repetitions
}

// Steps made by hand: the commands of a plan, each answered through a model
// of the interface's faults, into a diagnosis.
template <typename Model>
void Feed(TQualifyDiagnosis& diagnosis, const TQualifyConfig& config, Model&& model) {
    TPatternSource source(config);
    TChannelBits command{};
    TStepPlace place;
    int step = 0;
    while (source.Next(command, place)) {
        const std::optional<TChannelBits> ack = model(command, step++);
        if (ack)
            diagnosis.AddAcknowledged(command, *ack);
        else
            diagnosis.AddUnanswered(command);
    }
}

TQualifyConfig Walking() {
    TQualifyConfig config;
    config.Entries = {{TQualifySequence::WalkingOne, 1}, {TQualifySequence::WalkingZero, 1}};
    return config;
}

// Confirms every hypothesis (or none) as the engine's rounds would, each
// round's steps answered through the model.
template <typename Model> TQualifyResult Settle(TQualifyDiagnosis& diagnosis, Model&& model) {
    const auto h = diagnosis.Hypotheses();
    for (int round = 0; round < TQualifyDiagnosis::kConfirmRounds; ++round)
        for (int channel : diagnosis.Involved(h))
            for (bool on : {true, false}) {
                const TChannelBits command = WalkingPattern(channel, on);
                const std::optional<TChannelBits> ack = model(command, -1);
                if (ack)
                    diagnosis.AddAcknowledged(command, *ack);
                else
                    diagnosis.AddUnanswered(command);
                diagnosis.AddConfirmation(channel, on, ack);
            }
    TQualifyResult result;
    diagnosis.Fill(diagnosis.Confirmed(h), true, result);
    return result;
}

// A pull-down net of three and a one-way coupling: each named once, with
// every member and the direction; nothing else.
TEST(QualifyDiagnosis, NetsAndDirections) {
    const auto model = [](const TChannelBits& command, int) -> std::optional<TChannelBits> {
        TChannelBits ack = command;
        const bool all =
            ChannelBit(command, 60) && ChannelBit(command, 61) && ChannelBit(command, 62);
        for (int n : {60, 61, 62})
            SetChannelBit(ack, n, all);
        if (ChannelBit(command, 40))
            SetChannelBit(ack, 41, true);
        return ack;
    };
    TQualifyDiagnosis diagnosis;
    Feed(diagnosis, Walking(), model);
    const TQualifyResult r = Settle(diagnosis, model);
    ASSERT_EQ(r.Findings.size(), 2u);
    EXPECT_EQ(FindingText(r.Findings[0]), QStringLiteral("la voie 40 entraîne la voie 41"));
    EXPECT_EQ(r.Findings[0].Wiring, TWiring::Or);
    EXPECT_EQ(FindingText(r.Findings[1]),
              QStringLiteral("court-circuit entre les voies 60, 61, 62"));
    EXPECT_EQ(r.Findings[1].Wiring, TWiring::And);
    EXPECT_EQ(r.FailedChannels(), (std::vector<int>{40, 41, 60, 61, 62}));
    EXPECT_TRUE(r.Channels[8].Passed());
}

// One wrong reading in many, for no command's sake: not a coupling,
// intermittent with its rate; a hypothesis that one round does not show
// again is not named.
TEST(QualifyDiagnosis, AGlitchIsIntermittent) {
    int confirmations = 0;
    const auto model = [&confirmations](const TChannelBits& command,
                                        int step) -> std::optional<TChannelBits> {
        TChannelBits ack = command;
        if (step == 5 ||
            (step < 0 && ChannelBit(command, 5) && !ChannelBit(command, 6) && ++confirmations == 1))
            SetChannelBit(ack, 9, true); // channel 9 pulled up once, as if by channel 5
        return ack;
    };
    TQualifyDiagnosis diagnosis;
    TQualifyConfig config;
    config.Entries = {{TQualifySequence::WalkingOne, 1}};
    Feed(diagnosis, config, model);
    ASSERT_TRUE(TQualifyDiagnosis::Test(diagnosis.Hypotheses().OrDrivers[9], 5));
    const TQualifyResult r = Settle(diagnosis, model);
    ASSERT_EQ(r.Findings.size(), 1u);
    EXPECT_EQ(r.Findings[0].Kind, TFindingKind::Intermittent);
    EXPECT_EQ(r.Findings[0].Channels, std::vector<int>{9});
    EXPECT_EQ(r.Findings[0].Errors, 2u);
    EXPECT_EQ(FindingText(r.Findings[0]),
              QStringLiteral("intermittente (2 erreurs sur %1 étapes, %2 %)")
                  .arg(r.Findings[0].Steps)
                  .arg(QString::number(200.0 / r.Findings[0].Steps, 'f', 2).replace('.', ',')));
}

// A channel without acknowledgement that also reads 1 when off carries both.
TEST(QualifyDiagnosis, TwoFindingsOnOneChannel) {
    const auto model = [](const TChannelBits& command, int) -> std::optional<TChannelBits> {
        if (ChannelBit(command, 77))
            return std::nullopt;
        TChannelBits ack = command;
        SetChannelBit(ack, 77, true);
        return ack;
    };
    TQualifyDiagnosis diagnosis;
    Feed(diagnosis, Walking(), model);
    const TQualifyResult r = Settle(diagnosis, model);
    const TChannelResult& c = r.Channels[77];
    EXPECT_TRUE(c.Has(TFindingKind::StuckAt1));
    EXPECT_TRUE(c.Has(TFindingKind::NoAcknowledgement));
    EXPECT_EQ(DiagnosisText(c), QStringLiteral("collée à 1 ; pas d'accusé de réception"));
    EXPECT_EQ(r.FailedChannels(), std::vector<int>{77});
    // The others are covered without being turned on together with 77.
    EXPECT_TRUE(r.Channels[78].Passed());
    EXPECT_EQ(r.Channels[78].Coverage.Required, 254);
    EXPECT_EQ(r.UnexplainedTimeouts, 0);
}

// Coverage grows with the steps: nothing covered by all-on alone, every
// channel by walking one.
TEST(QualifyDiagnosis, Coverage) {
    const auto echo = [](const TChannelBits& command, int) -> std::optional<TChannelBits> {
        return command;
    };
    TQualifyConfig allOn;
    allOn.Entries = {{TQualifySequence::AllOn, 3}};
    TQualifyDiagnosis diagnosis;
    Feed(diagnosis, allOn, echo);
    TQualifyResult r;
    diagnosis.Fill(diagnosis.Hypotheses(), true, r);
    EXPECT_TRUE(r.Channels[3].Untested());
    EXPECT_TRUE(r.Channels[3].Coverage.On);
    EXPECT_FALSE(r.Channels[3].Coverage.Off);
    EXPECT_EQ(r.Channels[3].Coverage.Percent(), 0);

    TQualifyConfig walking;
    walking.Entries = {{TQualifySequence::WalkingOne, 1}};
    Feed(diagnosis, walking, echo);
    diagnosis.Fill(diagnosis.Hypotheses(), true, r);
    for (const TChannelResult& c : r.Channels)
        EXPECT_TRUE(c.Passed());
}

TEST(QualifyResult, SuggestedFileNameKeepsTheSerialInItsFolder) {
    TQualifyResult result;
    result.StartedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    result.Device.SerialNumber = QStringLiteral("KQ256-000001");
    EXPECT_EQ(SuggestedFileName(result, QStringLiteral("pdf")),
              QStringLiteral("qualification_KQ256-000001_20260304-0905.pdf"));
    result.Device.SerialNumber = QStringLiteral("../../etc/x é");
    EXPECT_EQ(SuggestedFileName(result, QStringLiteral("csv")),
              QStringLiteral("qualification_______etc_x___20260304-0905.csv"));
    result.Device.SerialNumber.clear();
    EXPECT_EQ(SuggestedFileName(result, QStringLiteral("csv")),
              QStringLiteral("qualification_sans-numero_20260304-0905.csv"));
}

struct FaultWords {
    const char* words;
    bool accepted;
};

class SimFaultWords : public ::testing::TestWithParam<FaultWords> {};

TEST_P(SimFaultWords, AppliedOrRefused) {
    kplat::sim::SimInterfaceFaults faults;
    std::string error;
    EXPECT_EQ(faults.Apply(GetParam().words, &error), GetParam().accepted) << error;
    EXPECT_EQ(error.empty(), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(faults.Describe(), std::vector<std::string>{GetParam().words});
    } else {
        EXPECT_TRUE(faults.Empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, SimFaultWords,
    ::testing::Values(
        FaultWords{"stuck0:0", true}, FaultWords{"stuck1:255", true},
        FaultWords{"short:3,140", true}, FaultWords{"short:60,61,62", true},
        FaultWords{"short-and:0,127,255", true}, FaultWords{"drive:40>41", true},
        FaultWords{"noack:77", true}, FaultWords{"flip:8:0.05", true}, FaultWords{"flip:8:1", true},
        FaultWords{"lag:2", true}, FaultWords{"drop:0.5", true}, FaultWords{"slow:250", true},
        FaultWords{"stuck0:256", false}, FaultWords{"stuck1:-1", false},
        FaultWords{"short:3,3", false}, FaultWords{"short:3", false}, FaultWords{"couple:3", false},
        FaultWords{"couple:1,2,3", false}, FaultWords{"noack:7x", false},
        FaultWords{"slow:60001", false}, FaultWords{"drive:4>4", false},
        FaultWords{"drive:4-5", false}, FaultWords{"flip:8:0", false},
        FaultWords{"flip:8:1.5", false}, FaultWords{"flip:8", false}, FaultWords{"lag:0", false},
        FaultWords{"lag:65", false}, FaultWords{"drop:0", false}, FaultWords{"drop:2", false},
        FaultWords{"swap:1,2", false}, FaultWords{"stuck0", false}, FaultWords{"stuck0:", false}));

// couple: is short:, and overlapping shorts of one wiring make one net.
TEST(SimFaults, CoupleIsAShortAndShortsMerge) {
    kplat::sim::SimInterfaceFaults faults;
    ASSERT_TRUE(faults.Apply("couple:3,140"));
    EXPECT_EQ(faults.Describe(), std::vector<std::string>{"short:3,140"});
    ASSERT_TRUE(faults.Apply("short:140,200"));
    ASSERT_TRUE(faults.Apply("short:1,2"));
    EXPECT_EQ(faults.Describe(), (std::vector<std::string>{"short:1,2", "short:3,140,200"}));
}

// Two faults that each set what a channel reads are refused, and the set is
// left as it was; a missing acknowledgement goes with any of them.
struct Contradiction {
    std::vector<const char*> set;
    const char* refused;
    const char* why;
};

class SimFaultContradictions : public ::testing::TestWithParam<Contradiction> {};

TEST_P(SimFaultContradictions, AreRefusedClearly) {
    kplat::sim::SimInterfaceFaults faults;
    for (const char* fault : GetParam().set)
        ASSERT_TRUE(faults.Apply(fault)) << fault;
    const auto before = faults.Describe();
    std::string error;
    EXPECT_FALSE(faults.Apply(GetParam().refused, &error));
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().refused), std::string::npos) << error;
    EXPECT_EQ(faults.Describe(), before);
    EXPECT_TRUE(faults.Apply("noack:8"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimFaultContradictions,
    ::testing::Values(
        Contradiction{{"stuck0:8"}, "stuck1:8", "voie 8 : collée à 0 et collée à 1"},
        Contradiction{{"stuck0:8"}, "short:8,9", "voie 8 : collée à 0 et court-circuit"},
        Contradiction{
            {"short:8,9"}, "short-and:9,10", "voie 9 : court-circuit (OU) et court-circuit (ET)"},
        Contradiction{{"flip:8:0.1"}, "flip:8:0.2", "déjà intermittente"},
        Contradiction{{"flip:8:0.1"}, "drive:3>8", "voie 8 : intermittente et entraînée"},
        Contradiction{{"short:8,9"}, "drive:8>9", "déjà en court-circuit"}));

// Draws follow the seed and the commands, not the time: the same seed, the
// same commands give the same answers; a retry draws its losses anew.
TEST(SimFaults, DrawsAreReproducible) {
    const auto play = [](std::uint64_t seed) {
        kplat::sim::SimInterfaceFaults faults;
        faults.SetSeed(seed);
        EXPECT_TRUE(faults.Apply("flip:3:0.5"));
        EXPECT_TRUE(faults.Apply("drop:0.3"));
        std::vector<std::vector<BYTE>> answers;
        for (int k = 0; k < 64; ++k) {
            std::vector<BYTE> command(65, 0);
            command[1 + static_cast<std::size_t>(k % 32)] = static_cast<BYTE>(k);
            for (const auto& response : faults.Answer(command))
                answers.push_back(response.Report);
            answers.push_back({}); // between commands
        }
        return answers;
    };
    EXPECT_EQ(play(5), play(5));
    EXPECT_NE(play(5), play(6));
}

TEST(SimFaults, LagAndDrop) {
    kplat::sim::SimInterfaceFaults faults;
    ASSERT_TRUE(faults.Apply("lag:2"));
    std::vector<BYTE> a(65, 0), b(65, 0), c(65, 0);
    a[1] = 1;
    b[1] = 2;
    c[1] = 3;
    EXPECT_TRUE(faults.Answer(a).empty());
    EXPECT_TRUE(faults.Answer(b).empty());
    const auto answers = faults.Answer(c);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Report[1], 1); // the answer to a, two commands late

    kplat::sim::SimInterfaceFaults lossy;
    ASSERT_TRUE(lossy.Apply("drop:1"));
    EXPECT_TRUE(lossy.Answer(a).empty());
}

// Faults act on the acknowledgement the interface sends for a command.
TEST(SimFaults, Answer) {
    kplat::sim::SimInterfaceFaults faults;
    ASSERT_TRUE(faults.Apply("stuck1:0"));
    ASSERT_TRUE(faults.Apply("short:8,16"));
    ASSERT_TRUE(faults.Apply("short-and:24,25"));
    ASSERT_TRUE(faults.Apply("drive:40>41"));
    ASSERT_TRUE(faults.Apply("noack:255"));
    ASSERT_TRUE(faults.Apply("slow:30"));
    std::vector<BYTE> command(65, 0);
    command[2] = 0x01; // channel 8
    command[4] = 0x01; // channel 24
    command[6] = 0x01; // channel 40
    auto answers = faults.Answer(command);
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<BYTE>& ack = answers[0].Report;
    EXPECT_EQ(answers[0].Delay, std::chrono::milliseconds(30));
    EXPECT_EQ(ack[1], 0x01); // channel 0 stuck at 1
    EXPECT_EQ(ack[2], 0x01); // channel 8 as commanded
    EXPECT_EQ(ack[3], 0x01); // channel 16 follows it
    EXPECT_EQ(ack[4], 0x00); // channel 24 pulled down by 25
    EXPECT_EQ(ack[6], 0x03); // channel 41 follows 40
    command[6] = 0x02;       // channel 41 alone: 40 does not follow it
    EXPECT_EQ(faults.Answer(command)[0].Report[6], 0x02);
    command[32] = 0x80; // channel 255 on: not answered
    EXPECT_TRUE(faults.Answer(command).empty());
    faults.Clear();
    EXPECT_TRUE(faults.Empty());
}

// Operator, station and socket names go into the reports' lines and the
// CSV's header block: one line of visible text, or refused.
TEST(ReportNames, OneLineOfVisibleTextOnly) {
    struct Case {
        QString name;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("Émilie Dubois"), true},
        {QStringLiteral("Poste 3 ; banc B"), true},
        {QString(kReportNameMaxLength, QLatin1Char('x')), true},
        {QString(), false},
        {QString(kReportNameMaxLength + 1, QLatin1Char('x')), false},
        {QStringLiteral("Dupont\nOpérateur,Intrus"), false},
        {QStringLiteral("Dupont\r"), false},
        {QStringLiteral("tab\there"), false},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"), false},
        {QStringLiteral("del") + QChar(0x7F), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsReportName(c.name), c.accepted) << c.name.toStdString();
}
