// Every run of the test window recorded, over the simulated interface: in
// the database the setting names, then found again in the history with the
// same grid, summary and reports (made again, saying so); and, with a
// server nobody answers on, kept in the spool and counted in the status bar.
#include "tests/app/app_bench.h"

#include "app/TQualifyGrid.h"
#include "app/TRunRecorder.h"
#include "app/TRunsModel.h"
#include "app/frmHistory.h"
#include "app/frmQualify.h"
#include "app/frmRunView.h"
#include "platform/sim/simfaults.h"
#include "records/RecordsDatabase.h"
#include "records/RecordsStore.h"
#include "tests/records/records_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrine::test;

namespace {

constexpr int kAckWaitMs = 10000;

// A local TCP port free a moment ago: nothing listens on it.
int PortNobodyListensOn() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QStringList Lines(const QString& path) {
    return QString::fromUtf8(FileBytes(path)).split(u'\n');
}

void RemoveSqlite(const QString& path) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

} // namespace

class TestRecording : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void runIsRecordedAndFoundInTheHistory();
    void unreachableServerSpoolsTheRun();

private:
    void SetDatabase(const QString& url) {
        QSettings().setValue(QLatin1String(kRecordsDatabaseKey), url);
    }
    // A run of the test window to its end.
    bool Run();

    std::unique_ptr<AppBench> bench;
    std::shared_ptr<kplat::sim::SimInterfaceFaults> faults;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestRecording::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    RemoveSqlite(TRecordsStore::DefaultSpoolPath()); // no run waits from before
    bench = std::make_unique<AppBench>();
    faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    bench->bus->Plug(kplat::sim::Kestrine256Interface(faults));
    bench->Start();
    QVERIFY(bench->WaitUntilReading());
}

void TestRecording::cleanup() {
    bench.reset();
    faults.reset();
    QSettings().remove(QLatin1String(kRecordsDatabaseKey));
    RemoveSqlite(TRecordsStore::DefaultSpoolPath());
    dir.reset();
}

bool TestRecording::Run() {
    bench->window->ActToolsQualify->trigger();
    TfmQualify& dialog = *bench->window->QualifyWindow();
    dialog.spnTimeout->setValue(kAckWaitMs);
    dialog.edtOperator->setText(QStringLiteral("Opérateur d'essai")); // a run needs one
    dialog.Start();
    if (!dialog.Running())
        return false;
    return bench->PumpUntil([&] { return dialog.HasResult(); }, std::chrono::seconds(120));
}

void TestRecording::runIsRecordedAndFoundInTheHistory() {
    const QString file = dir->filePath(QStringLiteral("atelier.sqlite"));
    SetDatabase(QStringLiteral("sqlite://") + file);
    QVERIFY(faults->Apply("stuck0:17"));
    QVERIFY(Run());
    TfmQualify& dialog = *bench->window->QualifyWindow();
    const TQualifyResult result = dialog.Result(); // the next run takes its place
    QCOMPARE(result.FailedChannels(), std::vector<int>{17});
    const QString summary = dialog.lblSummary->text(); // nothing said of the recording
    const QString original = dir->filePath(QStringLiteral("original.csv"));
    QVERIFY(dialog.SaveCsv(original));

    // In the file the setting names, whole.
    {
        TRecordsDatabase db;
        QVERIFY2(db.Open(TRunRecorder::DatabaseLocation()), qPrintable(db.LastError()));
        QCOMPARE(db.Location().FilePath, file);
        QCOMPARE(db.RunIds(), std::optional(std::vector<QUuid>{result.RunId}));
        const std::optional<TRunRecord> record = db.Load(result.RunId);
        QVERIFY(record);
        QCOMPARE(record->Verdict, TRecordVerdict::Fail);
        QVERIFY(record->Channels[17].Failed);
        QCOMPARE(record->Channels[17].Diagnoses, QStringList{QStringLiteral("stuck-at-0")});
    }
    QVERIFY(!bench->window->lblRunsWaiting->isVisible());

    // The unit again, sound this time: the history shows both, newest first.
    faults->Clear();
    QVERIFY(Run());
    const QUuid second = dialog.Result().RunId;
    bench->window->ActToolsHistory->trigger();
    TfmHistory* history = bench->window->HistoryWindow();
    QVERIFY(history != nullptr && history->isVisible());
    QCOMPARE(history->Runs()->rowCount(), 2);
    QCOMPARE(history->Runs()->Run(0).RunId, second);
    QCOMPARE(history->Runs()->Run(1).RunId, result.RunId);

    // The failed run opens as the test window showed it.
    history->OpenRun(1);
    TfmRunView* view = history->RunWindow();
    QVERIFY(view != nullptr && view->isVisible());
    QCOMPARE(view->lblSummary->text(), summary);
    QVERIFY(view->lblSummary->text().contains(QStringLiteral("1 voie collée à 0 : 17")));
    QCOMPARE(view->grdChannels->CellColour(17), QColor(QStringLiteral("#D02828")));
    QCOMPARE(view->grdChannels->CellColour(16), QColor(QStringLiteral("#2E9E3E")));
    QVERIFY(view->grdChannels->CellToolTip(17).startsWith(
        QStringLiteral("Voie 17 (octet 2, bit 1) : collée à 0, ")));
    // Every run of the unit, oldest first.
    QCOMPARE(view->tblUnitRuns->rowCount(), 2);
    QCOMPARE(view->tblUnitRuns->item(0, 1)->text(), QStringLiteral("NON CONFORME"));
    QCOMPARE(view->tblUnitRuns->item(1, 1)->text(), QStringLiteral("CONFORME"));

    // Its CSV made again: the original's lines and one more that says so.
    const QString reissued = dir->filePath(QStringLiteral("reedite.csv"));
    QVERIFY2(view->Reissue(TReportFormat::Csv, reissued), qPrintable(view->lblStatus->text()));
    QStringList lines = Lines(reissued);
    const auto added = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("#reissued,"));
    });
    QVERIFY(added != lines.end());
    lines.erase(added);
    QCOMPARE(lines, Lines(original));
    const QString json = dir->filePath(QStringLiteral("reedite.json"));
    QVERIFY(view->Reissue(TReportFormat::Json, json));
    QVERIFY(QJsonDocument::fromJson(FileBytes(json)).object().contains(QStringLiteral("reissued")));
    const QString pdf = dir->filePath(QStringLiteral("reedite.pdf"));
    QVERIFY(view->Reissue(TReportFormat::Pdf, pdf));
    QVERIFY(FileBytes(pdf).startsWith("%PDF"));

    // The other run of the unit, chosen from its list.
    emit view->tblUnitRuns->cellActivated(1, 0);
    QCOMPARE(view->Result()->RunId, second);
    QCOMPARE(view->grdChannels->CellColour(17), QColor(QStringLiteral("#2E9E3E")));
}

void TestRecording::unreachableServerSpoolsTheRun() {
    const int port = PortNobodyListensOn();
    QVERIFY(port > 0);
    SetDatabase(
        QStringLiteral("postgresql://kestrine@127.0.0.1:%1/essais?connect_timeout=5").arg(port));
    QVERIFY(!bench->window->lblRunsWaiting->isVisible());
    QVERIFY(Run());
    TfmQualify& dialog = *bench->window->QualifyWindow();
    QVERIFY2(dialog.lblSummary->text().contains(QStringLiteral("Base injoignable")),
             qPrintable(dialog.lblSummary->text()));
    QVERIFY(bench->window->lblRunsWaiting->isVisible());
    QCOMPARE(bench->window->lblRunsWaiting->text(),
             QStringLiteral("1 essai(s) en attente d'envoi"));

    // The run itself is in the spool, whole.
    TRecordsDatabase spool;
    TRecordsLocation spoolLocation;
    spoolLocation.FilePath = TRecordsStore::DefaultSpoolPath();
    QVERIFY2(spool.Open(spoolLocation), qPrintable(spool.LastError()));
    QCOMPARE(spool.RunIds(), std::optional(std::vector<QUuid>{dialog.Result().RunId}));
    QCOMPARE(spool.Load(dialog.Result().RunId)->Channels.size(), std::size_t(kRecordChannels));

    QVERIFY(Run());
    QCOMPARE(bench->window->lblRunsWaiting->text(),
             QStringLiteral("2 essai(s) en attente d'envoi"));
}

QTEST_MAIN(TestRecording)
#include "recording_test.moc"
