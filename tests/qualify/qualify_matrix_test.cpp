// The fault matrix: every fault of the simulated interface, alone and
// several at once, at channels 0, 7, 8, 127, 128, 255 and far apart, through
// the HID layer; each case played with the fast screen and with the full
// walking plan, which must reach the same verdict and name the same faults,
// on exactly the injected channels.
#include "tests/qualify/qualify_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The wait of a step. Short, so that the walking plan's hundreds of steps
// left unanswered by a channel without acknowledgement stay quick: a step
// that load delays beyond it is sent again and matched all the same.
constexpr std::chrono::milliseconds kMatrixWait = 25ms;

struct MatrixCase {
    const char* name;
    std::vector<std::string> faults;
    TQualifyVerdict verdict;
    // The faults named: "stuck-at-0:N", "short-or:N,M", "drive-and:N>M",
    // "no-acknowledgement:N", "intermittent:N", in channel order.
    std::vector<std::string> findings;
    TQualifyEnd end = TQualifyEnd::Completed;
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name;
}

// The channels the words name.
std::vector<int> ChannelsOf(const std::vector<std::string>& words) {
    std::vector<int> channels;
    for (const std::string& word : words) {
        std::string list = word.substr(word.find(':') + 1);
        std::replace(list.begin(), list.end(), '>', ',');
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            channels.push_back(std::stoi(list.substr(at, comma - at)));
            at = comma + 1;
        }
    }
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return channels;
}

struct Outcome {
    TQualifyResult result;
    std::vector<std::string> findings;
};

Outcome Play(const MatrixCase& c, TQualifyConfig config) {
    QualifyRig rig;
    EXPECT_NE(rig.device, nullptr);
    for (const std::string& fault : c.faults)
        EXPECT_TRUE(rig.faults->Apply(fault)) << fault;
    TQualifyEngine engine;
    EXPECT_TRUE(rig.Run(engine, config));
    return {engine.Result(), FindingWords(engine.Result())};
}

class QualifyMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(QualifyMatrix, FastScreenAndFullPlanAgree) {
    const MatrixCase& c = GetParam();
    const Outcome fast = Play(c, FastConfig(kMatrixWait));
    const Outcome full = Play(c, FullConfig(kMatrixWait));
    for (const auto& [plan, outcome] : {std::pair{"fast screen", &fast}, {"full plan", &full}}) {
        const TQualifyResult& r = outcome->result;
        SCOPED_TRACE(plan);
        EXPECT_EQ(r.End, c.end) << EndText(r).toStdString();
        EXPECT_EQ(r.Verdict(), c.verdict) << EndText(r).toStdString();
        EXPECT_EQ(outcome->findings, c.findings) << StepsText(r).toStdString();
        if (c.end == TQualifyEnd::Completed) {
            // Failing exactly on the injected channels, every other one covered.
            EXPECT_EQ(r.FailedChannels(), ChannelsOf(c.findings));
            EXPECT_TRUE(r.UntestedChannels().empty());
        } else {
            EXPECT_TRUE(r.FailedChannels().empty());
        }
    }
    EXPECT_EQ(fast.result.Verdict(), full.result.Verdict());
    EXPECT_EQ(fast.findings, full.findings);
    // The screen's point: far fewer steps for the same answer.
    if (c.end == TQualifyEnd::Completed) {
        EXPECT_LT(fast.result.StepsDone, full.result.StepsDone);
    }
}

constexpr auto kPass = TQualifyVerdict::Pass;
constexpr auto kFail = TQualifyVerdict::Fail;
constexpr auto kIncomplete = TQualifyVerdict::Incomplete;

INSTANTIATE_TEST_SUITE_P(
    Faults, QualifyMatrix,
    ::testing::Values(
        MatrixCase{"sound", {}, kPass, {}},
        MatrixCase{"stuck0at0", {"stuck0:0"}, kFail, {"stuck-at-0:0"}},
        MatrixCase{"stuck1at255", {"stuck1:255"}, kFail, {"stuck-at-1:255"}},
        MatrixCase{"stuck7and8", {"stuck1:7", "stuck0:8"}, kFail, {"stuck-at-1:7", "stuck-at-0:8"}},
        MatrixCase{"stuck127and128",
                   {"stuck0:127", "stuck1:128"},
                   kFail,
                   {"stuck-at-0:127", "stuck-at-1:128"}},
        MatrixCase{"short7and8", {"short:7,8"}, kFail, {"short-or:7,8"}},
        MatrixCase{"shortFarApart", {"short:0,255"}, kFail, {"short-or:0,255"}},
        MatrixCase{"coupleIsShort", {"couple:127,128"}, kFail, {"short-or:127,128"}},
        MatrixCase{"netOfThree", {"short:60,61,62"}, kFail, {"short-or:60,61,62"}},
        MatrixCase{
            "overlappingShortsMerge", {"short:1,2", "short:2,200"}, kFail, {"short-or:1,2,200"}},
        MatrixCase{"wiredAnd", {"short-and:127,128"}, kFail, {"short-and:127,128"}},
        MatrixCase{"wiredAndOfThreeFarApart", {"short-and:7,8,200"}, kFail, {"short-and:7,8,200"}},
        MatrixCase{"drive", {"drive:40>41"}, kFail, {"drive-or:40>41"}},
        MatrixCase{"driveAcrossTheGrid", {"drive:255>0"}, kFail, {"drive-or:255>0"}},
        MatrixCase{
            "twoDrivers", {"drive:8>7", "drive:128>7"}, kFail, {"drive-or:8>7", "drive-or:128>7"}},
        MatrixCase{"noack8", {"noack:8"}, kFail, {"no-acknowledgement:8"}},
        MatrixCase{"noackAndStuck1",
                   {"noack:127", "stuck1:127"},
                   kFail,
                   {"stuck-at-1:127", "no-acknowledgement:127"}},
        MatrixCase{"noackAtBothEnds",
                   {"noack:0", "noack:255"},
                   kFail,
                   {"no-acknowledgement:0", "no-acknowledgement:255"}},
        MatrixCase{"flip", {"flip:128:0.3"}, kFail, {"intermittent:128"}},
        MatrixCase{"drop", {"drop:0.05"}, kPass, {}}, MatrixCase{"slow", {"slow:5"}, kPass, {}},
        MatrixCase{"lag", {"lag:1"}, kIncomplete, {}, TQualifyEnd::TooSlow},
        MatrixCase{"severalFarApart",
                   {"stuck0:0", "stuck1:255", "short:7,8", "drive:127>128", "noack:200"},
                   kFail,
                   {"stuck-at-0:0", "short-or:7,8", "drive-or:127>128", "no-acknowledgement:200",
                    "stuck-at-1:255"}},
        MatrixCase{"netFlipAndDrops",
                   {"short-and:0,127,255", "flip:8:0.3", "drop:0.02"},
                   kFail,
                   {"short-and:0,127,255", "intermittent:8"}}),
    [](const ::testing::TestParamInfo<MatrixCase>& param) {
        return std::string(param.param.name);
    });

} // namespace
