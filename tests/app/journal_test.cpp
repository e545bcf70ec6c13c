// "Journal des échanges": the lines of the reports a click writes and the
// interface acknowledges, and those of the automatic test, with their clock
// time and their whole bytes; the direction filters, Pause that holds,
// Effacer and the CSV export in both forms; its keys; a ring that drops and
// counts its oldest lines; and no listener on the window while it is closed.
#include "tests/app/app_bench.h"

#include "app/TJournalModel.h"
#include "app/TJournalRing.h"
#include "app/frmJournal.h"
#include "app/frmQualify.h"
#include "app/uMisc.h"
#include "controls/oxLed.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

using namespace kestrine::test;

namespace {

// The window the keys go to: the window manager activates it after it is
// shown, the main window being active until then.
bool ActiveSoon(QWidget* window) {
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 20000);
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    // The test run records itself and remembers its operator: in a test
    // folder, never the user's own settings and database.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup() { bench.reset(); }

    void clickAndAcknowledgementAreLogged();
    void filtersPauseClearAndExport();
    void closedJournalListensToNothing();
    void testReportsAreLoggedToo();
    void ringDropsAndCountsTheOldest();
    void exportKeepsDeviceTextsAsText();
    void wholeLineOnHover();
    void keys();

private:
    TfmJournal& Open() {
        bench->window->ActToolsJournal->trigger();
        return *bench->window->JournalWindow();
    }
    std::unique_ptr<AppBench> bench;
};

void TestJournal::init() {
    bench = std::make_unique<AppBench>();
    bench->Plug(Interface());
    bench->Start();
    QVERIFY(bench->WaitUntilReading());
}

void TestJournal::clickAndAcknowledgementAreLogged() {
    TfmJournal& journal = Open();
    QVERIFY(journal.isVisible());
    QCOMPARE(journal.windowTitle(), QStringLiteral("Journal des échanges"));
    QVERIFY(journal.Listening());
    const QDateTime before = QDateTime::currentDateTime();
    bench->Click(3); // data byte 0, bit 3
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 2; }));
    const QDateTime after = QDateTime::currentDateTime();
    journal.Refresh();
    TJournalModel& model = journal.Model();
    auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role).toString();
    };
    QCOMPARE(model.rowCount(), 2);
    const QString hex = QStringLiteral("00 08") + QStringLiteral(" 00").repeated(63);
    QCOMPARE(cell(0, TJournalModel::ColDirection), QStringLiteral("Émis"));
    QCOMPARE(cell(0, TJournalModel::ColDevice), QStringLiteral("Quivane 256 canaux (1234:0001)"));
    QCOMPARE(cell(0, TJournalModel::ColBytes), hex);
    QCOMPARE(cell(1, TJournalModel::ColDirection), QStringLiteral("Reçu"));
    QCOMPARE(cell(1, TJournalModel::ColBytes), hex);
    const double t0 = cell(0, TJournalModel::ColTime).toDouble();
    const double t1 = cell(1, TJournalModel::ColTime).toDouble();
    QVERIFY(t0 >= 0.0 && t1 >= t0);

    // The clock time of the click, to the millisecond.
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    for (int row : {0, 1}) {
        const QString text = cell(row, TJournalModel::ColClock);
        QVERIFY2(clock.match(text).hasMatch(), qPrintable(text));
        QDateTime at(before.date(), QTime::fromString(text, QStringLiteral("HH:mm:ss.zzz")));
        if (at < before.addSecs(-1))
            at = at.addDays(1); // the click came after midnight
        QVERIFY2(at >= before.addMSecs(-2) && at <= after.addMSecs(2), qPrintable(text));
    }
    QCOMPARE(model.headerData(TJournalModel::ColClock, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Heure"));
    QVERIFY(journal.lblCounts->text().startsWith(QStringLiteral("2 lignes")));
}

void TestJournal::filtersPauseClearAndExport() {
    TfmJournal& journal = Open();
    for (int n : {1, 2, 3})
        bench->Click(n);
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 6; }));
    journal.Refresh();
    journal.chkReceived->setChecked(false);
    QCOMPARE(journal.Model().rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(journal.Model().Line(row).Direction, TJournalDirection::Written);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.csv"));
    QVERIFY(journal.ExportCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4); // the rows shown
    QCOMPARE(lines[0], QStringLiteral("temps_ms,sens,peripherique,octets"));
    QVERIFY(lines[1].contains(QStringLiteral(",Émis,Quivane 256 canaux (1234:0001),00 02 00")));
    // The window says where the file went.
    QCOMPARE(journal.lblExport->text(),
             QStringLiteral("Journal exporté (3 lignes) : ") +
                 QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    QVERIFY(!journal.ExportCsv(dir.filePath(QStringLiteral("absent/journal.csv"))));
    QVERIFY(!journal.lblExport->text().startsWith(QStringLiteral("Journal exporté")));

    // Paused, the journal goes on listening and holds what comes.
    journal.chkReceived->setChecked(true);
    QTest::mouseClick(journal.btnPause, Qt::LeftButton);
    QVERIFY(journal.Paused());
    QVERIFY(journal.Listening());
    QVERIFY(journal.lblCounts->text().contains(QStringLiteral("en pause")));
    QCOMPARE(ShownCaption(journal.btnPause->text()),
             QStringLiteral("Reprendre (aucune ligne en attente)"));
    bench->Click(4);
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 8; }));
    journal.Refresh();
    QCOMPARE(journal.Model().rowCount(), 6);
    QCOMPARE(ShownCaption(journal.btnPause->text()),
             QStringLiteral("Reprendre (2 lignes en attente)"));
    QTest::mouseClick(journal.btnPause, Qt::LeftButton);
    QVERIFY(!journal.Paused());
    QCOMPARE(journal.Model().rowCount(), 8);                // shown at the resumption
    QCOMPARE(journal.Model().Line(6).Bytes[1], BYTE{0x1E}); // channels 1 to 4 on
    QCOMPARE(ShownCaption(journal.btnPause->text()), QStringLiteral("Pause"));

    QTest::mouseClick(journal.btnClear, Qt::LeftButton);
    QCOMPARE(journal.Ring().Size(), std::size_t{0});
    QCOMPARE(journal.Model().rowCount(), 0);
    bench->Click(5);
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 2; }));
}

// Échap and Ctrl+W close the journal; Ctrl+S asks where to export, and the
// form chosen in the dialog is the one written.
void TestJournal::keys() {
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence::fromString("Ctrl+W")}) {
        TfmJournal& journal = Open();
        QVERIFY(ActiveSoon(&journal));
        QTest::keyClick(journal.tvLines, key[0].key(), key[0].keyboardModifiers());
        QVERIFY2(!journal.isVisible(), qPrintable(key.toString()));
    }

    TfmJournal& journal = Open();
    QVERIFY(ActiveSoon(&journal));
    bench->Click(6);
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 2; }));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pour-tableur.csv"));
    bool answered = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, &answer, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        answer.stop();
        const QStringList filters = dialog->nameFilters();
        QCOMPARE(filters.size(), 2);
        dialog->selectNameFilter(filters[1]); // the spreadsheet's
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
        answered = true;
    });
    answer.start(10);
    QTest::keyClick(journal.tvLines, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(answered);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF")); // UTF-8's byte order mark
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("heure;temps_ms;sens;peripherique;octets"));
    const QStringList fields = lines[1].split(u';');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields[0], journal.Model().data(journal.Model().index(0, 0), Qt::DisplayRole));
    QVERIFY2(fields[1].contains(u',') && !fields[1].contains(u'.'), qPrintable(fields[1]));
    QCOMPARE(fields[2], QStringLiteral("Émis"));
    QVERIFY(journal.lblExport->text().endsWith(QDir::toNativeSeparators(path)));
}

void TestJournal::closedJournalListensToNothing() {
    QCOMPARE(bench->window->ReportListener(), nullptr); // never opened
    TfmJournal& journal = Open();
    QCOMPARE(bench->window->ReportListener(), &journal);
    journal.close();
    QCOMPARE(bench->window->ReportListener(), nullptr);
    bench->Click(7);
    QVERIFY(bench->PumpUntil([&] { return bench->Led(7)->LedOn(); })); // acknowledged
    QCOMPARE(journal.Ring().Size(), std::size_t{0});
    Open(); // the same journal again, listening
    QCOMPARE(bench->window->ReportListener(), &journal);
}

void TestJournal::testReportsAreLoggedToo() {
    TfmJournal& journal = Open();
    bench->window->ActToolsQualify->trigger();
    TfmQualify& dialog = *bench->window->QualifyWindow();
    dialog.edtOperator->setText(QStringLiteral("Opérateur d'essai"));
    dialog.chkFastScreen->setChecked(false);
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
        dialog.chkSequences[i]->setChecked(kQualifySequences[i] == TQualifySequence::Checkerboard);
    dialog.spnTimeout->setValue(10000); // every acknowledgement comes within it, whatever the load
    dialog.Start();
    QVERIFY(bench->PumpUntil([&] { return dialog.HasResult(); }));
    // Two steps, each written and acknowledged, then the operator's report.
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 6; }));
    const auto& ring = journal.Ring();
    const TJournalDirection expected[] = {TJournalDirection::Written, TJournalDirection::Received,
                                          TJournalDirection::Written, TJournalDirection::Received,
                                          TJournalDirection::Written, TJournalDirection::Received};
    for (std::size_t i = 0; i < 6; ++i)
        QCOMPARE(ring.At(i).Direction, expected[i]);
    QCOMPARE(ring.At(0).Bytes[1], BYTE{0x55}); // the checkerboard's first row
    QCOMPARE(ring.At(4).Bytes[1], BYTE{0x00}); // the operator's report: all off
}

void TestJournal::ringDropsAndCountsTheOldest() {
    TJournalRing ring(4);
    const BYTE data[64] = {};
    for (int i = 0; i < 10; ++i)
        ring.Add(TJournalDirection::Received, QStringLiteral("d"), static_cast<BYTE>(i), data, 64);
    QCOMPARE(ring.Size(), std::size_t{4});
    QCOMPARE(ring.Dropped(), std::uint64_t{6});
    QCOMPARE(ring.FirstNumber(), std::uint64_t{6});
    for (std::size_t i = 0; i < 4; ++i)
        QCOMPARE(int{ring.At(i).Bytes[0]}, static_cast<int>(6 + i));

    TJournalModel model(ring);
    QCOMPARE(model.rowCount(), 4);
    ring.Add(TJournalDirection::Written, QStringLiteral("d"), 10, data, 64);
    ring.Add(TJournalDirection::Written, QStringLiteral("d"), 11, data, 64);
    model.Sync();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(int{model.Line(0).Bytes[0]}, 8);
    QCOMPARE(int{model.Line(3).Bytes[0]}, 11);

    // A report longer than 65 bytes keeps its head and is marked.
    const BYTE longer[80] = {};
    ring.Add(TJournalDirection::Received, QStringLiteral("d"), 1, longer, 80);
    QVERIFY(TJournalRing::BytesText(ring.At(3)).endsWith(QStringLiteral(" ...")));
    QCOMPARE(int{ring.At(3).Length}, 65);
    ring.Clear();
    QCOMPARE(ring.Size(), std::size_t{0});
    QCOMPARE(ring.Dropped(), std::uint64_t{0});
}

// The whole line on hover: every one of the 65 bytes, in rows of sixteen
// after the report ID, and the device's full name, as text and not markup.
void TestJournal::wholeLineOnHover() {
    TJournalRing ring;
    BYTE data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = static_cast<BYTE>(0xC0 + i / 4);
    const QString name = QStringLiteral("<b>Quivane</b> 256 canaux, banc de qualification n° 7 "
                                        "de l'atelier de réparation & d'étalonnage (1234:0001)");
    ring.Add(TJournalDirection::Received, name, 0x00, data, 64);
    TJournalModel model(ring);
    auto tip = [&](int column) {
        QTextDocument document;
        document.setHtml(model.data(model.index(0, column), Qt::ToolTipRole).toString());
        return document.toPlainText();
    };
    QCOMPARE(tip(TJournalModel::ColDevice), name);
    const QStringList rows = tip(TJournalModel::ColBytes).split(u'\n');
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0], QStringLiteral("00"));
    for (int r = 1; r < 5; ++r) {
        QStringList expected;
        for (int i = 16 * (r - 1); i < 16 * r; ++i)
            expected << QStringLiteral("%1").arg(0xC0 + i / 4, 2, 16).toUpper();
        QCOMPARE(rows[r], expected.join(u' '));
    }
    QCOMPARE(model.data(model.index(0, TJournalModel::ColBytes), Qt::DisplayRole)
                 .toString()
                 .split(u' ')
                 .size(),
             65);
}

// A product string that a spreadsheet would read as a formula stays text.
void TestJournal::exportKeepsDeviceTextsAsText() {
    TJournalRing ring;
    const BYTE data[2] = {0x01, 0x02};
    ring.Add(TJournalDirection::Received, QStringLiteral("=HYPERLINK(\"x\",\"y\")"), 0, data, 2);
    TJournalModel model(ring);
    const QStringList lines = QString::fromUtf8(model.Csv()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines[1].endsWith(QStringLiteral(",Reçu,\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\",00 01 02")),
        qPrintable(lines[1]));
}

QTEST_MAIN(TestJournal)
#include "journal_test.moc"
