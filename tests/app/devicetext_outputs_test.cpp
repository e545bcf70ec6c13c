// The interface under hostile product strings, in every window that shows
// it: the device list, the device properties and the journal show each on
// one line with nothing disguised; the journal's CSV keeps it as read,
// quoted, and never a formula for a spreadsheet.
#include "tests/app/app_bench.h"
#include "tests/inspect/hostile_texts.h"

#include "app/TJournalModel.h"
#include "app/frmDeviceProperties.h"
#include "app/frmJournal.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace kestrine::test;

namespace {

QString Qt16(const WideString& text) {
    return QStringView(text.data(), static_cast<qsizetype>(text.size())).toString();
}

WideString Wide(const QString& text) {
    return WideString(reinterpret_cast<const WCHAR*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
}

bool Safe(const QString& text) {
    return kestrine::test::TerminalSafe(text.toStdString());
}

qsizetype Starting(const QStringList& lines, const QString& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.startsWith(start); });
}

// The tab "Périphérique" of the properties of the held device.
QString PropertiesText(TfmMain& w) {
    QString text;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfmDeviceProperties*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        if (auto* view = qobject_cast<QPlainTextEdit*>(dialog->tabSections->widget(0)))
            text = view->toPlainText();
        dialog->btnClose->click();
    });
    w.ActToolsDeviceProperties->trigger();
    return text;
}

} // namespace

class TestDeviceTextOutputs : public QObject {
    Q_OBJECT

private slots:
    void init() { bench = std::make_unique<AppBench>(); }
    void cleanup() { bench.reset(); }

    void everyWindowShowsTheStringOnOneLine_data();
    void everyWindowShowsTheStringOnOneLine();

private:
    std::unique_ptr<AppBench> bench;
};

void TestDeviceTextOutputs::everyWindowShowsTheStringOnOneLine_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < HostileTexts().size(); ++i)
        QTest::newRow(HostileTexts()[i].name) << static_cast<int>(i);
}

void TestDeviceTextOutputs::everyWindowShowsTheStringOnOneLine() {
    QFETCH(int, row);
    const HostileText& t = HostileTexts()[static_cast<std::size_t>(row)];
    const QString shown = Qt16(t.shown);
    DeviceDesc desc = Interface();
    desc.product = Qt16(t.raw);
    bench->Plug(desc);
    TfmMain& w = bench->Start();
    QVERIFY(bench->WaitUntilReading()); // held: the string is the interface's

    // The device list: one line.
    DeviceDesc listed = desc;
    listed.product = shown;
    QCOMPARE(bench->Lines(), QStringList{LineOf(listed)});

    // The properties: the product on its own line, no line forged after it.
    const QString properties = PropertiesText(w);
    QVERIFY(Safe(properties));
    const QStringList lines = properties.split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("Produit : ") + shown), qPrintable(properties));
    QCOMPARE(Starting(lines, QStringLiteral("Numéro de série :")), 1);
    QCOMPARE(Starting(lines, QStringLiteral("Interface 256 voies :")), 1);
    QVERIFY(lines.contains(QStringLiteral("Interface 256 voies : oui")));

    // The journal shows it on one line; its CSV keeps it as read.
    w.ActToolsJournal->trigger();
    TfmJournal& journal = *w.JournalWindow();
    bench->Click(3);
    QVERIFY(bench->PumpUntil([&] { return journal.Ring().Size() == 2; }));
    journal.Refresh();
    const QModelIndex cell = journal.Model().index(0, TJournalModel::ColDevice);
    const QString device = journal.Model().data(cell, Qt::DisplayRole).toString();
    QCOMPARE(device, shown + QStringLiteral(" (1234:0001)"));
    // Its tooltip too: the same text, never markup of its own.
    QTextDocument tip;
    tip.setHtml(journal.Model().data(cell, Qt::ToolTipRole).toString());
    QCOMPARE(tip.toPlainText(), device);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.csv"));
    QVERIFY(journal.ExportCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto records = kestrine::test::ReadCsv(Wide(QString::fromUtf8(file.readAll())), u',');
    QCOMPARE(records.size(), std::size_t{3});
    for (const auto& record : records)
        QCOMPARE(record.size(), std::size_t{4});
    for (std::size_t line : {1, 2})
        QCOMPARE(Qt16(records[line][2]), Qt16(t.Sheet()) + QStringLiteral(" (1234:0001)"));
}

QTEST_MAIN(TestDeviceTextOutputs)
#include "devicetext_outputs_test.moc"
