// "Historique des qualifications" over SQLite files filled with records: the
// filters, the pages read as the table scrolls, the statistics and their
// charts counted on the worker thread, and the exports.
#include "app/TRunsModel.h"
#include "app/frmHistory.h"
#include "app/frmRunView.h"
#include "records/RecordsDatabase.h"
#include "tests/records/records_fixture.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <map>
#include <set>

using namespace kestrine::test;

namespace {

constexpr int kWaitMs = 60000; // only a hang takes that long

// A run of the small hand-made set: every channel passes but those given.
struct THandRun {
    const char* Serial;
    int Day; // of May 2026
    int Hour;
    TRecordVerdict Verdict;
    const char* Station;
    const char* Operator;
    const char* Plan;
    bool Simulated;
    // Each listed channel is failed with its diagnosis after every channel has been passed.
    std::vector<std::pair<int, const char*>> Failures; // channel, diagnosis
};

// Index i is run i; they are written oldest first but in no particular
// order of insertion to the database (see SmallSet).
const std::vector<THandRun> kHandRuns{
    {"KQ256-000001",
     4,
     9,
     TRecordVerdict::Fail,
     "Poste-1",
     "Anne",
     "Plan A",
     false,
     {{5, "stuck-at-0"}}},
    {"KQ256-000001", 4, 11, TRecordVerdict::Pass, "Poste-2", "Bruno", "Plan A", false, {}},
    {"KQ256-000002", 5, 8, TRecordVerdict::Pass, "Poste-1", "Anne", "Plan B", false, {}},
    {"KQ256-000003",
     5,
     10,
     TRecordVerdict::Fail,
     "Poste-2",
     "Chloé",
     "Plan A",
     false,
     {{5, "stuck-at-0"}, {9, "short"}}},
    {"KQ256-000003",
     6,
     9,
     TRecordVerdict::Fail,
     "Poste-1",
     "Anne",
     "Plan A",
     false,
     {{5, "stuck-at-1"}}},
    {"AB-0103", 6, 15, TRecordVerdict::Incomplete, "Poste-2", "Bruno", "Plan B", true, {}},
    {"KQ256-000004",
     7,
     9,
     TRecordVerdict::Pass,
     "Poste-1",
     "=HYPERLINK(\"x\")",
     "Plan B",
     true,
     {}},
};

// The offset keeps these ids away from those of generated runs, as long as the generated indexes
// stay below 100000.
QUuid HandRunId(int index) {
    return ProductionRunId(100000 + index);
}

// The run starts from the generated run of the same index, and its identity, time, verdict,
// station, operator, plan and channel results are replaced by the table's values.
TRunRecord RunOf(int index) {
    const THandRun& hand = kHandRuns[std::size_t(index)];
    TRunRecord run = ProductionRun(index);
    run.RunId = HandRunId(index);
    run.Device.SerialNumber = QString::fromUtf8(hand.Serial);
    // The fixed offset of 7200 seconds gives +02:00, which is why the table shows times with that
    // offset. Every run ends 30 seconds after it starts.
    run.StartedAt = QDateTime(QDate(2026, 5, hand.Day), QTime(hand.Hour, 0), QTimeZone(7200));
    run.EndedAt = run.StartedAt.addSecs(30);
    run.Verdict = hand.Verdict;
    run.Station = QString::fromUtf8(hand.Station);
    run.Operator = QString::fromUtf8(hand.Operator);
    run.PlanName = QString::fromUtf8(hand.Plan);
    run.Simulated = hand.Simulated;
    PassEveryChannel(run);
    for (const auto& [channel, diagnosis] : hand.Failures)
        FailChannel(run, channel, {QString::fromUtf8(diagnosis)}, 12);
    return run;
}

// Returns the run ids in the model's row order, for comparison with Ids.
QStringList Rows(const TRunsModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.Run(row).RunId.toString();
    return ids;
}

QStringList Ids(std::initializer_list<int> indexes) {
    QStringList ids;
    for (int i : indexes)
        ids << HandRunId(i).toString();
    return ids;
}

// findText matches exactly and with case by default, so "CONFORME" does not pick "NON CONFORME". A
// missing text fails the test.
void Choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}

// Takes the values of the first bar set of each bar series, in order, into one flat list.
QList<qreal> BarValues(QChart* chart) {
    QList<qreal> values;
    for (QAbstractSeries* series : chart->series())
        if (auto* bars = qobject_cast<QBarSeries*>(series))
            for (int i = 0; i < bars->barSets().first()->count(); ++i)
                values << bars->barSets().first()->at(i);
    return values;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void filtersNarrowTheRows();
    void choicesComeFromTheRecords();
    void pagesInOrderWithoutDuplicateOrGap();
    void statisticsOfAHandCountedSet();
    void exportsWriteTheirFiles();
    void unreadableDatabaseIsSaid();
    void everyControlHasItsOwnAccessKey();
    void shownAgainShowsNewRuns();

private:
    // A database with the runs given, in a fresh folder.
    void Fill(const std::vector<TRunRecord>& runs);
    TfmHistory& Open();
    bool WaitForStatistics(TfmHistory& window);

    std::unique_ptr<QTemporaryDir> dir;
    TRecordsLocation location;
    std::unique_ptr<TfmHistory> window;
};

// Each test gets its own folder and database path. Fill creates the file, except in
// unreadableDatabaseIsSaid, which writes it by hand.
void TestHistory::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    location.Backend = TRecordsBackend::SQLite;
    location.FilePath = dir->filePath(QStringLiteral("essais.sqlite"));
}

void TestHistory::cleanup() {
    // The window is dropped before the folder, so it is gone before its database file is deleted.
    window.reset();
    dir.reset();
}

// Every insert must report Inserted, so a run id written twice fails the test.
void TestHistory::Fill(const std::vector<TRunRecord>& runs) {
    TRecordsDatabase db;
    QVERIFY2(db.Open(location), qPrintable(db.LastError()));
    for (const TRunRecord& run : runs)
        QCOMPARE(db.Insert(run), TInsertOutcome::Inserted);
}

// Replaces any window from an earlier Open in the same test.
TfmHistory& TestHistory::Open() {
    window = std::make_unique<TfmHistory>(location, nullptr);
    window->show();
    return *window;
}

// The statistics are counted on a worker thread, so the test waits until the window has a result.
bool TestHistory::WaitForStatistics(TfmHistory& w) {
    return QTest::qWaitFor([&] { return w.Statistics().has_value(); }, kWaitMs);
}

void TestHistory::filtersNarrowTheRows() {
    // Written in a shuffled order: the table's order is the start times'.
    std::vector<TRunRecord> runs;
    // The runs are inserted out of time order. The unfiltered table still lists them newest first,
    // 6 down to 0.
    for (int i : {3, 0, 6, 1, 5, 2, 4})
        runs.push_back(RunOf(i));
    Fill(runs);
    TfmHistory& w = Open();

    // Each case sets one or more filters and states the rows expected. The loop then clears the
    // filters and must get all seven rows back before the next case.
    const struct {
        const char* name;
        std::function<void(TfmHistory&)> set;
        QStringList expected;
    } cases[] = {
        {"aucun filtre", [](TfmHistory&) {}, Ids({6, 5, 4, 3, 2, 1, 0})},
        {"série entière", [](TfmHistory& h) { h.edtSerial->setText("KQ256-000003"); }, Ids({4, 3})},
        {"série en partie, en minuscules",
         [](TfmHistory& h) { h.edtSerial->setText("q256-00000"); }, Ids({6, 4, 3, 2, 1, 0})},
        {"série absente", [](TfmHistory& h) { h.edtSerial->setText("ZZ"); }, {}},
        {"depuis le 6", [](TfmHistory& h) { h.dtFrom->setDate(QDate(2026, 5, 6)); },
         Ids({6, 5, 4})},
        {"jusqu'au 5 inclus", [](TfmHistory& h) { h.dtUntil->setDate(QDate(2026, 5, 5)); },
         Ids({3, 2, 1, 0})},
        {"du 5 au 6",
         [](TfmHistory& h) {
             h.dtFrom->setDate(QDate(2026, 5, 5));
             h.dtUntil->setDate(QDate(2026, 5, 6));
         },
         Ids({5, 4, 3, 2})},
        {"non conformes", [](TfmHistory& h) { Choose(h.cbVerdict, "NON CONFORME"); },
         Ids({4, 3, 0})},
        {"incomplets", [](TfmHistory& h) { Choose(h.cbVerdict, "INCOMPLET"); }, Ids({5})},
        {"poste", [](TfmHistory& h) { Choose(h.cbStation, "Poste-2"); }, Ids({5, 3, 1})},
        {"opérateur", [](TfmHistory& h) { Choose(h.cbOperator, "Anne"); }, Ids({4, 2, 0})},
        {"plan", [](TfmHistory& h) { Choose(h.cbPlan, "Plan B"); }, Ids({6, 5, 2})},
        {"simulés", [](TfmHistory& h) { h.cbKind->setCurrentIndex(2); }, Ids({6, 5})},
        {"réels", [](TfmHistory& h) { h.cbKind->setCurrentIndex(1); }, Ids({4, 3, 2, 1, 0})},
        {"poste et verdict",
         [](TfmHistory& h) {
             Choose(h.cbStation, "Poste-1");
             Choose(h.cbVerdict, "CONFORME");
         },
         Ids({6, 2})},
    };
    // Example: for "série en partie, en minuscules", "q256-00000" matches every KQ256 serial
    // without regard to case, so only run 5 (AB-0103) drops out. "jusqu'au 5 inclus" keeps run 3
    // at 10:00 on the 5th, so the end date includes the whole day.
    for (const auto& c : cases) {
        c.set(w);
        QVERIFY2(Rows(*w.Runs()) == c.expected,
                 qPrintable(QStringLiteral("%1 : %2").arg(c.name, Rows(*w.Runs()).join(' '))));
        QTest::mouseClick(w.btnClearFilter, Qt::LeftButton);
        QCOMPARE(w.Runs()->rowCount(), 7);
    }
    // What the table shows of a run.
    TRunsModel& m = *w.Runs();
    // Row 3 is run 3, which started on 5 May at 10:00 +02:00 and failed channels 5 and 9, hence
    // "2". Row 1 is run 5, which is simulated; a real run shows an empty cell.
    QCOMPARE(m.data(m.index(3, TRunsModel::ColStarted)).toString(),
             QStringLiteral("2026-05-05 10:00:00 +02:00"));
    QCOMPARE(m.data(m.index(3, TRunsModel::ColVerdict)).toString(), QStringLiteral("NON CONFORME"));
    QCOMPARE(m.data(m.index(3, TRunsModel::ColFailed)).toString(), QStringLiteral("2"));
    QCOMPARE(m.data(m.index(1, TRunsModel::ColSimulated)).toString(), QStringLiteral("simulé"));
    QCOMPARE(m.data(m.index(3, TRunsModel::ColSimulated)).toString(), QString());
}

void TestHistory::choicesComeFromTheRecords() {
    // Runs 0, 3 and 5 give the stations Poste-1, Poste-2, Poste-2 and the operators Anne, Chloé,
    // Bruno. Each box lists "(tous)" first and then the distinct values in sorted order.
    Fill({RunOf(0), RunOf(3), RunOf(5)});
    TfmHistory& w = Open();
    auto items = [](QComboBox* combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    };
    QCOMPARE(items(w.cbStation), (QStringList{"(tous)", "Poste-1", "Poste-2"}));
    QCOMPARE(items(w.cbOperator), (QStringList{"(tous)", "Anne", "Bruno", "Chloé"}));
    QCOMPARE(items(w.cbPlan), (QStringList{"(tous)", "Plan A", "Plan B"}));
}

void TestHistory::pagesInOrderWithoutDuplicateOrGap() {
    // Five full pages and 37 more runs, so the last page is a partial one.
    constexpr int kRuns = 5 * TRunsModel::kPageSize + 37;
    std::vector<TRunRecord> runs;
    std::set<QString> written;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(ProductionRun(i));
        written.insert(runs.back().RunId.toString());
    }
    Fill(runs);
    TfmHistory& w = Open();
    TRunsModel& m = *w.Runs();
    // Only the first page is loaded when the window opens, and more is left to fetch.
    QCOMPARE(m.rowCount(), TRunsModel::kPageSize); // one page to start with
    QVERIFY(m.canFetchMore({}));

    // The view asks for more as it reaches the end of what it has.
    w.tvRuns->scrollToBottom();
    QVERIFY(QTest::qWaitFor([&] { return m.rowCount() > TRunsModel::kPageSize; }, kWaitMs));
    while (m.canFetchMore({}))
        m.fetchMore({});
    QCOMPARE(m.rowCount(), kRuns);
    std::set<QString> seen;
    for (int row = 0; row < m.rowCount(); ++row) {
        // A false second member from insert means the id was already seen on an earlier row.
        QVERIFY2(seen.insert(m.Run(row).RunId.toString()).second, "run shown twice");
        if (row > 0)
            QVERIFY2(m.Run(row - 1).StartedAt >= m.Run(row).StartedAt,
                     qPrintable(QStringLiteral("row %1 out of order").arg(row)));
    }
    // Equal sets, together with the row count, show that no written run is missing.
    QVERIFY(seen == written);

    // Under a filter, the pages hold exactly the runs the filter keeps.
    Choose(w.cbStation, "Poste-2");
    while (m.canFetchMore({}))
        m.fetchMore({});
    const auto onStation2 = std::count_if(runs.begin(), runs.end(), [](const TRunRecord& r) {
        return r.Station == QStringLiteral("Poste-2");
    });
    QCOMPARE(m.rowCount(), int(onStation2));
    for (int row = 0; row < m.rowCount(); ++row)
        QCOMPARE(m.Run(row).Station, QStringLiteral("Poste-2"));
}

void TestHistory::statisticsOfAHandCountedSet() {
    std::vector<TRunRecord> runs;
    for (int i = 0; i < int(kHandRuns.size()); ++i)
        runs.push_back(RunOf(i));
    Fill(runs);
    TfmHistory& w = Open();
    QVERIFY(WaitForStatistics(w));
    // Units 000001 (fail then pass), 000002 (pass), 000003 (fail, fail),
    // AB-0103 (incomplete), 000004 (pass): first pass 2 of 5, final 3 of 5.
    QCOMPARE(w.lblRuns->text(),
             QStringLiteral("7 essais : 3 conformes, 3 non conformes, 1 incomplets."));
    QCOMPARE(w.lblFirstPassYield->text(),
             QStringLiteral("Rendement au premier passage : 40,0 % (2 unités sur 5)"));
    QCOMPARE(w.lblFinalYield->text(), QStringLiteral("Rendement final : 60,0 % (3 unités sur 5)"));
    // Channel 5 failed in three runs, channel 9 in one.
    w.cbChart->setCurrentIndex(int(THistoryChart::ChannelPareto));
    QCOMPARE(BarValues(w.chvChart->chart()), (QList<qreal>{3, 1}));
    // Diagnoses: stuck-at-0 in runs 0 and 3, then short and stuck-at-1 once each, giving 2, 1, 1.
    w.cbChart->setCurrentIndex(int(THistoryChart::DiagnosisPareto));
    QCOMPARE(BarValues(w.chvChart->chart()), (QList<qreal>{2, 1, 1}));

    // Over the real units only: 000001, 000002, 000003.
    w.cbKind->setCurrentIndex(1);
    QVERIFY(WaitForStatistics(w));
    // Without simulated runs 5 and 6 the first pass yield is 1 of 3, only 000002, shown as 33,3 %.
    // The final yield is 2 of 3, 000001 and 000002, shown as 66,7 %.
    QCOMPARE(w.lblFirstPassYield->text(),
             QStringLiteral("Rendement au premier passage : 33,3 % (1 unité sur 3)"));
    QCOMPARE(w.lblFinalYield->text(), QStringLiteral("Rendement final : 66,7 % (2 unités sur 3)"));
}

void TestHistory::exportsWriteTheirFiles() {
    std::vector<TRunRecord> runs;
    for (int i = 0; i < int(kHandRuns.size()); ++i)
        runs.push_back(RunOf(i));
    Fill(runs);
    TfmHistory& w = Open();
    QVERIFY(WaitForStatistics(w));

    const QString csv = dir->filePath(QStringLiteral("essais.csv"));
    QVERIFY(w.ExportTableCsv(csv));
    // The byte order mark is removed before the text is split into lines. Fields are separated by
    // ';'.
    const QString text = QString::fromUtf8(FileBytes(csv)).remove(QChar(0xFEFF));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 7);
    QVERIFY(lines[0].startsWith(QStringLiteral("Essai;Début;N° de série;Verdict")));
    // The first data line is the newest run, 6, whose id is written without braces.
    QVERIFY(lines[1].startsWith(HandRunId(6).toString(QUuid::WithoutBraces) + ';'));
    // An operator's name that reads as a formula stays text in a spreadsheet.
    QVERIFY2(!lines[1].contains(QStringLiteral(";=HYPERLINK")), qPrintable(lines[1]));
    // The operator's text is still present, so it is kept and not dropped. It is only kept from
    // starting a field with '='.
    QVERIFY(lines[1].contains(QStringLiteral("HYPERLINK")));

    const QString png = dir->filePath(QStringLiteral("pareto.png"));
    QVERIFY(w.ExportChartPng(png));
    const QImage image(png);
    // The PNG is the chart view's size in device pixels, its widget size times the pixel ratio.
    QCOMPARE(image.size(), w.chvChart->size() * w.chvChart->devicePixelRatio());

    // A folder that is not there: nothing written, and why.
    QVERIFY(!w.ExportTableCsv(dir->filePath(QStringLiteral("absent/essais.csv"))));
    QVERIFY(!w.lblStatus->text().isEmpty());
    QVERIFY(!w.ExportChartPng(dir->filePath(QStringLiteral("absent/pareto.png"))));
}

// A text file stands where the database should be. The window must disable its pages, say why in
// the status line and show no rows.
void TestHistory::unreadableDatabaseIsSaid() {
    QFile file(location.FilePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("ceci n'est pas une base SQLite, mais un fichier texte assez long pour le dire");
    file.close();
    TfmHistory& w = Open();
    QVERIFY(!w.splPages->isEnabled());
    QVERIFY2(w.lblStatus->text().startsWith(QStringLiteral("Base des essais inaccessible")),
             qPrintable(w.lblStatus->text()));
    QCOMPARE(w.Runs()->rowCount(), 0);
}

// Every control the user works with is reached by Alt and a letter of its
// own: its button's, its label's or its group's. Empty, or what is wrong.
static QString AccessKeyProblem(QWidget* window, const QList<QWidget*>& controls) {
    std::map<QKeySequence, QString> keys;
    std::set<QWidget*> reached;
    QString problem;
    auto note = [&](const QString& caption, QWidget* target) {
        // The key is Alt plus the letter after '&' in the caption. A caption without one gives no
        // key and is skipped.
        const QKeySequence key = QKeySequence::mnemonic(caption);
        if (key.isEmpty())
            return;
        if (!keys.emplace(key, caption).second)
            problem += QStringLiteral("%1 et %2 ; ").arg(caption, keys[key]);
        reached.insert(target);
    };
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() != nullptr)
            note(label->text(), label->buddy());
    for (QGroupBox* group : window->findChildren<QGroupBox*>())
        for (QWidget* child : group->findChildren<QWidget*>())
            if (child->focusPolicy() != Qt::NoFocus)
                note(group->title(), child);
    for (QPushButton* button : window->findChildren<QPushButton*>())
        note(button->text(), button);
    for (QWidget* control : controls)
        if (reached.count(control) == 0)
            problem += control->objectName() + QStringLiteral(" sans touche ; ");
    return problem;
}

void TestHistory::everyControlHasItsOwnAccessKey() {
    Fill({RunOf(0)});
    TfmHistory& w = Open();
    const QString history =
        AccessKeyProblem(&w, {w.edtSerial, w.dtFrom, w.dtUntil, w.cbVerdict, w.cbStation,
                              w.cbOperator, w.cbPlan, w.cbKind, w.btnClearFilter, w.tvRuns,
                              w.btnOpenRun, w.btnExportCsv, w.cbChart, w.btnExportPng, w.btnClose});
    QVERIFY2(history.isEmpty(), qPrintable(history));

    // The run view is opened from row 0 and then checked the same way with its own controls.
    w.OpenRun(0);
    TfmRunView* view = w.RunWindow();
    QVERIFY(view != nullptr);
    const QString run = AccessKeyProblem(
        view, QList<QWidget*>{view->tblUnitRuns, view->btnReissuePdf, view->btnReissueCsv,
                              view->btnReissueJson, view->btnClose});
    QVERIFY2(run.isEmpty(), qPrintable(run));
}

void TestHistory::shownAgainShowsNewRuns() {
    Fill({RunOf(0)});
    TfmHistory& w = Open();
    QCOMPARE(w.Runs()->rowCount(), 1);
    // Run 3 is added while the window is closed. Showing it again must read the database anew: run
    // 3 comes above run 0, and Poste-2 appears after "(tous)" among the station choices.
    w.close();
    Fill({RunOf(3)});
    w.show();
    QCOMPARE(Rows(*w.Runs()), Ids({3, 0}));
    QVERIFY(w.cbStation->findText(QStringLiteral("Poste-2")) > 0);
}

QTEST_MAIN(TestHistory)
#include "history_test.moc"
