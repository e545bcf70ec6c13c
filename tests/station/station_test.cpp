// The production station on the simulated bus: units plugged into chosen
// ports one after another and side by side, unplugged mid-run, with
// duplicate or missing serial numbers, a report folder that cannot be
// written, the station stopped during runs, and devices that are not the
// interface. Every unit's run is qualified, reported and recorded with no
// call other than the plug.
#include "platform/messages.h"
#include "platform/setupapitypes.h"
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"
#include "records/RecordsDatabase.h"
#include "records/RecordsHistory.h"
#include "records/RecordsStore.h"
#include "station/Station.h"
#include "station/StationReports.h"
#include "tests/station/station_watch.h"
#include "tests/support/pump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;
using kestrine::test::PumpUntil;
using kestrine::test::TStationWatch;
using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceModel;
using kplat::sim::SimInterfaceFaults;

namespace {

// The deadline for a whole run to end. It is passed to every wait that must outlast a run; the
// waits without it use PumpUntil's own deadline.
constexpr auto kRunDeadline = kestrine::test::kStationRunDeadline;

// A plugged unit as a test sees it. The bus id is used to unplug it and to read what it was sent.
// The fault switches are shared with its simulated model, so a test can set a stuck channel after
// the plug.
struct Unit {
    SimDeviceId id = 0;
    std::shared_ptr<SimInterfaceFaults> faults;
};

// Each test holds the simulated bus for its whole life and writes reports into a temporary folder.
// TStationWatch supplies the station and the lists of what the station reported, which the tests
// read.
class StationTest : public ::testing::Test, protected TStationWatch {
protected:
    // The bus is taken in the constructor, before any station is started, so every device a test
    // plugs lands on it.
    StationTest() : bus(kplat::sim::UseSimulatedBus()) {}

    // The station is reset first, then pending messages are processed, and only then is the bus
    // released. The bus therefore still exists while the station lets go of its devices.
    ~StationTest() override {
        station.reset();
        kplat::ProcessMessages();
        kplat::sim::ReleaseSimulatedBus();
    }

    // Reports go to the temporary folder and the records to "base" inside it, under station name
    // "Poste 3". The recorded runs are later checked for that station name.
    TStationSettings Settings() const {
        TStationSettings settings = kestrine::test::StationTestSettings(
            reports.path(), reports.filePath(QStringLiteral("base")), QStringLiteral("Poste 3"));
        settings.Simulated = true;
        return settings;
    }

    // A null serial resets the model's serial number, so the unit has none at all and the station
    // must ask for one. The port becomes the location-paths property, which comes back as the
    // outcome's Port. Each byte of the port is widened to one character, so ports are plain ASCII.
    Unit Plug(const char* port, const char16_t* serial, std::chrono::milliseconds ackDelay = 0ms) {
        Unit unit;
        unit.faults = std::make_shared<SimInterfaceFaults>();
        SimDeviceModel model = kplat::sim::Kestrine256Interface(unit.faults, ackDelay);
        if (serial != nullptr)
            model.SerialNumber = WideString(serial);
        else
            model.SerialNumber.reset();
        // One path per unit. A test picks the socket it wants by picking this string.
        model.Properties[SPDRP_LOCATION_PATHS] =
            kplat::MultiTextProperty({WideString(port, port + std::strlen(port))});
        unit.id = bus.Plug(std::move(model));
        return unit;
    }

    kplat::sim::SimBus& bus;
    QTemporaryDir reports;
};

// One port, three units in turn. Each unplug frees the socket for the next unit, so every run
// finishes on socket 0 and the station never holds more than one socket.
TEST_F(StationTest, UnitsOneAfterAnotherInOneSocketAreEachReportedAndRecorded) {
    StartStation(Settings());
    const Unit first = Plug("1-1.4", u"KQ-0001");
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(finished[0].first, 0);
    EXPECT_EQ(Outcome(0).Verdict, TQualifyVerdict::Pass);
    EXPECT_EQ(Outcome(0).Port, QStringLiteral("1-1.4"));
    EXPECT_EQ(Outcome(0).Serial, QStringLiteral("KQ-0001"));
    EXPECT_TRUE(Outcome(0).Errors.isEmpty()) << Outcome(0).Errors.join('\n').toStdString();
    // One CSV and one JSON per run, such as "SIM-KQ-0001_20260304-090507_CONFORME.csv", both
    // directly in the report folder.
    ASSERT_EQ(Outcome(0).Reports.size(), 2);
    const QRegularExpression name(
        QStringLiteral("^SIM-KQ-0001_\\d{8}-\\d{6}_CONFORME\\.(csv|json)$"));
    for (const QString& path : Outcome(0).Reports) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).dir(), QDir(reports.path()));
        EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    }
    // The unplug comes before the next plug. Otherwise the second unit would arrive while the
    // first still held the port.
    ASSERT_TRUE(bus.Unplug(first.id));

    // The next unit in the same port: the same socket, its own run.
    const Unit second = Plug("1-1.4", u"KQ-0002");
    // The stuck channel is set through the shared switches only after the plug. The run must still
    // see it, and only channel 5 fails.
    second.faults->SetStuck(5, false);
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(station->SocketCount(), 1);
    EXPECT_EQ(finished[1].first, 0);
    EXPECT_EQ(Outcome(1).Verdict, TQualifyVerdict::Fail);
    EXPECT_EQ(Outcome(1).FailedChannels, std::vector<int>{5});
    EXPECT_NE(Outcome(1).RunId, Outcome(0).RunId);
    ASSERT_TRUE(bus.Unplug(second.id));

    // One record per run for each serial. The operator name comes from the test settings.
    const auto runs = Recorded(QStringLiteral("KQ-0001"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Verdict, TRecordVerdict::Pass);
    EXPECT_EQ(runs[0].Socket, QStringLiteral("1-1.4"));
    EXPECT_EQ(runs[0].Operator, QStringLiteral("Camille"));
    EXPECT_EQ(runs[0].Station, QStringLiteral("Poste 3"));
    ASSERT_EQ(Recorded(QStringLiteral("KQ-0002")).size(), 1u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-0002"))[0].Verdict, TRecordVerdict::Fail);

    // The first unit comes round again: flagged, and still tested.
    EXPECT_TRUE(notices.empty());
    // KQ-0001 is plugged a third time. Socket 0 gets a notice of the form "déjà testée : CONFORME
    // à HH:MM", the unit is run anyway, and that makes two records for it.
    Plug("1-1.4", u"KQ-0001");
    ASSERT_TRUE(WaitFinished(3));
    ASSERT_TRUE(notices.count(0));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^déjà testée : CONFORME à \\d\\d:\\d\\d$"))
                    .match(notices[0])
                    .hasMatch())
        << notices[0].toStdString();
    EXPECT_EQ(Recorded(QStringLiteral("KQ-0001")).size(), 2u);
}

// Four ports, four sockets. The 150 ms acknowledgement delay keeps the slow unit's run going while
// the three others end.
TEST_F(StationTest, UnitsSideBySideRunAtOnceAndASlowOneHoldsNoneBack) {
    StartStation(Settings());
    // 20 steps of 150 ms at least: far longer than the other units' runs.
    const Unit slow = Plug("1-1", u"KQ-SLOW", 150ms);
    const Unit sound = Plug("1-2", u"KQ-SOUND");
    const Unit faulty = Plug("1-3", u"KQ-FAULTY");
    faulty.faults->SetStuck(200, true);
    const Unit other = Plug("1-4", u"KQ-OTHER");
    // Only three finishes are awaited here. The loop below then proves that the slow one is not
    // among them.
    ASSERT_TRUE(PumpUntil([&] { return finished.size() >= 3; }, kRunDeadline));
    EXPECT_EQ(station->SocketCount(), 4);
    // The fast three ended while the slow one was still playing.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(Outcome(i).Serial, QStringLiteral("KQ-SLOW"));
    ASSERT_TRUE(WaitFinished(4));
    EXPECT_EQ(Outcome(3).Serial, QStringLiteral("KQ-SLOW"));

    // The finished entries are socket–outcome pairs. Each socket's port must be its unit's port,
    // and four distinct sockets show that no two units shared one.
    std::map<QString, TStationOutcome> bySerial;
    std::set<int> sockets;
    for (const auto& [socket, outcome] : finished) {
        bySerial[outcome.Serial] = outcome;
        sockets.insert(socket);
        EXPECT_EQ(station->Socket(socket)->Port(), outcome.Port);
    }
    EXPECT_EQ(sockets.size(), 4u);
    EXPECT_EQ(bySerial["KQ-SLOW"].Verdict, TQualifyVerdict::Pass);
    EXPECT_EQ(bySerial["KQ-SOUND"].Verdict, TQualifyVerdict::Pass);
    EXPECT_EQ(bySerial["KQ-OTHER"].Verdict, TQualifyVerdict::Pass);
    EXPECT_EQ(bySerial["KQ-FAULTY"].Verdict, TQualifyVerdict::Fail);
    EXPECT_EQ(bySerial["KQ-FAULTY"].FailedChannels, std::vector<int>{200});
    // Each unit got its own commands only: the faulty one's fault shows on
    // no other, and every run ended with all channels off on its own unit.
    for (const Unit* unit : {&slow, &sound, &faulty, &other}) {
        const auto written = bus.OutputReports(unit->id);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), std::vector<BYTE>(kQualifyReportLength, 0));
    }
}

// The 50 ms delay lets the run reach step 2 before the unplug. The run then ends Incomplete with a
// cause naming the unplug, and it is still recorded.
TEST_F(StationTest, AnUnplugMidRunEndsItIncompleteAndRecorded) {
    StartStation(Settings());
    const Unit unit = Plug("2-1", u"KQ-GONE", 50ms);
    ASSERT_TRUE(PumpUntil([&] { return progress[0] >= 2; }, kRunDeadline));
    ASSERT_TRUE(bus.Unplug(unit.id));
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(Outcome(0).Verdict, TQualifyVerdict::Incomplete);
    EXPECT_TRUE(Outcome(0).Cause.contains(QStringLiteral("débranchée")))
        << Outcome(0).Cause.toStdString();
    EXPECT_TRUE(Outcome(0).Recorded);
    const auto runs = Recorded(QStringLiteral("KQ-GONE"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Verdict, TRecordVerdict::Incomplete);
    // The device was given back: nothing of it stays open.
    EXPECT_TRUE(PumpUntil([&] { return bus.OpenHandleCount(unit.id) == 0; }));

    // The socket takes the next unit.
    Plug("2-1", u"KQ-NEXT");
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(finished[1].first, 0);
    EXPECT_EQ(Outcome(1).Verdict, TQualifyVerdict::Pass);
}

// The wait for started keeps KQ-DUP on socket 0 before the second KQ-DUP arrives. Only the later
// unit is asked, along with the one that has no serial, so asked has sockets 1 and 2 but not 0.
TEST_F(StationTest, ASerialSeenOnAnotherSocketOrMissingIsAskedOfTheOperator) {
    StartStation(Settings());
    Plug("1-1", u"KQ-DUP", 20ms);
    ASSERT_TRUE(PumpUntil([&] { return started.size() == 1; }));
    Plug("1-2", u"KQ-DUP", 20ms);
    Plug("1-3", nullptr, 20ms);
    ASSERT_TRUE(PumpUntil([&] { return asked.size() == 2; }, kRunDeadline));
    EXPECT_FALSE(asked.count(0));
    ASSERT_TRUE(asked.count(1));
    ASSERT_TRUE(asked.count(2));
    EXPECT_TRUE(asked[1].contains(QStringLiteral("KQ-DUP")));

    // The runs go on while the question waits; their end waits for the answer.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return finished.size() == 1 && !station->Socket(1)->Running() &&
                   !station->Socket(2)->Running();
        },
        kRunDeadline));
    EXPECT_EQ(Outcome(0).Serial, QStringLiteral("KQ-DUP"));

    // What cannot be a serial number is refused; so is the one already there.
    for (const QString& typed : {QString(), QStringLiteral("   "), QStringLiteral("KQ\n-7"),
                                 QStringLiteral("KQ-DUP"), QStringLiteral("KQ\x01")})
        EXPECT_FALSE(station->ProvideSerial(2, typed)) << typed.toStdString();
    EXPECT_FALSE(station->ProvideSerial(0, QStringLiteral("KQ-X"))); // nothing asked there
    // A scanner's typing, with the end of its line.
    EXPECT_TRUE(station->ProvideSerial(1, QStringLiteral("KQ-DUP-B\r")));
    EXPECT_TRUE(station->ProvideSerial(2, QStringLiteral(" KQ-NONE ")));
    ASSERT_TRUE(WaitFinished(3));
    std::set<QString> serials;
    for (const auto& [socket, outcome] : finished) {
        serials.insert(outcome.Serial);
        EXPECT_EQ(outcome.Verdict, TQualifyVerdict::Pass);
    }
    EXPECT_EQ(serials, (std::set<QString>{QStringLiteral("KQ-DUP"), QStringLiteral("KQ-DUP-B"),
                                          QStringLiteral("KQ-NONE")}));
    EXPECT_EQ(Recorded(QStringLiteral("KQ-DUP")).size(), 1u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-DUP-B")).size(), 1u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-NONE")).size(), 1u);
}

// The report folder's parent is a plain file, so neither report can be written. The verdict stays
// Pass with no report paths and two errors, the first about the CSV, and the run is still
// recorded.
TEST_F(StationTest, AReportFolderThatCannotBeWrittenKeepsTheVerdictAndTheRecord) {
    TStationSettings settings = Settings();
    QFile blocker(reports.filePath(QStringLiteral("fichier")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder under a plain file: no one, not even root, can write there.
    settings.ReportFolder = reports.filePath(QStringLiteral("fichier/rapports"));
    StartStation(settings);
    Plug("3-1", u"KQ-NOFOLDER");
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(Outcome(0).Verdict, TQualifyVerdict::Pass);
    EXPECT_TRUE(Outcome(0).Reports.isEmpty());
    ASSERT_EQ(Outcome(0).Errors.size(), 2);
    EXPECT_TRUE(Outcome(0).Errors[0].startsWith(QStringLiteral("rapport CSV non enregistré : ")))
        << Outcome(0).Errors[0].toStdString();
    EXPECT_TRUE(Outcome(0).Recorded);
    ASSERT_EQ(Recorded(QStringLiteral("KQ-NOFOLDER")).size(), 1u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-NOFOLDER"))[0].Verdict, TRecordVerdict::Pass);
}

// Socket 1's unit has no serial and is still waiting for one when the station stops.
TEST_F(StationTest, StoppingTheStationEndsEveryRunIncompleteAndRecordsIt) {
    StartStation(Settings());
    const Unit a = Plug("4-1", u"KQ-STOP-A", 100ms);
    const Unit b = Plug("4-2", nullptr, 100ms); // still waiting for its serial number
    ASSERT_TRUE(PumpUntil([&] { return progress[0] >= 1 && progress[1] >= 1; }, kRunDeadline));
    // Stop ends both runs before it returns: finished already holds two outcomes with no pumping.
    // Both are Incomplete and recorded.
    station->Stop();
    ASSERT_EQ(finished.size(), 2u);
    for (const auto& [socket, outcome] : finished) {
        EXPECT_EQ(outcome.Verdict, TQualifyVerdict::Incomplete);
        EXPECT_TRUE(outcome.Recorded);
    }
    ASSERT_EQ(Recorded(QStringLiteral("KQ-STOP-A")).size(), 1u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-STOP-A"))[0].Verdict, TRecordVerdict::Incomplete);
    EXPECT_TRUE(PumpUntil(
        [&] { return bus.OpenHandleCount(a.id) == 0 && bus.OpenHandleCount(b.id) == 0; }));
    // Stopped, it takes no further unit.
    Plug("4-3", u"KQ-AFTER");
    kplat::ProcessMessages();
    EXPECT_EQ(started.size(), 2u);
}

// Both decoys pass for the interface on one check only. The first has the IDs but another product
// name, the second the product but vendor 0x4321. Neither gets a socket or any output report.
TEST_F(StationTest, OnlyTheInterfaceIsTaken) {
    StartStation(Settings());
    SimDeviceModel lookalike = kplat::sim::Kestrine256Interface();
    lookalike.Product = u"Carte 256 voies"; // the IDs without the product
    lookalike.Properties[SPDRP_LOCATION_PATHS] = kplat::MultiTextProperty({u"5-1"});
    const SimDeviceId lookalikeId = bus.Plug(lookalike);
    SimDeviceModel other = kplat::sim::Kestrine256Interface();
    other.VendorID = 0x4321; // the product without the IDs
    other.Properties[SPDRP_LOCATION_PATHS] = kplat::MultiTextProperty({u"5-2"});
    const SimDeviceId otherId = bus.Plug(other);
    Plug("5-3", u"KQ-REAL");
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(station->SocketCount(), 1);
    EXPECT_EQ(Outcome(0).Port, QStringLiteral("5-3"));
    EXPECT_TRUE(bus.OutputReports(lookalikeId).empty());
    EXPECT_TRUE(bus.OutputReports(otherId).empty());
}

// With two sockets allowed, the third unit raises a Problem naming its port and is sent nothing.
// The handler is connected before the plugs so the signal is not missed.
TEST_F(StationTest, SocketsBeyondTheLimitAreRefused) {
    TStationSettings settings = Settings();
    settings.Sockets = 2;
    StartStation(settings);
    QStringList problems;
    QObject::connect(station.get(), &TStation::Problem,
                     [&](const QString& text) { problems << text; });
    Plug("6-1", u"KQ-L1", 100ms);
    Plug("6-2", u"KQ-L2", 100ms);
    const Unit third = Plug("6-3", u"KQ-L3", 100ms);
    ASSERT_TRUE(PumpUntil([&] { return !problems.isEmpty(); }));
    EXPECT_TRUE(problems[0].contains(QStringLiteral("6-3")));
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(station->SocketCount(), 2);
    EXPECT_TRUE(bus.OutputReports(third.id).empty());
}

// --- The names of the report files ---

TEST(StationNames, SerialNumbersAreMadeSafeForFileNames) {
    // Path separators, reserved characters, control characters and a right-to-left override each
    // become '_'. ".." becomes "__", and results are cut to 64 characters.
    const struct {
        QString serial;
        QString safe;
    } cases[] = {
        {QStringLiteral("KQ256-000001"), QStringLiteral("KQ256-000001")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral("a\\b:c*d?e\"f<g>h|i"), QStringLiteral("a_b_c_d_e_f_g_h_i")},
        {QStringLiteral("ligne\nsuivante\t\x01"), QStringLiteral("ligne_suivante__")},
        {QStringLiteral(".."), QStringLiteral("__")},
        {QStringLiteral("é\u202Eabc"), QStringLiteral("é_abc")}, // a right-to-left override
        {QString(100, QLatin1Char('x')), QString(64, QLatin1Char('x'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSafeSerial(c.serial), c.safe) << c.serial.toStdString();
    // A character outside the BMP counts once and is never cut in half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 63 characters plus two surrogate pairs. The first pair counts as the 64th character, and the
    // second pair is dropped whole.
    const QString long_ = QString(63, QLatin1Char('y')) + emoji + emoji;
    EXPECT_EQ(FileSafeSerial(long_), QString(63, QLatin1Char('y')) + emoji);
}

// The date is written as yyyyMMdd-HHmmss. A '/' from the pattern itself is replaced ("lot7/" gives
// "lot7_"), and an empty serial becomes "sans-numero".
TEST(StationNames, ThePatternNamesSerialDateAndVerdict) {
    const QDateTime when(QDate(2026, 3, 4), QTime(9, 5, 7));
    EXPECT_EQ(ReportBaseName(QString::fromLatin1(kStationDefaultPattern), QStringLiteral("KQ/1"),
                             when, VerdictFileWord(TQualifyVerdict::Fail)),
              QStringLiteral("KQ_1_20260304-090507_NON-CONFORME"));
    EXPECT_EQ(ReportBaseName(QStringLiteral("lot7/{verdict}-{serie}"), QString(), when,
                             VerdictFileWord(TQualifyVerdict::Incomplete)),
              QStringLiteral("lot7_INCOMPLET-sans-numero"));
    // A serial that looks like a field is not expanded again.
    EXPECT_EQ(ReportBaseName(QStringLiteral("{serie}_{date}"), QStringLiteral("{date}"), when,
                             VerdictFileWord(TQualifyVerdict::Pass)),
              QStringLiteral("{date}_20260304-090507"));
}

// The defaults plus a report folder have no problem. Each change alone breaks them, made on a
// fresh copy so the changes never stack: zero sockets, one over the maximum, no folder, a pattern
// without {serie}, an operator name with a newline, and a plan with no name.
TEST(StationNames, SettingsThatCannotRunAreRefused) {
    TStationSettings settings;
    settings.ReportFolder = QStringLiteral("/tmp");
    EXPECT_TRUE(settings.Problem().isEmpty()) << settings.Problem().toStdString();
    const std::function<void(TStationSettings&)> breaks[] = {
        [](TStationSettings& s) { s.Sockets = 0; },
        [](TStationSettings& s) { s.Sockets = kStationMaxSockets + 1; },
        [](TStationSettings& s) { s.ReportFolder.clear(); },
        [](TStationSettings& s) { s.FileNamePattern = QStringLiteral("{date}_{verdict}"); },
        [](TStationSettings& s) { s.Operator = QStringLiteral("Camille\nDupont"); },
        [](TStationSettings& s) { s.Plan.Name.clear(); },
    };
    for (const auto& breakIt : breaks) {
        TStationSettings broken = settings;
        breakIt(broken);
        EXPECT_FALSE(broken.Problem().isEmpty());
    }
}

} // namespace
