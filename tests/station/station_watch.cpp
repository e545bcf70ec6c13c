/*
 * Builds the settings the station tests start from and keeps, per socket, what a running station
 * signals, so that a test can pump the loop until enough units have finished or been removed and
 * then read back the recorded runs. StartStation must come first: the waits, Outcome and Recorded
 * all read state that only it fills or creates. The signal handlers append to finished, started
 * and removed, but overwrite asked, notices and progress, so those maps hold only the latest value
 * per socket. Recorded opens a records store of its own from the station's settings instead of
 * going through the station.
 */
#include "tests/station/station_watch.h"

#include "records/RecordsStore.h"
#include "tests/support/pump.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kestrine::test {

TStationSettings StationTestSettings(const QString& reportFolder, const QString& recordsFolder,
                                     const QString& stationName) {
    TStationSettings settings;
    settings.PlanPath = QStringLiteral("plan.json");
    settings.Plan = FastScreenPlan();
    // Ten seconds replaces the plan's own timeout, so a single exchange does not run out on a slow
    // or emulated machine.
    settings.Plan.Timeout = std::chrono::seconds(10);
    settings.ReportFolder = reportFolder;
    settings.Reports = {false, true, true};
    settings.Operator = QStringLiteral("Camille");
    settings.Station = stationName;
    settings.Records.Backend = TRecordsBackend::SQLite;
    settings.Records.FilePath =
        QDir(recordsFolder).filePath(QStringLiteral("qualifications.sqlite"));
    settings.RecordsSpool = QDir(recordsFolder).filePath(QStringLiteral("spool.sqlite"));
    // The folders are made before the settings are returned, so the station's reports and records
    // have somewhere to go once it starts.
    QDir().mkpath(reportFolder);
    QDir().mkpath(recordsFolder);
    return settings;
}

void TStationWatch::StartStation(TStationSettings settings) {
    station = std::make_unique<TStation>(std::move(settings));
    // Every connection is made before Start, so signals sent while the station starts are recorded
    // too.
    QObject::connect(station.get(), &TStation::UnitFinished,
                     [this](int socket, const TStationOutcome& outcome) {
                         finished.push_back({socket, outcome});
                     });
    QObject::connect(station.get(), &TStation::UnitStarted,
                     [this](int socket) { started.push_back(socket); });
    QObject::connect(station.get(), &TStation::UnitRemoved,
                     [this](int socket) { removed.push_back(socket); });
    QObject::connect(station.get(), &TStation::SerialNeeded,
                     [this](int socket, const QString& why) { asked[socket] = why; });
    QObject::connect(station.get(), &TStation::Notice,
                     [this](int socket, const QString& text) { notices[socket] = text; });
    QObject::connect(station.get(), &TStation::Progress,
                     [this](int socket, int done, int) { progress[socket] = done; });
    QString problem;
    // A fatal assertion in a void helper returns from StartStation only; the test is marked
    // failed, and the caller continues unless it checks for that.
    ASSERT_TRUE(station->Start(&problem)) << problem.toStdString();
}

bool TStationWatch::WaitFinished(std::size_t count) {
    // Counts are cumulative since StartStation, so the second unit is awaited with 2, not 1; false
    // means the deadline passed first.
    return PumpUntil([&] { return finished.size() >= count; }, kStationRunDeadline);
}

bool TStationWatch::WaitRemoved(std::size_t count) {
    return PumpUntil([&] { return removed.size() >= count; }, kStationRunDeadline);
}

std::vector<TRunSummary> TStationWatch::Recorded(const QString& serial) const {
    // A new store is opened on every call from the station's record settings and spool path.
    TRecordsStore store(station->Settings().Records, station->Settings().RecordsSpool);
    QString error;
    TRecordsDatabase* database = store.Database(&error);
    EXPECT_NE(database, nullptr) << error.toStdString();
    if (database == nullptr)
        return {};
    // A failed history lookup reads as no runs rather than failing the test; only a missing
    // database fails it.
    return TRecordsHistory(*database).RunsOfSerial(serial).value_or(std::vector<TRunSummary>{});
}

} // namespace kestrine::test
