// "Test automatique des voies" over the simulated interface, offscreen: the
// dialog from the "Outils" menu, a run that passes and one that finds an
// injected fault, the reports saved from it, Arrêter and an unplug during a
// run, and the main window as the operator left it afterwards.
#include "tests/app/app_bench.h"

#include "app/TOperatorSettings.h"
#include "app/TQualifyGrid.h"
#include "app/frmQualify.h"
#include "app/uMisc.h"
#include "app/uRes.h"
#include "app/uSimulation.h"
#include "app/uUsb.h"
#include "hid/HidDevice.h"
#include "platform/sim/simfaults.h"
#include "qualify/QualifyWriters.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace kestrine::test;

using Bytes = std::vector<BYTE>;
using std::chrono::milliseconds;

// The dialog's wait for an acknowledgement in a run that must see every one
// that comes: no load stretches a round trip that far.
constexpr int kAckWaitMs = 10000;

namespace {

// The contrast of two colours as the web's accessibility guidelines measure
// it, from their sRGB components.
double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double x = luminance(a.toRgb()) + 0.05;
    const double y = luminance(b.toRgb()) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

// A cell's number reads on its colour as small text must: 4.5:1 at least.
QString Unreadable(const TQualifyGrid& grid, int n) {
    const double ratio = Contrast(grid.NumberColour(n), grid.CellColour(n));
    if (ratio >= 4.5)
        return {};
    return QStringLiteral("voie %1 : %2 sur %3, contraste %4:1")
        .arg(n)
        .arg(grid.NumberColour(n).name(), grid.CellColour(n).name())
        .arg(ratio, 0, 'f', 2);
}

} // namespace

class TestQualify : public QObject {
    Q_OBJECT

private slots:
    // Runs are recorded: the default database and spool go to a test
    // folder, never the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void menuOpensTheDialog();
    void soundInterfacePassesAndTheWindowIsAsLeft();
    void faultInGridTooltipAndReports();
    void stopDuringARun();
    void enterNeverStopsARunAndClosingAsks();
    void unplugDuringARun();
    void withoutInterfaceNothingStarts();
    void deviceHeldOnItsIdsAloneIsNotTested();
    void keysStartSaveAndClose();
    void simulatedInterfaceMarksItsRuns();
    void layoutStaysWhileManyFailuresComeIn();
    void csvSavedInTheFormOfTheChosenFilter();

private:
    TfmQualify& Open();
    // The dialog, waiting for every acknowledgement as long as kAckWaitMs.
    TfmQualify& OpenForARun();
    // Starts and pumps until the run ends.
    bool RunToEnd(TfmQualify& dialog);
    void Only(TfmQualify& dialog, std::initializer_list<TQualifySequence> kinds);
    // Random patterns alone, more than any test waits for: a run still going
    // when the test acts on it, whatever the machine's speed.
    void LongRun(TfmQualify& dialog);

    std::unique_ptr<AppBench> bench;
    std::shared_ptr<kplat::sim::SimInterfaceFaults> faults;
    SimDeviceId iface = 0;
};

void TestQualify::init() {
    // A run needs an operator's name; the window takes the one remembered.
    QVERIFY(TOperatorSettings::SetOperator(QStringLiteral("Opérateur d'essai")));
    bench = std::make_unique<AppBench>();
    faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    iface = bench->bus->Plug(kplat::sim::Kestrine256Interface(faults));
    bench->Start();
    QVERIFY(bench->WaitUntilReading());
}

void TestQualify::cleanup() {
    SetSimulation({});
    bench.reset();
    faults.reset();
}

TfmQualify& TestQualify::Open() {
    bench->window->ActToolsQualify->trigger();
    return *bench->window->QualifyWindow();
}

TfmQualify& TestQualify::OpenForARun() {
    TfmQualify& dialog = Open();
    dialog.spnTimeout->setValue(kAckWaitMs);
    return dialog;
}

void TestQualify::LongRun(TfmQualify& dialog) {
    Only(dialog, {TQualifySequence::Random});
    dialog.spnPatterns->setValue(1000);
}

void TestQualify::Only(TfmQualify& dialog, std::initializer_list<TQualifySequence> kinds) {
    dialog.chkFastScreen->setChecked(
        std::find(kinds.begin(), kinds.end(), TQualifySequence::FastScreen) != kinds.end());
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
        dialog.chkSequences[i]->setChecked(
            std::find(kinds.begin(), kinds.end(), kQualifySequences[i]) != kinds.end());
}

bool TestQualify::RunToEnd(TfmQualify& dialog) {
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    if (!dialog.Running())
        return false;
    return bench->PumpUntil([&] { return dialog.HasResult(); }, std::chrono::seconds(120));
}

void TestQualify::menuOpensTheDialog() {
    TfmMain& w = *bench->window;
    const QList<QAction*> top = w.menuBar()->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(ShownCaption(top[1]->text()), QStringLiteral("Outils"));
    QCOMPARE(w.Outils1->actions(),
             (QList<QAction*>{w.ActToolsQualify, w.ActToolsStation, w.ActToolsJournal,
                              w.ActToolsHistory, w.ActToolsDeviceProperties}));
    // Offered while the device list shows a line (its own dialog's tests).
    QCOMPARE(w.ActToolsDeviceProperties->isEnabled(), w.lbHidDevices->count() > 0);

    TfmQualify& dialog = Open();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Test automatique des voies"));
    QCOMPARE(dialog.spnTimeout->value(), 100);
    QCOMPARE(dialog.spnPatterns->value(), 16);
    // A new test is the fast screen.
    QCOMPARE(dialog.cmbPlan->currentText(), QStringLiteral("Dépistage rapide"));
    QCOMPARE(dialog.Config().TotalSteps(), 2 + 2 * kFastScreenCodeBits);
    QVERIFY(dialog.btnStart->isEnabled());
    QVERIFY(!dialog.btnStop->isEnabled());
    QVERIFY(!dialog.btnSavePdf->isEnabled());
    // Nothing tested yet: grey cells, their numbers readable.
    QCOMPARE(dialog.grdChannels->CellColour(0), QColor(QStringLiteral("#B8B8B8")));
    QVERIFY2(Unreadable(*dialog.grdChannels, 0).isEmpty(),
             qPrintable(Unreadable(*dialog.grdChannels, 0)));
    QCOMPARE(dialog.font(), w.ClientArea->font()); // the main window's face
    bench->window->ActToolsQualify->trigger();     // the same window again
    QCOMPARE(bench->window->QualifyWindow(), &dialog);
}

void TestQualify::soundInterfacePassesAndTheWindowIsAsLeft() {
    TfmMain& w = *bench->window;
    bench->Click(5);
    bench->Click(200);
    QVERIFY(bench->PumpUntil([&] { return bench->LitLeds() == 2; }));
    THidReport before = OutputReport;
    const std::size_t writtenBefore = bench->bus->OutputReports(iface).size();

    TfmQualify& dialog = OpenForARun();
    dialog.cmbPlan->setCurrentIndex(1); // the full walking plan
    dialog.spnTimeout->setValue(kAckWaitMs);
    dialog.edtSeed->setText(QStringLiteral("12345"));
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(dialog.Running());
    QVERIFY(!w.pnlButtons->isEnabled()); // no click between the steps
    QVERIFY(!dialog.btnStart->isEnabled());
    QVERIFY(bench->PumpUntil([&] { return dialog.HasResult(); }, std::chrono::seconds(120)));

    const TQualifyResult& r = dialog.Result();
    QCOMPARE(r.Verdict(), TQualifyVerdict::Pass);
    QCOMPARE(dialog.pbSteps->value(), 532);
    QCOMPARE(dialog.pbSteps->maximum(), 532);
    QVERIFY(dialog.lblProgress->text().contains(QStringLiteral("532 étapes sur 532")));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("Verdict : CONFORME")));
    for (int n = 0; n < 256; ++n)
        QCOMPARE(dialog.grdChannels->CellColour(n), QColor(QStringLiteral("#2E9E3E")));
    QVERIFY(dialog.btnSavePdf->isEnabled());

    // The window as the operator left it: buttons, report, handler, LEDs.
    QVERIFY(w.pnlButtons->isEnabled());
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
    for (int n = 0; n < 256; ++n)
        QCOMPARE(bench->Button(n)->Down(), n == 5 || n == 200);
    QCOMPARE(std::memcmp(&before, &OutputReport, sizeof(OutputReport)), 0);
    QVERIFY(w.MyHidDev->OnData() == MakeMethod(&w, &TfmMain::HidCtl1DeviceData));
    QVERIFY(bench->PumpUntil(
        [&] { return bench->bus->OutputReports(iface).size() == writtenBefore + 533; }));
    const Bytes own(reinterpret_cast<const BYTE*>(&before),
                    reinterpret_cast<const BYTE*>(&before) + sizeof(before));
    QCOMPARE(bench->bus->OutputReports(iface).back(), own);
    QVERIFY(bench->PumpUntil([&] {
        return bench->LitLeds() == 2 && bench->Led(5)->LedOn() && bench->Led(200)->LedOn();
    }));
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
}

void TestQualify::faultInGridTooltipAndReports() {
    QVERIFY(faults->Apply("stuck0:17"));
    TfmQualify& dialog = OpenForARun();
    QVERIFY(RunToEnd(dialog));
    const TQualifyResult& r = dialog.Result();
    QCOMPARE(r.Verdict(), TQualifyVerdict::Fail);
    QCOMPARE(r.FailedChannels(), std::vector<int>{17});
    QCOMPARE(dialog.grdChannels->CellColour(17), QColor(QStringLiteral("#D02828")));
    QCOMPARE(dialog.grdChannels->CellColour(16), QColor(QStringLiteral("#2E9E3E")));
    for (int n : {16, 17})
        QVERIFY2(Unreadable(*dialog.grdChannels, n).isEmpty(),
                 qPrintable(Unreadable(*dialog.grdChannels, n)));
    QVERIFY(dialog.grdChannels->CellToolTip(17).startsWith(
        QStringLiteral("Voie 17 (octet 2, bit 1) : collée à 0, ")));
    QCOMPARE(dialog.grdChannels->CellToolTip(16),
             QStringLiteral("Voie 16 (octet 2, bit 0) : aucun défaut"));
    QCOMPARE(dialog.grdChannels->ChannelAt(dialog.grdChannels->CellRect(17).center()), 17);
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("NON CONFORME")));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("1 voie collée à 0 : 17")));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString csv = dir.filePath(SuggestedFileName(r, QStringLiteral("csv")));
    QVERIFY(csv.contains(QStringLiteral("qualification_KQ256-000001_")));
    QVERIFY(dialog.SaveCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The header block first: the run names itself.
    QVERIFY(lines.contains(QStringLiteral("#run_id,") + r.RunId.toString(QUuid::WithoutBraces)));
    lines.removeIf([](const QString& line) { return line.startsWith(u'#'); });
    QCOMPARE(lines.size(), 257);
    QVERIFY(lines[18].startsWith(QStringLiteral("17,2.1,ECHEC,collée à 0,")));
    QCOMPARE(lines[17], QStringLiteral("16,2.0,OK,aucun défaut,0,100"));

    const QString pdf = dir.filePath(QStringLiteral("rapport.pdf"));
    QVERIFY(dialog.SavePdf(pdf));
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    QVERIFY2(!pdftotext.isEmpty(), "pdftotext (poppler-utils) is missing");
    QProcess process;
    process.start(pdftotext, {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QVERIFY(process.waitForFinished(30000));
    const QString text = QString::fromUtf8(process.readAllStandardOutput())
                             .normalized(QString::NormalizationForm_KC);
    QVERIFY2(text.contains(QStringLiteral("Voie 17 (octet 2, bit 1) : collée à 0")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("KQ256-000001")));
    QVERIFY(text.contains(QStringLiteral("NON CONFORME")));

    QVERIFY(!dialog.SavePdf(QStringLiteral("/nonexistent/folder/r.pdf")));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("Impossible d'écrire")));
}

// Arrêter ends the run before the click returns: nothing is written after
// the operator's own report. How soon it does is a benchmark figure.
void TestQualify::stopDuringARun() {
    faults->SetSlowAcknowledgement(milliseconds(5));
    const THidReport own = OutputReport;
    const std::size_t writtenBefore = bench->bus->OutputReports(iface).size();
    TfmQualify& dialog = OpenForARun();
    LongRun(dialog);
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(bench->PumpUntil([&] { return dialog.Result().StepsDone >= 10; }));
    QTest::mouseClick(dialog.btnStop, Qt::LeftButton);
    QVERIFY(!dialog.Running());
    QVERIFY(dialog.HasResult());
    const int done = dialog.Result().StepsDone;
    QVERIFY(done >= 10 && done < 1000);
    QCOMPARE(dialog.Result().End, TQualifyEnd::Stopped);
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("arrêté par l'opérateur")));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("INCOMPLET")));
    QVERIFY(dialog.btnSaveCsv->isEnabled());
    QVERIFY(dialog.btnStart->isEnabled());
    QVERIFY(!dialog.btnStop->isEnabled());
    QVERIFY(bench->window->pnlButtons->isEnabled());

    // Once the events waiting have run, nothing more is played: the steps
    // done, the one under way at the click, then the operator's report, last.
    const std::size_t expected = writtenBefore + static_cast<std::size_t>(done) + 2;
    QVERIFY(bench->PumpUntil([&] { return bench->bus->OutputReports(iface).size() >= expected; }));
    bench->PumpUntil([] { return false; }, milliseconds(200));
    QCOMPARE(dialog.Result().StepsDone, done);
    const auto written = bench->bus->OutputReports(iface);
    QCOMPARE(written.size(), expected);
    const Bytes ownBytes(reinterpret_cast<const BYTE*>(&own),
                         reinterpret_cast<const BYTE*>(&own) + sizeof(own));
    QCOMPARE(written.back(), ownBytes);
}

// Answers the message box that the window opens, once it is shown.
void AnswerMessageBox(QMessageBox::StandardButton answer) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped now: its deletion waits for the outer loop.
            timer->stop();
            timer->deleteLater();
            box->button(answer)->click();
        }
    });
    timer->start(5);
}

void TestQualify::enterNeverStopsARunAndClosingAsks() {
    TfmQualify& dialog = OpenForARun();
    LongRun(dialog);
    dialog.show();
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(dialog.Running());
    // Enter and the keypad's Enter, wherever the focus is.
    for (QWidget* focus :
         std::initializer_list<QWidget*>{dialog.btnClose, dialog.btnStop, dialog.spnTimeout}) {
        focus->setFocus();
        QTest::keyClick(&dialog, Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(dialog.Running());
        QVERIFY(dialog.isVisible());
    }
    // Échap and Fermer ask first; "Non" keeps the run going.
    AnswerMessageBox(QMessageBox::No);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.Running());
    QVERIFY(dialog.isVisible());
    AnswerMessageBox(QMessageBox::No);
    dialog.btnClose->click();
    QVERIFY(dialog.Running());
    QVERIFY(dialog.isVisible());
    // "Oui" ends it as Arrêter would, and closes.
    AnswerMessageBox(QMessageBox::Yes);
    dialog.btnClose->click();
    QVERIFY(!dialog.Running());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.Result().End, TQualifyEnd::Stopped);
}

void TestQualify::unplugDuringARun() {
    faults->SetSlowAcknowledgement(milliseconds(5));
    TfmQualify& dialog = OpenForARun();
    LongRun(dialog);
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(bench->PumpUntil([&] { return dialog.Result().StepsDone >= 10; }));
    bench->Unplug(iface);
    QVERIFY(bench->PumpUntil([&] { return dialog.HasResult(); }));
    QCOMPARE(dialog.Result().End, TQualifyEnd::Unplugged);
    QVERIFY(dialog.Result().StepsDone < 1000);
    QCOMPARE(dialog.Result().Timeouts, 0);
    // Ten random patterns cover no channel: none is shown good.
    for (int n : {0, 128, 255})
        QCOMPARE(dialog.grdChannels->CellColour(n), QColor(QStringLiteral("#B8B8B8")));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("256 voies non testées")));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("Interface débranchée")));
    QVERIFY(dialog.btnSavePdf->isEnabled()); // the partial result can be saved
    bench->Pump();
    QVERIFY(bench->PumpUntil([&] { return !DeviceDetected; }));
    QCOMPARE(bench->window->lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    QVERIFY(bench->window->pnlButtons->isEnabled());
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
}

void TestQualify::withoutInterfaceNothingStarts() {
    bench->Unplug(iface);
    QVERIFY(bench->PumpUntil([&] { return !DeviceDetected; }));
    TfmQualify& dialog = Open();
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(!dialog.Running());
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("Interface non détectée")));
    QVERIFY(bench->window->pnlButtons->isEnabled());
}

// The window's arrival fallback holds a board with the interface's IDs and
// another product: the window says "détectée", but the test names the board
// and refuses it; nothing is written to it and the buttons stay free.
void TestQualify::deviceHeldOnItsIdsAloneIsNotTested() {
    bench->Unplug(iface);
    QVERIFY(bench->PumpUntil([&] { return !DeviceDetected; }));
    const SimDeviceId board = bench->Plug(IdsOnly(QStringLiteral("Carte d'acquisition 16 voies")));
    QVERIFY(bench->PumpUntil([&] { return DeviceDetected; }));
    QVERIFY(bench->HeldId() == board || bench->window->MyHidDev == nullptr);
    TfmQualify& dialog = Open();
    QVERIFY(bench->PumpUntil(
        [&] { return dialog.lblDevice->text().contains(QStringLiteral("Test refusé")); }));
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(!dialog.Running());
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("Carte d'acquisition 16 voies")));
    QVERIFY(bench->bus->OutputReports(board).empty());
    QVERIFY(bench->window->pnlButtons->isEnabled());
}

// Alt+D starts, Ctrl+S asks where the report goes, Échap closes the window
// and ends the run.
void TestQualify::keysStartSaveAndClose() {
    TfmQualify& dialog = OpenForARun();
    Only(dialog, {TQualifySequence::AllOff});
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 20000));
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    // The button shows itself pressed for a moment, then clicks.
    QVERIFY(bench->PumpUntil([&] { return dialog.HasResult(); }, std::chrono::seconds(120)));

    QString asked;
    QTimer answer;
    connect(&answer, &QTimer::timeout, &answer, [&] {
        auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (fileDialog == nullptr)
            return;
        answer.stop();
        asked = fileDialog->windowTitle();
        fileDialog->reject();
    });
    answer.start(10);
    QTest::keyClick(dialog.spnTimeout, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, QStringLiteral("Enregistrer le rapport en PDF"));
    dialog.activateWindow(); // a window manager would give it back; the offscreen one does not
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 20000));
    answer.start(10);
    QTest::keyClick(dialog.spnTimeout, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(asked, QStringLiteral("Enregistrer le tableau des voies en CSV"));

    LongRun(dialog);
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(dialog.Running());
    AnswerMessageBox(QMessageBox::Yes); // closing during a run asks first
    QTest::keyClick(dialog.spnTimeout, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QVERIFY(bench->PumpUntil([&] { return !dialog.Running(); }));
}

// The main window holds the simulated interface and says so to the test
// window through the rule that the demo sets: the run is marked, with the
// faults that the bus's interface carries.
void TestQualify::simulatedInterfaceMarksItsRuns() {
    SetSimulation([this](THidDevice&) {
        std::vector<QString> words;
        for (const std::string& fault : faults->Describe())
            words.push_back(QString::fromStdString(fault));
        return std::optional<std::vector<QString>>(words);
    });
    QVERIFY(faults->Apply("stuck1:200"));
    TfmQualify& dialog = OpenForARun();
    QVERIFY(bench->window->Simulated());
    Only(dialog, {TQualifySequence::AllOff});
    QVERIFY(bench->PumpUntil([&] { return !dialog.lblSimulation->isHidden(); }));
    QVERIFY(dialog.lblSimulation->text().contains(QStringLiteral("stuck1:200")));
    QVERIFY(RunToEnd(dialog));
    QVERIFY(dialog.Result().Config.Simulated);
    QCOMPARE(dialog.Result().Config.InjectedFaults,
             std::vector<QString>{QStringLiteral("stuck1:200")});

    bench->Unplug(iface);
    QVERIFY(bench->PumpUntil([&] { return !DeviceDetected; }));
    QVERIFY(!bench->window->Simulated());
    QVERIFY(bench->PumpUntil([&] { return dialog.lblSimulation->isHidden(); }));
}

namespace {

// Where the window and each of its buttons stand, in the window's frame.
QList<QRect> ButtonsAndWindow(const TfmQualify& dialog) {
    QList<QRect> places{dialog.geometry()};
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        places << QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size());
    return places;
}

} // namespace

// Many faults of many kinds: the window neither grows nor moves a button
// before, during and after the run; the summary gives one line per cause
// and scrolls within its place.
void TestQualify::layoutStaysWhileManyFailuresComeIn() {
    for (const char* fault :
         {"noack:0", "noack:1", "noack:2", "noack:3", "noack:4", "noack:5", "noack:6", "noack:7",
          "noack:12", "stuck1:100", "stuck1:101", "stuck1:102", "stuck1:103", "stuck0:150",
          "short:200,201", "short:210,211,212", "drive:40>41", "short-and:220,221"})
        QVERIFY2(faults->Apply(fault), fault);
    TfmQualify& dialog = Open();
    dialog.spnTimeout->setValue(50); // the unanswered steps end soon
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    bench->Pump();
    const QList<QRect> before = ButtonsAndWindow(dialog);
    QCOMPARE(before.size(), 8); // the window and its seven buttons

    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(dialog.Running());
    QVERIFY(bench->PumpUntil([&] { return dialog.Result().StepsDone >= 5; }));
    QCOMPARE(ButtonsAndWindow(dialog), before);
    QVERIFY(bench->PumpUntil([&] { return dialog.HasResult(); }, std::chrono::seconds(120)));
    bench->Pump();
    QCOMPARE(ButtonsAndWindow(dialog), before);

    const QString summary = dialog.lblSummary->text();
    QCOMPARE(dialog.Result().Verdict(), TQualifyVerdict::Fail);
    for (const QString& line :
         {QStringLiteral("9 voies sans accusé de réception dans le délai de 50 ms : 0–7, 12"),
          QStringLiteral("4 voies collées à 1 : 100–103"),
          QStringLiteral("1 voie collée à 0 : 150"),
          QStringLiteral("court-circuit entre les voies 210, 211, 212"),
          QStringLiteral("la voie 40 entraîne la voie 41")})
        QVERIFY2(summary.contains(line), qPrintable(summary));
    // The text is taller than its place: it scrolls there.
    QVERIFY2(dialog.lblSummary->height() > dialog.scrSummary->viewport()->height(),
             qPrintable(QStringLiteral("%1 <= %2")
                            .arg(dialog.lblSummary->height())
                            .arg(dialog.scrSummary->viewport()->height())));
    QVERIFY(dialog.scrSummary->verticalScrollBar()->maximum() > 0);
}

// The CSV save dialog offers the scripts' form first (the default) and the
// French spreadsheets' second; each file is made in the form chosen.
void TestQualify::csvSavedInTheFormOfTheChosenFilter() {
    QVERIFY(faults->Apply("stuck0:17"));
    TfmQualify& dialog = OpenForARun();
    QVERIFY(RunToEnd(dialog));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    struct Row {
        int filter;
        QString file;
        TCsvForm form;
        QByteArray start;
        QString header;
    };
    const Row rows[] = {
        {0, QStringLiteral("scripts.csv"), TCsvForm{}, QByteArray("#run_id,"),
         QStringLiteral("voie,octet.bit,resultat,diagnostic,erreurs,couverture")},
        {1, QStringLiteral("tableur.csv"), kSpreadsheetCsv, QByteArray("\xEF\xBB\xBF#run_id;"),
         QStringLiteral("voie;octet.bit;resultat;diagnostic;erreurs;couverture")},
    };
    for (const Row& row : rows) {
        const QString path = dir.filePath(row.file);
        QStringList offered;
        QTimer answer;
        connect(&answer, &QTimer::timeout, &answer, [&] {
            auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (fileDialog == nullptr)
                return;
            answer.stop();
            offered = fileDialog->nameFilters();
            fileDialog->selectNameFilter(offered.value(row.filter));
            fileDialog->selectFile(path);
            static_cast<QDialog*>(fileDialog)->accept();
        });
        answer.start(10);
        dialog.btnSaveCsv->click();
        QCOMPARE(offered.size(), 2);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.startsWith(row.start), bytes.left(20).constData());
        QVERIFY(QString::fromUtf8(bytes).contains(u'\n' + row.header + u'\n'));
        QCOMPARE(bytes, QualifyCsv(dialog.Result(), row.form));
    }
}

QTEST_MAIN(TestQualify)
#include "qualify_test.moc"
