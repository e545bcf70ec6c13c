// The engine over the simulated interface, held as the window holds it, and
// over ports of the tests' own: a sound interface passes and is covered,
// acknowledgements are matched to their own step whatever their timing, a
// partial run names no channel good that it has not covered, a glitch is not
// named as a coupling, and a run ends cleanly when the interface goes (or its
// node fails first), when a write is refused or times out, and when it is
// stopped, giving the holder's handlers back.
#include "tests/qualify/qualify_rig.h"
#include "tests/qualify/qualify_test_port.h"

#include "hid/HidDevice.h"
#include "qualify/QualifyWriters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using kestrine::test::TestPort;

namespace {

int CountIf(const TQualifyResult& r, bool (TChannelResult::*what)() const) {
    int count = 0;
    for (const TChannelResult& c : r.Channels)
        count += (c.*what)() ? 1 : 0;
    return count;
}

TQualifyConfig Only(std::vector<TPlanEntry> entries, std::chrono::milliseconds timeout) {
    TQualifyConfig config;
    config.Entries = std::move(entries);
    config.Timeout = timeout;
    config.Seed = 7;
    return config;
}

// The CSV's lines after its header block.
QStringList ChannelLines(const QByteArray& csv) {
    QStringList lines = QString::fromUtf8(csv).split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) { return line.startsWith(u'#'); });
    return lines;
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
    EXPECT_EQ(r.DiagnosisSteps, 0);
    EXPECT_EQ(CountIf(r, &TChannelResult::Passed), 256);
    EXPECT_TRUE(r.Findings.empty());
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

// Twenty steps cover every channel of a sound interface: each read at 0 and
// at 1, and told apart from every other channel both ways.
TEST(QualifyEngine, TheFastScreenCoversASoundInterfaceInTwentySteps) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, FastConfig()));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass) << EndText(r).toStdString();
    EXPECT_EQ(r.StepsDone, 20);
    EXPECT_EQ(r.DiagnosisSteps, 0);
    for (const TChannelResult& c : r.Channels) {
        EXPECT_TRUE(c.Coverage.Complete());
        EXPECT_EQ(c.Coverage.Separated, 255);
    }
    EXPECT_EQ(rig.bus.OutputReports(rig.id).size(), 20u);
}

// Slow but far within the timeout: a pass, and the round trips show the delay.
TEST(QualifyEngine, SlowAcknowledgementsWithinTheTimeoutPass) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("slow:50"));
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, FastConfig()));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass);
    EXPECT_EQ(r.Acknowledged, 20);
    EXPECT_EQ(r.Retries, 0);
    EXPECT_GE(r.RoundTrip.MinUs, 50000.0);
}

// The user-interface thread stalls, just after a step is written, until the
// step's timer is due and its acknowledgement has had the whole timeout to
// reach the hand-over queue: both are due together when the thread comes
// back, and the acknowledgement wins.
TEST(QualifyEngine, ABusyThreadDoesNotTurnAnswersIntoTimeouts) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    const TQualifyConfig config = Only({{TQualifySequence::Checkerboard, 20}}, kDropWait);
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
    EXPECT_EQ(r.Retries, 0);
    EXPECT_EQ(r.Timeouts, 0);
    EXPECT_EQ(r.Acknowledged, 40);
    EXPECT_TRUE(r.FailedChannels().empty());
    // The stalled steps were taken only once their timers were due.
    EXPECT_GE(r.RoundTrip.MaxUs, 1000.0 * static_cast<double>(kDropWait.count()));
}

// Acknowledgements many steps later than the wait: each is matched to its
// own command, counted late, never compared with a later command; the
// interface that cannot keep up ends the run INCOMPLET with its median,
// and no channel is blamed.
struct SlowCase {
    const char* fault;
    std::chrono::milliseconds timeout;
    const char* name;
};

class QualifyTooSlow : public ::testing::TestWithParam<SlowCase> {};

TEST_P(QualifyTooSlow, EndsIncompleteWithoutBlamingAChannel) {
    const SlowCase& c = GetParam();
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply(c.fault));
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, FullConfig(c.timeout)));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::TooSlow) << EndText(r).toStdString();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
    EXPECT_TRUE(r.FailedChannels().empty());
    EXPECT_TRUE(r.Findings.empty());
    EXPECT_GT(r.LateAcknowledgements, 0);
    EXPECT_GT(r.SlowMedianMs, static_cast<double>(c.timeout.count()));
    EXPECT_TRUE(
        EndText(r).contains(QStringLiteral("interface trop lente : accusé de réception médian ")))
        << EndText(r).toStdString();
    EXPECT_TRUE(
        EndText(r).contains(QStringLiteral(" ms pour un délai de %1 ms").arg(c.timeout.count())))
        << EndText(r).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, QualifyTooSlow,
                         ::testing::Values(SlowCase{"slow:410", 20ms, "slow410wait20"},
                                           SlowCase{"slow:1850", 100ms, "slow1850wait100"},
                                           SlowCase{"lag:1", 100ms, "oneCommandLate"}),
                         [](const ::testing::TestParamInfo<SlowCase>& param) {
                             return std::string(param.param.name);
                         });

// Pulled out while a step is written (the write is refused) or while it
// waits for its acknowledgement (the device's unplug event comes first: that
// step's acknowledgement is held back for a minute). No channel was covered
// by the walking one's first steps: none is called good.
class QualifyUnplug : public ::testing::TestWithParam<bool> {};

TEST_P(QualifyUnplug, KeepsThePartialResultAndCallsNoChannelGood) {
    const bool whileWaiting = GetParam();
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    TQualifyEngine engine;
    const int unplugAfter = whileWaiting ? 3 : 97;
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
    ASSERT_TRUE(rig.Run(engine, FullConfig()));

    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Unplugged);
    EXPECT_EQ(r.StepsDone, unplugAfter);
    EXPECT_EQ(r.Timeouts, 0);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
    EXPECT_EQ(CountIf(r, &TChannelResult::Passed), 0);
    EXPECT_EQ(CountIf(r, &TChannelResult::Untested), 256);
    // The holder, its handlers back, hears of the unplug and gives the device back.
    EXPECT_TRUE(PumpUntil([&] { return rig.device == nullptr; }));
    EXPECT_EQ(rig.holderUnplugs, 1);
    EXPECT_TRUE(EndText(r).contains(QStringLiteral("débranchée")));
    const QByteArray csv = QualifyCsv(r);
    EXPECT_EQ(ChannelLines(csv).size(), 257);
    EXPECT_EQ(csv.count(",OK,"), 0);
    EXPECT_EQ(csv.count(",NON TESTEE,non testée,"), 256);
}

INSTANTIATE_TEST_SUITE_P(WhileWritingOrWaiting, QualifyUnplug, ::testing::Bool());

// Stopped early: the short 200-201 has not been reached, nor has any
// channel been told apart from every other both ways: all "non testée".
TEST(QualifyEngine, APartialRunListsNoUncoveredChannelAsPassed) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("short:200,201"));
    TQualifyEngine engine;
    QObject::connect(&engine, &TQualifyEngine::StepDone, [&](int done, int) {
        if (done == 57)
            engine.Stop();
    });
    ASSERT_TRUE(rig.Run(engine, FullConfig()));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Stopped);
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
    EXPECT_EQ(CountIf(r, &TChannelResult::Passed), 0);
    for (int n : {200, 201}) {
        EXPECT_FALSE(r.Channels[static_cast<std::size_t>(n)].Passed());
        EXPECT_EQ(DiagnosisText(r.Channels[static_cast<std::size_t>(n)]),
                  QStringLiteral("non testée"));
        EXPECT_LT(r.Channels[static_cast<std::size_t>(n)].Coverage.Percent(), 100);
    }
    const QJsonObject json = QJsonDocument::fromJson(QualifyJson(r)).object();
    EXPECT_EQ(json[QStringLiteral("untested_channels")].toArray().size(), 256);
    EXPECT_EQ(json[QStringLiteral("channels")][200][QStringLiteral("result")].toString(),
              QStringLiteral("NON TESTEE"));
    EXPECT_FALSE(json[QStringLiteral("channels")][200][QStringLiteral("coverage")]
                     [QStringLiteral("complete")]
                         .toBool());
}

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
    // The step under way at the check-in is never answered: its wait runs
    // out, and its retry is refused.
    ASSERT_TRUE(rig.Run(engine, Only({{TQualifySequence::AllOn, 1000}}, 200ms)));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::WriteFailed);
    EXPECT_NE(r.WriteError, 0u);
    EXPECT_GE(r.StepsDone, 30);
    EXPECT_LT(r.StepsDone, 1000);
    EXPECT_TRUE(r.FailedChannels().empty());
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
    ASSERT_TRUE(rig.Run(engine, Only({{TQualifySequence::AllOn, 1000}}, kAckWait)));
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
    TQualifyConfig badLimit = FullConfig();
    badLimit.Limits.RoundTripP99Ms = -1.0;
    EXPECT_FALSE(engine.Start(badLimit, rig.port.get()));

    ASSERT_TRUE(engine.Start(FullConfig(), rig.port.get()));
    EXPECT_FALSE(engine.Start(FullConfig(), rig.port.get())); // one run at a time
    engine.Stop();
    EXPECT_FALSE(rig.port->Attached());
    EXPECT_EQ(engine.Result().StepsDone, 0);
    EXPECT_TRUE(rig.device->OnData() == rig.HolderDataEvent());
}

// A sound interface whose round trips exceed the plan's limit does not conform.
TEST(QualifyEngine, ARoundTripLimitAboveTheMeasuredP99Fails) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("slow:20"));
    TQualifyConfig config = FastConfig();
    config.Limits.RoundTripP99Ms = 5.0;
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, config));
    const TQualifyResult& r = engine.Result();
    EXPECT_TRUE(r.LimitExceeded());
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Fail);
    EXPECT_TRUE(r.FailedChannels().empty());
    EXPECT_TRUE(QualifyJson(r).contains("\"round_trip_p99_ms\": 5"));
}

TEST(QualifyWriters, CsvAndJsonOfAShortedInterface) {
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("couple:3,140"));
    ASSERT_TRUE(rig.faults->Apply("stuck0:17"));
    ASSERT_TRUE(rig.faults->Apply("drive:40>41"));
    TQualifyEngine engine;
    ASSERT_TRUE(rig.Run(engine, FullConfig()));
    const TQualifyResult& r = engine.Result();

    const QStringList lines = ChannelLines(QualifyCsv(r));
    ASSERT_EQ(lines.size(), 257);
    EXPECT_EQ(lines[0], QStringLiteral("voie,octet.bit,resultat,diagnostic,erreurs,couverture"));
    EXPECT_EQ(lines[1], QStringLiteral("0,0.0,OK,aucun défaut,0,100"));
    EXPECT_TRUE(lines[4].startsWith(
        QStringLiteral("3,0.3,ECHEC,\"court-circuit entre les voies 3, 140\",")))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[141].startsWith(
        QStringLiteral("140,17.4,ECHEC,\"court-circuit entre les voies 3, 140\",")));
    EXPECT_TRUE(lines[18].startsWith(QStringLiteral("17,2.1,ECHEC,collée à 0,")));
    EXPECT_TRUE(
        lines[41].startsWith(QStringLiteral("40,5.0,ECHEC,la voie 40 entraîne la voie 41,")));
    EXPECT_TRUE(
        lines[42].startsWith(QStringLiteral("41,5.1,ECHEC,la voie 40 entraîne la voie 41,")));

    const QJsonObject json = QJsonDocument::fromJson(QualifyJson(r)).object();
    EXPECT_EQ(json[QStringLiteral("verdict")].toString(), QStringLiteral("fail"));
    EXPECT_EQ(json[QStringLiteral("device")][QStringLiteral("serial_number")].toString(),
              QStringLiteral("KQ256-000001"));
    EXPECT_EQ(json[QStringLiteral("config")][QStringLiteral("seed")].toString(),
              QStringLiteral("20260101"));
    const QJsonArray channels = json[QStringLiteral("channels")].toArray();
    ASSERT_EQ(channels.size(), 256);
    const QJsonObject shortOf3 = channels[3][QStringLiteral("findings")][0].toObject();
    EXPECT_EQ(shortOf3[QStringLiteral("kind")].toString(), QStringLiteral("short"));
    EXPECT_EQ(shortOf3[QStringLiteral("channels")].toArray(), (QJsonArray{3, 140}));
    EXPECT_EQ(shortOf3[QStringLiteral("wiring")].toString(), QStringLiteral("or"));
    const QJsonObject drive = channels[41][QStringLiteral("findings")][0].toObject();
    EXPECT_EQ(drive[QStringLiteral("driver")].toInt(), 40);
    EXPECT_EQ(drive[QStringLiteral("driven")].toInt(), 41);
    EXPECT_EQ(channels[17][QStringLiteral("diagnosis")].toString(), QStringLiteral("stuck-at-0"));
    EXPECT_EQ(channels[17][QStringLiteral("coverage")][QStringLiteral("percent")].toInt(), 100);
    EXPECT_EQ(json[QStringLiteral("failed_channels")].toArray(), (QJsonArray{3, 17, 40, 41, 140}));
    EXPECT_EQ(json[QStringLiteral("findings")].toArray().size(), 3);
    for (const char* key : {"retries", "late_acknowledgements", "duplicate_acknowledgements",
                            "timeouts", "write_timeouts", "diagnosis"})
        EXPECT_TRUE(json[QStringLiteral("steps")].toObject().contains(QLatin1String(key))) << key;
}

// The same seed and faults give the same reports, apart from the times, the
// run's own identifier and the node's path.
TEST(QualifyWriters, TheSameSeedGivesTheSameReports) {
    const auto once = [] {
        QualifyRig rig;
        EXPECT_TRUE(rig.faults->Apply("flip:30:0.2"));
        EXPECT_TRUE(rig.faults->Apply("short:60,61,62"));
        TQualifyEngine engine;
        EXPECT_TRUE(rig.Run(engine, FastConfig()));
        TQualifyResult r = engine.Result();
        r.StartedAt = r.EndedAt = QDateTime();
        r.RunId = QUuid();
        r.Device.Path.clear(); // the simulated bus numbers its nodes
        r.RoundTrip = TRoundTripStats{};
        r.HostName.clear();
        return std::make_pair(QualifyCsv(r), QualifyJson(r));
    };
    const auto first = once();
    const auto second = once();
    EXPECT_EQ(first.first, second.first);
    EXPECT_EQ(first.second, second.second);
    EXPECT_TRUE(first.first.contains("intermittente")) << first.first.toStdString();
}

// --- Ports of the tests' own ---

// An interface that answers every command twice: the second answer of a
// step is counted, never taken for the next step's.
TEST(QualifyPorts, AnInterfaceThatAnswersTwiceIsNotBlamed) {
    TestPort port;
    port.answers = 2;
    TQualifyEngine engine;
    ASSERT_TRUE(RunToEnd(engine, FullConfig(), &port));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass) << EndText(r).toStdString();
    EXPECT_TRUE(r.FailedChannels().empty());
    // Every step's second answer; the last one's may come after the run.
    EXPECT_GE(r.DuplicateAcknowledgements, 531);
    EXPECT_LE(r.DuplicateAcknowledgements, 532);
    EXPECT_EQ(r.Retries, 0);
}

// A write ends well after its acknowledgement came (the device answered at
// once): the step waits for the end of its write, not for a second answer.
TEST(QualifyPorts, AnAcknowledgementBeforeTheEndOfItsWrite) {
    TestPort port;
    port.writeTime = 30ms;
    TQualifyEngine engine;
    ASSERT_TRUE(RunToEnd(engine, FastConfig(20ms), &port));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass) << EndText(r).toStdString();
    EXPECT_EQ(r.Acknowledged, 20);
    EXPECT_EQ(r.Retries, 0);
    // 20 steps, and the final report written while the port is detached.
    EXPECT_EQ(port.Written().size(), 20u);
}

// Writes the port gives up on after its bound: a stated cause, retried, not
// a fault; three in a row end the run.
TEST(QualifyPorts, WritesThatTimeOutAreRetriedThenEndTheRun) {
    {
        TestPort port;
        port.timedOutWrites = {5};
        TQualifyEngine engine;
        ASSERT_TRUE(RunToEnd(engine, FastConfig(), &port));
        const TQualifyResult& r = engine.Result();
        EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass) << EndText(r).toStdString();
        EXPECT_EQ(r.WriteTimeouts, 1);
        EXPECT_EQ(r.Retries, 1);
        EXPECT_TRUE(QualifyJson(r).contains("\"write_timeouts\": 1"));
    }
    {
        TestPort port;
        port.timedOutWrites = {5, 6, 7};
        TQualifyEngine engine;
        ASSERT_TRUE(RunToEnd(engine, FastConfig(), &port));
        const TQualifyResult& r = engine.Result();
        EXPECT_EQ(r.End, TQualifyEnd::WritesTimedOut);
        EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
        EXPECT_TRUE(r.FailedChannels().empty());
        EXPECT_TRUE(EndText(r).contains(QStringLiteral("ne prend plus les commandes")));
    }
}

// The node fails its reads, then its writes, before its loss is told: the
// step under way is not blamed on a channel; the run ends as an unplug.
struct FailingNodeCase {
    DWORD error;
    const char* name;
};

class QualifyFailingNode : public ::testing::TestWithParam<FailingNodeCase> {};

TEST_P(QualifyFailingNode, EndsAsAnUnplug) {
    TestPort port;
    port.silentFromWrite = 30; // step 30 goes unanswered
    port.failFromWrite = 31;   // and its retry fails
    port.failError = GetParam().error;
    port.lossAfter = 500ms;
    TQualifyEngine engine;
    ASSERT_TRUE(RunToEnd(engine, FullConfig(100ms), &port));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(r.End, TQualifyEnd::Unplugged) << EndText(r).toStdString();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Incomplete);
    EXPECT_TRUE(r.FailedChannels().empty());
    EXPECT_EQ(r.Timeouts, 0);
    EXPECT_EQ(r.StepsDone, 29);
}

INSTANTIATE_TEST_SUITE_P(GoneErrors, QualifyFailingNode,
                         ::testing::Values(FailingNodeCase{ERROR_DEVICE_NOT_CONNECTED,
                                                           "deviceNotConnected"},
                                           FailingNodeCase{ERROR_GEN_FAILURE, "genFailure"}),
                         [](const ::testing::TestParamInfo<FailingNodeCase>& param) {
                             return std::string(param.param.name);
                         });

// One transient wrong bit (channel 200 reads 1 in walking one's step 5) is
// not a coupling: the confirmation does not see it again, and the channel is
// intermittent with its rate.
TEST(QualifyPorts, AGlitchIsIntermittentNotACoupling) {
    TestPort port;
    port.glitchWrite = 8; // all off, all on, walking one from channel 0
    port.glitchChannel = 200;
    TQualifyEngine engine;
    ASSERT_TRUE(RunToEnd(engine, FullConfig(), &port));
    const TQualifyResult& r = engine.Result();
    EXPECT_EQ(FindingWords(r), std::vector<std::string>{"intermittent:200"});
    const TChannelResult& c = r.Channels[200];
    ASSERT_EQ(c.Findings.size(), 1u);
    EXPECT_EQ(c.Findings[0].Errors, 1u);
    EXPECT_EQ(c.Findings[0].Steps, static_cast<std::uint32_t>(r.Acknowledged));
    EXPECT_TRUE(DiagnosisText(c).startsWith(QStringLiteral("intermittente (1 erreur sur ")))
        << DiagnosisText(c).toStdString();
    EXPECT_EQ(r.Verdict(), TQualifyVerdict::Fail);
}

// Stopped while a write is in flight (a device slow to take it): the write
// is given up, the operator's report written at once, the run ended.
TEST(QualifyPorts, StopDuringASlowWriteDoesNotWaitForIt) {
    TestPort port;
    port.writeTime = 10s;
    TQualifyConfig config = FastConfig();
    config.FinalReport = std::vector<BYTE>(65, 0x11);
    TQualifyEngine engine;
    bool finished = false;
    QObject::connect(&engine, &TQualifyEngine::Finished, [&] { finished = true; });
    ASSERT_TRUE(engine.Start(config, &port));
    ASSERT_TRUE(PumpUntil([&] { return !port.Written().empty(); }));
    engine.Stop();
    EXPECT_TRUE(finished);
    EXPECT_EQ(port.Cancelled(), 1);
    ASSERT_EQ(port.Written().size(), 2u);
    EXPECT_EQ(port.Written().back(), std::vector<BYTE>(65, 0x11));
    EXPECT_FALSE(port.Attached());
    EXPECT_EQ(engine.Result().End, TQualifyEnd::Stopped);
}

// --- Under load ---

// Two processes keep both cores busy (each bounded by timeout(1), and
// killed at the end whatever happens). Started with fork and exec, which
// the thread sanitizer follows, rather than a vfork-like spawn. Each is the
// leader of a process group of its own, killed as a group: a SIGKILL to
// timeout alone would leave its shell looping, orphaned, with the test's
// output still open.
class BusyProcesses {
public:
    BusyProcesses() {
        const std::string timeout =
            QStandardPaths::findExecutable(QStringLiteral("timeout")).toStdString();
        for (pid_t& pid : FPids) {
            pid = ::fork();
            if (pid == 0) {
                ::setpgid(0, 0);
                ::execl(timeout.c_str(), "timeout", "300", "sh", "-c", "while :; do :; done",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (pid > 0)
                ::setpgid(pid, pid); // before the destructor can run, whoever is first
        }
    }
    ~BusyProcesses() {
        for (pid_t pid : FPids)
            if (pid > 0) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    // Both started and still running.
    bool Running() const {
        for (pid_t pid : FPids)
            if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0)
                return false;
        return true;
    }

private:
    pid_t FPids[2]{-1, -1};
};

// Acknowledgements at half the default wait, on a machine kept busy: a step
// that the load delays past its wait is retried, never blamed.
TEST(QualifyLoad, HalfTheWaitOnABusyMachinePassesTwentyTimesInTwenty) {
    BusyProcesses busy;
    ASSERT_TRUE(busy.Running());
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.faults->Apply("slow:50"));
    int passed = 0;
    int retries = 0;
    for (int run = 0; run < 20; ++run) {
        TQualifyEngine engine;
        ASSERT_TRUE(rig.Run(engine, FastConfig(100ms)));
        const TQualifyResult& r = engine.Result();
        passed += r.Verdict() == TQualifyVerdict::Pass ? 1 : 0;
        EXPECT_EQ(r.Verdict(), TQualifyVerdict::Pass)
            << "run " << run << ": " << EndText(r).toStdString() << " "
            << StepsText(r).toStdString();
        retries += r.Retries;
        // Acknowledgements of this run still coming are not the next one's.
        PumpUntil([] { return false; }, 100ms);
    }
    EXPECT_EQ(passed, 20);
    std::cout << "retries over the 20 runs: " << retries << "\n";
}

// The port over the HID layer keeps its contract: the end of a write comes
// from the event loop, never from inside Write; none after CancelWrite or
// Detach; the write itself still reaches the device after Detach.
TEST(HidQualifyPort, TellsTheEndOfAWriteFromTheEventLoopOnly) {
    struct Sink : TQualifySink {
        void InputReport(BYTE, const BYTE*, std::size_t) override { ++reports; }
        void DeviceLost() override {}
        void WriteEnded(DWORD Error) override { ends.push_back(Error); }
        int reports = 0;
        std::vector<DWORD> ends;
    } sink;
    QualifyRig rig;
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.port->Attach(&sink));
    std::vector<BYTE> report(65, 0);
    DWORD error = 0;
    ASSERT_TRUE(rig.port->Write(report.data(), report.size(), error));
    EXPECT_TRUE(sink.ends.empty());
    ASSERT_TRUE(PumpUntil([&] { return !sink.ends.empty() && sink.reports == 1; }));
    EXPECT_EQ(sink.ends, std::vector<DWORD>{ERROR_SUCCESS});

    report[1] = 1;
    ASSERT_TRUE(rig.port->Write(report.data(), report.size(), error));
    rig.port->CancelWrite();
    report[1] = 2;
    ASSERT_TRUE(rig.port->Write(report.data(), report.size(), error));
    rig.port->Detach();
    ASSERT_TRUE(PumpUntil([&] { return rig.bus.OutputReports(rig.id).size() == 3; }));
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(sink.ends.size(), 1u);
    EXPECT_EQ(rig.bus.OutputReports(rig.id).back()[1], 2);
}
