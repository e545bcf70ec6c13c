// The commands a run plays, the documented random generator, the diagnosis
// rules on steps made by hand, the suggested file name, and the simulated
// interface's fault words.
#include "platform/sim/simfaults.h"
#include "qualify/QualifyDiagnosis.h"
#include "qualify/QualifySequences.h"

#include <gtest/gtest.h>

#include <bit>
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
    config.Sequences = {{TQualifySequence::Random, 2, 5},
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
    config.Sequences = {{TQualifySequence::Checkerboard, 3},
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

// Faults the simulated interface cannot show: one wrong read in many, and a
// short that pulls down (the lower of two commands wins).
TEST(QualifyDiagnosis, ErraticAndPullDownShort) {
    TQualifyDiagnosis diagnosis;
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::WalkingOne, 1}, {TQualifySequence::WalkingZero, 1}};
    TPatternSource source(config);
    TChannelBits command{};
    TStepPlace place;
    int step = 0;
    while (source.Next(command, place)) {
        TChannelBits ack = command;
        const bool both = ChannelBit(command, 40) && ChannelBit(command, 41);
        SetChannelBit(ack, 40, both);
        SetChannelBit(ack, 41, both);
        if (step == 300 || step == 7) // channel 9 flips twice, for no command's sake
            SetChannelBit(ack, 9, !ChannelBit(ack, 9));
        diagnosis.AddAcknowledged(command, ack);
        ++step;
    }
    EXPECT_EQ(diagnosis.Channel(9).Diagnosis, TChannelDiagnosis::Erratic);
    EXPECT_EQ(diagnosis.Channel(9).Errors, 2u);
    EXPECT_EQ(diagnosis.Channel(40).Diagnosis, TChannelDiagnosis::Coupled);
    EXPECT_EQ(diagnosis.Channel(40).Partner, 41);
    EXPECT_EQ(diagnosis.Channel(41).Partner, 40);
    EXPECT_EQ(diagnosis.Channel(8).Diagnosis, TChannelDiagnosis::Pass);
    EXPECT_EQ(diagnosis.UnexplainedTimeouts(), 0);
}

TEST(QualifyDiagnosis, TimeoutsThatNoChannelExplains) {
    TQualifyDiagnosis diagnosis;
    diagnosis.AddAcknowledged(FixedPattern(TQualifySequence::AllOn, 0),
                              FixedPattern(TQualifySequence::AllOn, 0));
    diagnosis.AddTimeout(FixedPattern(TQualifySequence::AllOff, 0));
    EXPECT_EQ(diagnosis.UnexplainedTimeouts(), 1);
    EXPECT_EQ(diagnosis.Channel(0).Diagnosis, TChannelDiagnosis::Pass);

    // One channel's commands go unanswered, and one other step is lost.
    TQualifyDiagnosis lost;
    for (int k = 0; k < 256; ++k) {
        const TChannelBits command = FixedPattern(TQualifySequence::WalkingOne, k);
        if (k == 77 || k == 3)
            lost.AddTimeout(command);
        else
            lost.AddAcknowledged(command, command);
    }
    lost.AddTimeout(FixedPattern(TQualifySequence::AllOff, 0));
    lost.AddAcknowledged(FixedPattern(TQualifySequence::AllOff, 0),
                         FixedPattern(TQualifySequence::AllOff, 0));
    EXPECT_EQ(lost.Channel(77).Diagnosis, TChannelDiagnosis::NoAcknowledgement);
    EXPECT_EQ(lost.Channel(77).Errors, 1u);
    EXPECT_EQ(lost.Channel(3).Diagnosis, TChannelDiagnosis::NoAcknowledgement);
    EXPECT_EQ(lost.Channel(4).Diagnosis, TChannelDiagnosis::Pass);
    EXPECT_EQ(lost.UnexplainedTimeouts(), 1); // the all-off step

    TQualifyDiagnosis nothing;
    EXPECT_EQ(nothing.Channel(0).Diagnosis, TChannelDiagnosis::NotTested);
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
    ::testing::Values(FaultWords{"stuck0:0", true}, FaultWords{"stuck1:255", true},
                      FaultWords{"couple:3,140", true}, FaultWords{"noack:77", true},
                      FaultWords{"slow:250", true}, FaultWords{"stuck0:256", false},
                      FaultWords{"stuck1:-1", false}, FaultWords{"couple:3,3", false},
                      FaultWords{"couple:3", false}, FaultWords{"noack:7x", false},
                      FaultWords{"slow:60001", false}, FaultWords{"short:1,2", false},
                      FaultWords{"stuck0", false}, FaultWords{"stuck0:", false}));

// Faults act on the acknowledgement the interface sends for a command.
TEST(SimFaults, Answer) {
    kplat::sim::SimInterfaceFaults faults;
    ASSERT_TRUE(faults.Apply("stuck1:0"));
    ASSERT_TRUE(faults.Apply("couple:8,16"));
    ASSERT_TRUE(faults.Apply("noack:255"));
    ASSERT_TRUE(faults.Apply("slow:30"));
    std::vector<BYTE> command(65, 0);
    command[2] = 0x01; // channel 8
    std::chrono::milliseconds extra{0};
    auto ack = faults.Answer(command, extra);
    ASSERT_TRUE(ack);
    EXPECT_EQ(extra, std::chrono::milliseconds(30));
    EXPECT_EQ((*ack)[1], 0x01); // channel 0 stuck at 1
    EXPECT_EQ((*ack)[2], 0x01); // channel 8 as commanded
    EXPECT_EQ((*ack)[3], 0x01); // channel 16 follows it
    command[32] = 0x80;         // channel 255 on: not answered
    EXPECT_FALSE(faults.Answer(command, extra));
    faults.Clear();
    EXPECT_TRUE(faults.Empty());
}
