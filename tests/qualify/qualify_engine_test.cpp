// The engine over the simulated interface, held as the window holds it: a
// sound interface passes, each injected fault is found on its channels and
// no other, and a run ends cleanly when the interface goes, when a write is
// refused and when it is stopped, giving the holder's handlers back.
#include "tests/qualify/qualify_rig.h"

#include "hid/HidDevice.h"
#include "qualify/QualifyWriters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every channel not named passes.
void ExpectOnly(const TQualifyResult& result, const std::map<int, TChannelResult>& expected) {
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& got = result.Channels[static_cast<std::size_t>(n)];
        const auto it = expected.find(n);
        const TChannelDiagnosis want =
            it == expected.end() ? TChannelDiagnosis::Pass : it->second.Diagnosis;
        EXPECT_EQ(got.Diagnosis, want)
            << "channel " << n << ": " << DiagnosisText(got).toStdString();
        if (it != expected.end() && want == TChannelDiagnosis::Coupled) {
            EXPECT_EQ(got.Partner, it->second.Partner) << "channel " << n;
        }
        if (it != expected.end()) {
            EXPECT_GT(got.Errors, 0u) << "channel " << n;
        }
    }
}

TChannelResult Diagnosed(TChannelDiagnosis diagnosis, int partner = -1) {
    TChannelResult c;
    c.Diagnosis = diagnosis;
    c.Partner = partner;
    return c;
}

} // namespace

TEST(QualifyEngine, SoundInterfacePassesAndTheHolderKeepsItsHandlers) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    int steps = 0;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int total) {
        EXPECT_EQ(done, steps + 1);
        EXPECT_EQ(total, 532);
        steps = done;
    });
    ASSERT_TRUE(rig.Run(engine, FullConfig()));

    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Completed);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass);
    EXPECT_EQ(r.StepsTotal, 532);
    EXPECT_EQ(r.StepsDone, 532);
    EXPECT_EQ(r.Acknowledged, 532);
    EXPECT_EQ(r.Timeouts, 0);
    ExpectOnly(r, {});
    EXPECT_EQ(r.RoundTrip.Count, 532);
    EXPECT_GT(r.RoundTrip.MinUs, 0.0);
    EXPECT_LE(r.RoundTrip.MinUs, r.RoundTrip.MedianUs);
    EXPECT_LE(r.RoundTrip.MedianUs, r.RoundTrip.P99Us);
    EXPECT_LE(r.RoundTrip.P99Us, r.RoundTrip.MaxUs);
    EXPECT_EQ(r.Device.SerialNumber, QStringLiteral("KQ256-000001"));
    EXPECT_EQ(r.Device.VendorID, 0x1234);

    // The holder saw every acknowledgement, and has its handlers back.
    EXPECT_EQ(rig.holderReports, 532);
    EXPECT_TRUE(rig.device->OnData() == rig.HolderDataEvent());
    EXPECT_TRUE(rig.device->OnUnplug() == MakeMethod(&rig, &QualifyRig::HolderUnplug));
    EXPECT_FALSE(rig.port->Attached());
    EXPECT_EQ(rig.bus.OutputReports(rig.id).size(), 532u);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> faults;
    std::map<int, TChannelResult> expected;
    TQualifyConfig config = FullConfig();
};

// Walking one alone: a channel whose commands go unanswered costs one step's
// wait, not the 255 of walking zero.
TQualifyConfig WalkingOneWaitingOutDrops() {
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::WalkingOne, 1}};
    config.Timeout = kDropWait;
    return config;
}

class QualifyFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(QualifyFaults, FoundOnExactlyTheInjectedChannels) {
    const FaultCase& c = GetParam();
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    for (const std::string& fault : c.faults)
        ASSERT_TRUE(rig.faults->Apply(fault)) << fault;
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, c.config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Completed);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Fail);
    EXPECT_EQ(r.UnexplainedTimeouts, 0);
    ExpectOnly(r, c.expected);
    std::vector<int> failed;
    for (const auto& entry : c.expected)
        failed.push_back(entry.first);
    EXPECT_EQ(r.FailedChannels(), failed);
}

INSTANTIATE_TEST_SUITE_P(
    EachDiagnosis, QualifyFaults,
    ::testing::Values(
        FaultCase{"stuck0", {"stuck0:17"}, {{17, Diagnosed(TChannelDiagnosis::StuckAt0)}}},
        FaultCase{"stuck1", {"stuck1:200"}, {{200, Diagnosed(TChannelDiagnosis::StuckAt1)}}},
        FaultCase{"couple",
                  {"couple:3,140"},
                  {{3, Diagnosed(TChannelDiagnosis::Coupled, 140)},
                   {140, Diagnosed(TChannelDiagnosis::Coupled, 3)}}},
        FaultCase{"coupleGridNeighbours",
                  {"couple:16,32"},
                  {{16, Diagnosed(TChannelDiagnosis::Coupled, 32)},
                   {32, Diagnosed(TChannelDiagnosis::Coupled, 16)}}},
        FaultCase{"noack",
                  {"noack:77"},
                  {{77, Diagnosed(TChannelDiagnosis::NoAcknowledgement)}},
                  WalkingOneWaitingOutDrops()},
        FaultCase{"severalAtOnce",
                  {"stuck0:0", "stuck1:255", "couple:100,101"},
                  {{0, Diagnosed(TChannelDiagnosis::StuckAt0)},
                   {100, Diagnosed(TChannelDiagnosis::Coupled, 101)},
                   {101, Diagnosed(TChannelDiagnosis::Coupled, 100)},
                   {255, Diagnosed(TChannelDiagnosis::StuckAt1)}}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// Slow but far within the timeout: a pass, and the round trips show the delay.
TEST(QualifyEngine, SlowAcknowledgementsWithinTheTimeoutPass) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("slow:50"));
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::AllOn, 2}, {TQualifySequence::Checkerboard, 2}};
    config.Timeout = kAckWait;
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass);
    EXPECT_EQ(r.Acknowledged, 6);
    EXPECT_GE(r.RoundTrip.MinUs, 50000.0);
}

// The user-interface thread stalls, just after a step is written, until the
// step's timer is due and its acknowledgement has had the whole timeout to
// reach the hand-over queue: both are due together when the thread comes
// back, and the acknowledgement wins.
TEST(QualifyEngine, ABusyThreadDoesNotTurnAnswersIntoTimeouts) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::Checkerboard, 20}};
    config.Timeout = kDropWait;
    const auto stall = [&rig, &config](std::size_t written) {
        // Once the step is on the bus its timer runs: a whole timeout from
        // there, its timer is due and its answer has had the time to come.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (rig.bus.OutputReports(rig.id).size() < written &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(config.Timeout);
    };
    TQualifyEngine engine;
    int stalled = 0;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int) {
        if (done == 5 || done == 20) { // just before the next step is written
            ++stalled;
            QTimer::singleShot(0, [&stall, done] { stall(static_cast<std::size_t>(done) + 1); });
        }
    });
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(stalled, 2);
    EXPECT_EQ(r.Timeouts, 0);
    EXPECT_EQ(r.Acknowledged, 40);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass);
    // The stalled steps were taken only once their timers were due.
    EXPECT_GE(r.RoundTrip.MaxUs, 1000.0 * static_cast<double>(kDropWait.count()));
}

// Ten times later than the timeout: nothing counts as acknowledged, and the
// late answers are not taken for the steps that follow. Each answer comes
// about ten steps after its command, within the sixteen timed-out commands
// that the engine keeps, and the run lasts long enough for answers to come.
TEST(QualifyEngine, AcknowledgementsLaterThanTheTimeoutAreSetAside) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("slow:1000"));
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::Random, 1, 24}};
    config.Timeout = 100ms;
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.Acknowledged, 0);
    EXPECT_EQ(r.Timeouts, 24);
    EXPECT_GT(r.LateAcknowledgements, 0);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Fail);
    for (const TChannelResult& c : r.Channels)
        EXPECT_EQ(c.Diagnosis, TChannelDiagnosis::NoAcknowledgement);
}

// Pulled out while a step is written (the write is refused) or while it
// waits for its acknowledgement (the device's unplug event comes first: that
// step's acknowledgement is held back for a minute).
class QualifyUnplug : public ::testing::TestWithParam<bool> {};

TEST_P(QualifyUnplug, KeepsThePartialResult) {
    const bool whileWaiting = GetParam();
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    const int unplugAfter = whileWaiting ? 3 : 20;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int) {
        if (done != unplugAfter)
            return;
        if (whileWaiting) {
            // Taken by the next step, written when this returns; pulled out after that.
            rig.faults->SetSlowAcknowledgement(60s);
            QTimer::singleShot(0, [&] { rig.bus.Unplug(rig.id); });
        } else {
            rig.bus.Unplug(rig.id);
        }
    });
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::WalkingOne, 1}};
    config.Timeout = kAckWait;
    ASSERT_TRUE(rig.Run(engine, config));

    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Unplugged);
    EXPECT_EQ(r.StepsDone, unplugAfter);
    EXPECT_EQ(r.Timeouts, 0);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
    ExpectOnly(r, {});
    // The holder, its handlers back, hears of the unplug and gives the device back.
    EXPECT_TRUE(PumpUntil([&] { return rig.device == nullptr; }));
    EXPECT_EQ(rig.holderUnplugs, 1);
    EXPECT_TRUE(EndText(r).contains(QStringLiteral("débranchée")));
    EXPECT_EQ(QualifyCsv(r).count('\n'), 257);
}

INSTANTIATE_TEST_SUITE_P(WhileWritingOrWaiting, QualifyUnplug, ::testing::Bool());

TEST(QualifyEngine, StopTakesEffectAtOnceAndTheFinalReportIsTheLastWritten) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    std::vector<BYTE> operatorReport(65, 0);
    operatorReport[2] = 0x02; // channel 9
    TQualifyConfig config = FullConfig();
    config.FinalReport = operatorReport;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int) {
        if (done == 50) {
            engine.Stop();
            EXPECT_FALSE(engine.Running());
        }
    });
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Stopped);
    EXPECT_EQ(r.StepsDone, 50);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);

    // 50 steps and the operator's report, nothing after it.
    ASSERT_TRUE(PumpUntil([&] { return rig.bus.OutputReports(rig.id).size() >= 51; }));
    std::this_thread::sleep_for(50ms);
    PumpUntil([] { return false; }, 50ms);
    const auto written = rig.bus.OutputReports(rig.id);
    ASSERT_EQ(written.size(), 51u);
    EXPECT_EQ(written.back(), operatorReport);
    EXPECT_TRUE(rig.device->OnData() == rig.HolderDataEvent());
}

// The holder takes the device back in the middle of a run: the next write is
// refused, and the run ends with the partial result and the error.
TEST(QualifyEngine, ARefusedWriteEndsTheRun) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int) {
        if (done == 30) // not inside the device's delivery: from the event loop
            QTimer::singleShot(0, [&] { rig.controller->CheckIn(rig.device); });
    });
    // The step under way at the check-in is never answered: its wait runs out
    // before the refused write.
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::AllOn, 1000}};
    config.Timeout = kDropWait;
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::WriteFailed);
    EXPECT_NE(r.WriteError, 0u);
    EXPECT_GE(r.StepsDone, 30);
    EXPECT_LT(r.StepsDone, 1000);
    EXPECT_TRUE(EndText(r).contains(QString::number(r.WriteError)));
}

// The holder finds the device gone before the device change comes (a read
// failing as on a removal) and gives it back: the run ends as by an unplug,
// not on its next write, refused, and nothing more is written.
TEST(QualifyEngine, ADeviceFoundGoneByItsHolderEndsTheRunAsAnUnplug) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    bool handlersBack = false;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int) {
        if (done == 30) // not inside the device's delivery: from the event loop
            QTimer::singleShot(0, [&] {
                rig.port->DeviceGone();
                handlersBack = rig.device->OnData() == rig.HolderDataEvent();
                rig.controller->CheckIn(rig.device);
            });
    });
    TQualifyConfig config;
    config.Sequences = {{TQualifySequence::AllOn, 1000}};
    config.Timeout = kAckWait;
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Unplugged);
    EXPECT_EQ(r.WriteError, 0u);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
    EXPECT_TRUE(EndText(r).contains(QStringLiteral("débranchée")));
    EXPECT_TRUE(handlersBack);
    EXPECT_EQ(rig.port->HidDevice(), nullptr);
    EXPECT_GE(r.StepsDone, 30);
    EXPECT_LT(r.StepsDone, 1000);
    // The steps done and, when the device took it before the check-in, the
    // one under way; no further step, and no final report to a device gone.
    PumpUntil([] { return false; }, 100ms);
    const std::size_t written = rig.bus.OutputReports(rig.id).size();
    EXPECT_GE(written, static_cast<std::size_t>(r.StepsDone));
    EXPECT_LE(written, static_cast<std::size_t>(r.StepsDone) + 1);
}

TEST(QualifyEngine, RefusesWhatCannotRun) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    EXPECT_FALSE(engine.Start(TQualifyConfig{}, rig.port.get()));
    EXPECT_FALSE(engine.StartProblem().isEmpty());
    EXPECT_FALSE(engine.Start(FullConfig(), nullptr));
    TQualifyConfig badTimeout = FullConfig(0ms);
    EXPECT_FALSE(engine.Start(badTimeout, rig.port.get()));

    ASSERT_TRUE(engine.Start(FullConfig(), rig.port.get()));
    EXPECT_FALSE(engine.Start(FullConfig(), rig.port.get())); // one run at a time
    engine.Stop();
    EXPECT_FALSE(rig.port->Attached());
    EXPECT_EQ(engine.Result().StepsDone, 0);
    EXPECT_TRUE(rig.device->OnData() == rig.HolderDataEvent());
}

TEST(QualifyWriters, CsvAndJsonOfACoupledInterface) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("couple:3,140"));
    ASSERT_TRUE(rig.faults->Apply("stuck0:17"));
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, FullConfig()));
    const TQualifyResult& r = engine.Result();

    const QStringList lines = QString::fromUtf8(QualifyCsv(r)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 257);
    EXPECT_EQ(lines[0], QStringLiteral("voie,octet.bit,resultat,diagnostic,erreurs"));
    EXPECT_EQ(lines[1], QStringLiteral("0,0.0,OK,aucun défaut,0"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("3,0.3,ECHEC,couplée à la voie 140,")))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[141].startsWith(QStringLiteral("140,17.4,ECHEC,couplée à la voie 3,")));
    EXPECT_TRUE(lines[18].startsWith(QStringLiteral("17,2.1,ECHEC,collée à 0,")));
    for (int n = 0; n < 256; ++n) {
        const QStringList fields = lines[n + 1].split(u',');
        ASSERT_EQ(fields.size(), 5) << lines[n + 1].toStdString();
        EXPECT_EQ(fields[0].toInt(), n);
        EXPECT_TRUE(fields[2] == QLatin1String("OK") || fields[2] == QLatin1String("ECHEC"));
        EXPECT_EQ(fields[2] == QLatin1String("ECHEC"), n == 3 || n == 17 || n == 140);
    }

    const QJsonObject json = QJsonDocument::fromJson(QualifyJson(r)).object();
    EXPECT_EQ(json[QStringLiteral("verdict")].toString(), QStringLiteral("fail"));
    EXPECT_EQ(json[QStringLiteral("device")][QStringLiteral("serial_number")].toString(),
              QStringLiteral("KQ256-000001"));
    EXPECT_EQ(json[QStringLiteral("config")][QStringLiteral("seed")].toString(),
              QStringLiteral("20260101"));
    const QJsonArray channels = json[QStringLiteral("channels")].toArray();
    ASSERT_EQ(channels.size(), 256);
    EXPECT_EQ(channels[3][QStringLiteral("partner")].toInt(), 140);
    EXPECT_EQ(channels[17][QStringLiteral("diagnosis")].toString(), QStringLiteral("stuck-at-0"));
    EXPECT_EQ(json[QStringLiteral("failed_channels")].toArray(), (QJsonArray{3, 17, 140}));
}
