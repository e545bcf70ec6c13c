// "Journal des échanges": the lines of the reports a click writes and the
// interface acknowledges, and those of the automatic test; the direction
// filters, Pause, Effacer and the CSV export; a ring that drops and counts
// its oldest lines; and no listener on the window while the journal is closed.
#include "tests/app/app_bench.h"

#include "app/TJournalModel.h"
#include "app/TJournalRing.h"
#include "app/frmJournal.h"
#include "app/frmQualify.h"
#include "controls/oxLed.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrine::test;

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { bench.reset(); }

    void clickAndAcknowledgementAreLogged();
    void filtersPauseClearAndExport();
    void closedJournalListensToNothing();
    void testReportsAreLoggedToo();
    void ringDropsAndCountsTheOldest();
    void exportKeepsDeviceTextsAsText();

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
    bench->Click(3); // data byte 0, bit 3
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 2; }));
    journal.Refresh();
    TJournalModel& model = journal.Model();
    QCOMPARE(model.rowCount(), 2);
    const QString hex = QStringLiteral("00 08") + QStringLiteral(" 00").repeated(63);
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("Émis"));
    QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole).toString(),
             QStringLiteral("Quivane 256 canaux (1234:0001)"));
    QCOMPARE(model.data(model.index(0, 3), Qt::DisplayRole).toString(), hex);
    QCOMPARE(model.data(model.index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("Reçu"));
    QCOMPARE(model.data(model.index(1, 3), Qt::DisplayRole).toString(), hex);
    const double t0 = model.data(model.index(0, 0), Qt::DisplayRole).toString().toDouble();
    const double t1 = model.data(model.index(1, 0), Qt::DisplayRole).toString().toDouble();
    QVERIFY(t0 >= 0.0 && t1 >= t0);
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

    journal.chkReceived->setChecked(true);
    QTest::mouseClick(journal.btnPause, Qt::LeftButton);
    QVERIFY(!journal.Listening());
    QVERIFY(journal.lblCounts->text().contains(QStringLiteral("en pause")));
    bench->Click(4);
    // Its acknowledgement has come (the LED shows it), and neither was logged.
    QVERIFY(bench->PumpUntil([&] { return bench->Led(4)->LedOn(); }));
    QCOMPARE(journal.Ring().Size(), std::size_t{6});
    QTest::mouseClick(journal.btnPause, Qt::LeftButton);
    QVERIFY(journal.Listening());

    QTest::mouseClick(journal.btnClear, Qt::LeftButton);
    QCOMPARE(journal.Ring().Size(), std::size_t{0});
    QCOMPARE(journal.Model().rowCount(), 0);
    bench->Click(5);
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 2; }));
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
