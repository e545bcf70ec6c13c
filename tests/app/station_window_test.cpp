// "Poste de production" over the simulated bus, offscreen: opened from the
// "Outils" menu, the operator asked first, units plugged into chosen ports
// judged on their panels in the verdict's colours, the serial number typed
// as a scanner types it, a socket's name remembered for its port, and the
// main window's command buttons out of reach while the window is open.
#include "tests/app/app_bench.h"

#include "app/TOperatorSettings.h"
#include "app/TSocketPanel.h"
#include "app/frmStation.h"
#include "platform/setupapitypes.h"
#include "platform/sim/simfaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrine::test;

namespace {

// The upper bound for each PumpUntil waiting on panels and verdicts; a run finishing sooner ends
// the wait early.
constexpr auto kRunWait = std::chrono::seconds(120);

} // namespace

class TestStationWindow : public QObject {
    Q_OBJECT

private slots:
    // The settings and the results database go to a test folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void OpensFromTheToolsMenuAndLocksTheCommandButtons();
    void TheOperatorIsAskedBeforeTheStationStarts();
    void EachUnitGetsItsVerdictInItsColours();
    void AScannedSerialNumberCompletesAUnitWithoutOne();
    void ASocketsNameIsRememberedForItsPort();

private:
    TfmStation& Open();
    // Operator, plan and reports set; started.
    TfmStation& OpenAndStart();
    SimDeviceId PlugUnit(const char16_t* port, const char16_t* serial,
                         std::shared_ptr<kplat::sim::SimInterfaceFaults> faults = nullptr);

    std::unique_ptr<AppBench> bench;
    std::unique_ptr<QTemporaryDir> dir;
    QString planPath;
};

void TestStationWindow::init() {
    // With settings cleared, no operator or socket name is left over from an earlier test; the
    // empty operator field checked at 750 depends on this.
    QSettings().clear();
    dir = std::make_unique<QTemporaryDir>();
    TQualifyPlan plan = FastScreenPlan();
    plan.Name = QStringLiteral("Plan de ligne");
    // The name and revision come back in lblPlan as "Plan de ligne, révision 7".
    plan.Revision = 7;
    plan.Timeout = std::chrono::seconds(10); // far above any round trip
    planPath = dir->filePath(QStringLiteral("plan.json"));
    QVERIFY(SaveQualifyPlan(plan, planPath));
    bench = std::make_unique<AppBench>();
    // Started with nothing plugged, so each unit a test plugs arrives while the main window is
    // already running.
    bench->Start();
}

void TestStationWindow::cleanup() {
    // The bench goes before the folder it was given for the plan and the reports.
    bench.reset();
    dir.reset();
}

TfmStation& TestStationWindow::Open() {
    // Found by object name; Open assumes the action exists and that triggering it creates the
    // station window.
    bench->window->findChild<QAction*>(QStringLiteral("ActToolsStation"))->trigger();
    return *bench->window->StationWindow();
}

TfmStation& TestStationWindow::OpenAndStart() {
    TfmStation& station = Open();
    station.edtOperator->setText(QStringLiteral("Camille"));
    station.edtPlan->setText(planPath);
    station.edtReports->setText(dir->path());
    // Only CSV is checked, so a finished unit leaves exactly one .csv file in the reports folder.
    station.chkPdf->setChecked(false);
    station.chkCsv->setChecked(true);
    station.chkJson->setChecked(false);
    // QVERIFY2 returns from the function it sits in; inside this lambda that return is void, which
    // this function returning a reference could not make. A failure is still recorded, and the
    // station is returned.
    [&] { QVERIFY2(station.StartStation(), qPrintable(station.lblStatus->text())); }();
    return station;
}

SimDeviceId TestStationWindow::PlugUnit(const char16_t* port, const char16_t* serial,
                                        std::shared_ptr<kplat::sim::SimInterfaceFaults> faults) {
    if (!faults)
        faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    auto model = kplat::sim::Kestrine256Interface(faults);
    // A null serial clears the unit's serial number, so the station must ask for one.
    if (serial != nullptr)
        model.SerialNumber = WideString(serial);
    else
        model.SerialNumber.reset();
    // The port is given as the unit's location path; the panel's lblPort ends with it, which is
    // how the panels are told apart below.
    model.Properties[SPDRP_LOCATION_PATHS] = kplat::MultiTextProperty({WideString(port)});
    return bench->bus->Plug(std::move(model));
}

void TestStationWindow::OpensFromTheToolsMenuAndLocksTheCommandButtons() {
    QAction* action = bench->window->findChild<QAction*>(QStringLiteral("ActToolsStation"));
    QVERIFY(action != nullptr);
    // The & marks the menu mnemonic.
    QCOMPARE(action->text(), QStringLiteral("P&oste de production…"));
    QVERIFY(bench->window->menuBar()
                ->findChild<QMenu*>(QStringLiteral("Outils1"))
                ->actions()
                .contains(action));
    // The main window holds an interface: its buttons write to it.
    bench->Plug(Interface());
    QVERIFY(bench->WaitUntilReading());
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
    TfmStation& station = Open();
    QCOMPARE(station.windowTitle(), QStringLiteral("Poste de production"));
    // Opening the station disables the command buttons even though the main window still holds the
    // interface.
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
    // Échap closes it, and the buttons come back.
    QPointer<TfmStation> window(&station);
    QTest::keyClick(&station, Qt::Key_Escape);
    QTRY_VERIFY(window.isNull());
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
}

void TestStationWindow::TheOperatorIsAskedBeforeTheStationStarts() {
    TfmStation& station = Open();
    station.edtPlan->setText(planPath);
    station.edtReports->setText(dir->path());
    QVERIFY(station.edtOperator->text().isEmpty());
    QVERIFY(!station.btnStart->isEnabled());
    // With no operator, the start button is disabled and StartStation refuses as well.
    QVERIFY(!station.StartStation());
    QTest::keyClicks(station.edtOperator, QStringLiteral("Dominique"));
    QVERIFY(station.btnStart->isEnabled());
    // Return in the operator field starts the station, and the name is stored in the settings.
    QTest::keyClick(station.edtOperator, Qt::Key_Return);
    QVERIFY2(station.Running(), qPrintable(station.lblStatus->text()));
    QCOMPARE(TOperatorSettings::Operator(), QStringLiteral("Dominique"));
    QCOMPARE(station.lblPlan->text(), QStringLiteral("Plan de ligne, révision 7"));
    // The plan field is locked while the station runs.
    QVERIFY(!station.edtPlan->isEnabled());
    station.close();
    // Opened again, it knows the operator.
    QTRY_VERIFY(bench->window->StationWindow() == nullptr);
    QCOMPARE(Open().edtOperator->text(), QStringLiteral("Dominique"));
}

void TestStationWindow::EachUnitGetsItsVerdictInItsColours() {
    TfmStation& station = OpenAndStart();
    PlugUnit(u"1-1", u"KQ-OK");
    auto faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    // Channel 9 is stuck on the second unit only, giving one passing and one failing verdict.
    faults->SetStuck(9, true);
    PlugUnit(u"1-2", u"KQ-KO", faults);
    // Both panels must exist and have left "EN COURS" before any verdict is checked.
    QVERIFY(bench->PumpUntil(
        [&] {
            return station.PanelCount() == 2 &&
                   station.Panel(0)->lblVerdict->text() != QStringLiteral("EN COURS") &&
                   station.Panel(1)->lblVerdict->text() != QStringLiteral("EN COURS");
        },
        kRunWait));
    // Panel order is not assumed; the passing panel is the one whose port ends in 1-1.
    TSocketPanel* ok = station.Panel(0)->lblPort->text().endsWith(QStringLiteral("1-1"))
                           ? station.Panel(0)
                           : station.Panel(1);
    TSocketPanel* ko = ok == station.Panel(0) ? station.Panel(1) : station.Panel(0);
    QCOMPARE(ok->lblVerdict->text(), QStringLiteral("CONFORME"));
    QCOMPARE(ok->lblVerdict->palette().color(QPalette::Window),
             TSocketPanel::VerdictColour(TQualifyVerdict::Pass));
    QCOMPARE(ok->lblSerial->text(), QStringLiteral("Numéro de série : KQ-OK"));
    // A finished run fills the progress bar to its maximum.
    QCOMPARE(ok->pbSteps->value(), ok->pbSteps->maximum());
    QCOMPARE(ko->lblVerdict->text(), QStringLiteral("NON CONFORME"));
    QCOMPARE(ko->lblVerdict->palette().color(QPalette::Window),
             TSocketPanel::VerdictColour(TQualifyVerdict::Fail));
    QVERIFY2(ko->lblDetail->text().contains(QStringLiteral("voies en défaut : 9")),
             qPrintable(ko->lblDetail->text()));
    // Large enough to read from two metres.
    QVERIFY(ok->lblVerdict->font().pixelSize() >= 32);
    // The three colours differ, so that the verdict reads at a glance.
    QVERIFY(TSocketPanel::VerdictColour(TQualifyVerdict::Incomplete) !=
            TSocketPanel::VerdictColour(TQualifyVerdict::Pass));
    QVERIFY(TSocketPanel::VerdictColour(TQualifyVerdict::Incomplete) !=
            TSocketPanel::VerdictColour(TQualifyVerdict::Fail));
}

void TestStationWindow::AScannedSerialNumberCompletesAUnitWithoutOne() {
    TfmStation& station = OpenAndStart();
    // Without a serial number, the panel shows edtSerial and waits for a number before giving its
    // verdict.
    PlugUnit(u"2-1", nullptr);
    QVERIFY(bench->PumpUntil(
        [&] { return station.PanelCount() == 1 && station.Panel(0)->edtSerial->isVisible(); },
        kRunWait));
    TSocketPanel* panel = station.Panel(0);
    QTest::keyClicks(panel->edtSerial, QStringLiteral("KQ-SCAN-1"));
    // Typed key by key and ended with Return, as a scanner sends it; only then does the run reach
    // its verdict.
    QTest::keyClick(panel->edtSerial, Qt::Key_Return);
    QVERIFY(bench->PumpUntil(
        [&] { return panel->lblVerdict->text() == QStringLiteral("CONFORME"); }, kRunWait));
    QCOMPARE(panel->lblSerial->text(), QStringLiteral("Numéro de série : KQ-SCAN-1"));
    QVERIFY(!panel->edtSerial->isVisible());
    // Its report carries the number typed.
    const QStringList reports = QDir(dir->path()).entryList({QStringLiteral("*.csv")});
    QCOMPARE(reports.size(), 1);
    // The report name starts with the typed number, either as typed or with SIM- in front,
    // followed by an underscore.
    QVERIFY2(reports[0].startsWith(QStringLiteral("SIM-KQ-SCAN-1_")) ||
                 reports[0].startsWith(QStringLiteral("KQ-SCAN-1_")),
             qPrintable(reports[0]));
}

void TestStationWindow::ASocketsNameIsRememberedForItsPort() {
    TfmStation& station = OpenAndStart();
    const SimDeviceId first = PlugUnit(u"3-1", u"KQ-N1");
    QVERIFY(bench->PumpUntil([&] { return station.PanelCount() == 1; }, kRunWait));
    QLineEdit* name = station.Panel(0)->edtName;
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Banc gauche"));
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(bench->PumpUntil(
        [&] { return station.Panel(0)->lblVerdict->text() == QStringLiteral("CONFORME"); },
        kRunWait));
    // The unit is unplugged and the station restarted before a different unit arrives on the same
    // port.
    bench->Unplug(first);
    station.StopStation();
    QVERIFY(station.StartStation());
    PlugUnit(u"3-1", u"KQ-N2");
    QVERIFY(bench->PumpUntil([&] { return station.PanelCount() == 1; }, kRunWait));
    // The new unit has another serial number, so the name was kept for the port, not for the unit.
    QCOMPARE(station.Panel(0)->edtName->text(), QStringLiteral("Banc gauche"));
    QVERIFY(bench->PumpUntil(
        [&] { return station.Panel(0)->lblVerdict->text() == QStringLiteral("CONFORME"); },
        kRunWait));
    // The reports name the socket by the name given.
    QCOMPARE(station.Station()->Socket(0)->Name(), QStringLiteral("Banc gauche"));
}

QTEST_MAIN(TestStationWindow)
#include "station_window_test.moc"
