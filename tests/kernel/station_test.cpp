// The production station's core on a real kernel, inside the test guest
// (scripts/vm-test): interface gadgets on dummy_hcd, enumerated by usbhid
// and seen through hidraw and udev, are qualified with no call but the plug,
// their reports written and their runs recorded in a SQLite file. A unit
// unplugged and plugged again into the same port comes back to the same
// socket; two gadgets, one on each of dummy_hcd's device controllers, run
// side by side in two sockets.
#include "platform/messages.h"
#include "platform/systemservices.h"
#include "records/RecordsDatabase.h"
#include "records/RecordsHistory.h"
#include "records/RecordsStore.h"
#include "station/Station.h"
#include "tests/kernel/rig.h"
#include "tests/station/station_watch.h"
#include "tests/support/pump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace kestrine::test {
namespace {

UsbGadget::Model UnitModel(const char* folder, const char* udc, const char* serial) {
    UsbGadget::Model model = InterfaceGadgetModel(1ms);
    model.name = folder;
    model.udc = udc;
    model.serial = serial;
    return model;
}

class KernelStationTest : public ::testing::Test, protected TStationWatch {
protected:
    KernelStationTest()
        : first(UnitModel("poste1", "dummy_udc.0", "KQ-K001")),
          second(UnitModel("poste2", "dummy_udc.1", "KQ-K002")) {}

    ~KernelStationTest() override {
        station.reset();
        kplat::ProcessMessages();
    }

    TStationSettings Settings() const {
        return StationTestSettings(folder.filePath(QStringLiteral("rapports")), folder.path(),
                                   QStringLiteral("Poste noyau"));
    }

    // A sound unit's outcome: passed, its reports in the folder under its
    // serial number, its run recorded.
    void ExpectPassedAndReported(const TStationOutcome& outcome, const QString& serial) const {
        SCOPED_TRACE(serial.toStdString());
        EXPECT_EQ(outcome.Verdict, TQualifyVerdict::Pass) << outcome.Cause.toStdString();
        EXPECT_EQ(outcome.Serial, serial);
        EXPECT_TRUE(outcome.Errors.isEmpty()) << outcome.Errors.join('\n').toStdString();
        EXPECT_TRUE(outcome.Recorded);
        ASSERT_EQ(outcome.Reports.size(), 2);
        const QRegularExpression name(
            QStringLiteral("^%1_\\d{8}-\\d{6}_CONFORME(-\\d+)?\\.(csv|json)$")
                .arg(QRegularExpression::escape(serial)));
        for (const QString& path : outcome.Reports) {
            const QFileInfo report(path);
            EXPECT_TRUE(report.isFile() && report.size() > 0) << path.toStdString();
            EXPECT_EQ(report.dir(), QDir(station->Settings().ReportFolder));
            EXPECT_TRUE(name.match(report.fileName()).hasMatch()) << path.toStdString();
        }
    }

    QTemporaryDir folder;
    UsbGadget first;
    UsbGadget second;
};

TEST_F(KernelStationTest, AUnitRepluggedIntoItsPortComesBackToItsSocketAndTwoRunSideBySide) {
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(first.Ready()) << first.Error();
    ASSERT_TRUE(second.Ready()) << second.Error();
    ASSERT_TRUE(first.Plug()) << first.Error();
    StartStation(Settings());

    // Already plugged when the station starts: taken at its first scan.
    ASSERT_TRUE(WaitFinished(1));
    ExpectPassedAndReported(Outcome(0), QStringLiteral("KQ-K001"));
    const QString port = Outcome(0).Port;
    // The USB port path of the gadget's device, not a hidraw number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$")).match(port).hasMatch())
        << port.toStdString();
    EXPECT_GT(first.ReceivedCount(), 0u); // the run went through usbhid to the gadget
    EXPECT_TRUE(asked.empty());

    first.Unplug();
    ASSERT_TRUE(WaitRemoved(1));
    EXPECT_EQ(removed[0], finished[0].first);
    ASSERT_TRUE(first.Plug()) << first.Error();
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(station->SocketCount(), 1);
    EXPECT_EQ(finished[1].first, finished[0].first);
    EXPECT_EQ(Outcome(1).Port, port);
    EXPECT_NE(Outcome(1).RunId, Outcome(0).RunId);
    ExpectPassedAndReported(Outcome(1), QStringLiteral("KQ-K001"));
    // Passed already today: flagged, and tested all the same.
    ASSERT_TRUE(notices.count(finished[1].first));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^déjà testée : CONFORME à \\d\\d:\\d\\d$"))
                    .match(notices[finished[1].first])
                    .hasMatch())
        << notices[finished[1].first].toStdString();

    const auto runs = Recorded(QStringLiteral("KQ-K001"));
    ASSERT_EQ(runs.size(), 2u);
    for (const TRunSummary& run : runs) {
        EXPECT_EQ(run.Verdict, TRecordVerdict::Pass);
        EXPECT_EQ(run.Socket, port);
        EXPECT_EQ(run.Operator, QStringLiteral("Camille"));
        EXPECT_EQ(run.Station, QStringLiteral("Poste noyau"));
    }

    // Two units at once, one on each of dummy_hcd's buses: two sockets.
    first.Unplug();
    ASSERT_TRUE(WaitRemoved(2));
    ASSERT_TRUE(first.Plug()) << first.Error();
    ASSERT_TRUE(second.Plug()) << second.Error();
    ASSERT_TRUE(WaitFinished(4));
    EXPECT_EQ(station->SocketCount(), 2);
    std::set<int> sockets;
    std::set<QString> ports;
    for (std::size_t i = 2; i < 4; ++i) {
        sockets.insert(finished[i].first);
        ports.insert(Outcome(i).Port);
        ExpectPassedAndReported(Outcome(i), Outcome(i).Serial);
    }
    EXPECT_EQ(sockets.size(), 2u);
    // The first unit back in its own port, the second in another.
    EXPECT_TRUE(ports.count(port)) << port.toStdString();
    EXPECT_EQ(ports.size(), 2u);
    std::set<QString> serials{Outcome(2).Serial, Outcome(3).Serial};
    EXPECT_EQ(serials, (std::set<QString>{QStringLiteral("KQ-K001"), QStringLiteral("KQ-K002")}));
    EXPECT_GT(second.ReceivedCount(), 0u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-K002")).size(), 1u);
    EXPECT_EQ(Recorded(QStringLiteral("KQ-K001")).size(), 3u);
}

} // namespace
} // namespace kestrine::test

int main(int argc, char** argv) {
    using namespace kestrine::test;
    if (!InsideTestGuest(argv[0]))
        return kSkipStatus;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kplat::InstallSystemServices(); // as the programs do before their controller
    const int result = RUN_ALL_TESTS();
    kplat::UninstallSystemServices();
    return result;
}
