// The tool windows on their own, each over a stub of the small interface it
// needs (no main window): the test of the channels over a stub host that
// holds a simulated device, the journal over a stub report hub.
#include "app/TOperatorSettings.h"
#include "app/TQualifyHost.h"
#include "app/TReportHub.h"
#include "app/TReportListener.h"
#include "app/frmJournal.h"
#include "app/frmQualify.h"
#include "app/uQualifySummary.h"
#include "app/uToolWindows.h"
#include "hid/HidControllerClass.h"
#include "interface/InterfaceWriter.h"
#include "platform/messages.h"
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"
#include "qualify/QualifyPlan.h"
#include "qualify/QualifyWriters.h"
#include "tests/support/pump.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using Bytes = std::vector<BYTE>;
using namespace std::chrono_literals;

namespace {

using kestrine::test::PumpUntil;

// Holds one simulated device as the main window would, and counts what the
// test window asks of it.
class StubHost : public TQualifyHost {
public:
    // Builds the host around one freshly plugged simulated device: the controller is created only
    // after the model is on the bus, the event loop is pumped until the controller has checked a
    // device in, and the first one is checked out. A writer is made only when that check-out gave
    // a device, so tests that need a device check it first.
    explicit StubHost(kplat::sim::SimDeviceModel model) : bus(kplat::sim::UseSimulatedBus()) {
        id = bus.Plug(std::move(model));
        controller = std::make_unique<THidDeviceController>();
        PumpUntil([this] { return controller->NumCheckedInDevices() > 0; });
        controller->CheckOutByIndex(device, 0);
        if (device != nullptr)
            writer = std::make_shared<TInterfaceWriter>(device);
    }
    // Tears down in the reverse order of construction: the writer made over the device goes first,
    // the device goes back to the controller, the controller is destroyed, pending messages are
    // handled while the simulated bus still exists, and the bus is released last.
    ~StubHost() override {
        writer.reset();
        if (device != nullptr)
            controller->CheckIn(device);
        controller.reset();
        kplat::ProcessMessages();
        kplat::sim::ReleaseSimulatedBus();
    }

    // Clearing held makes the window see no device without checking it in, which is how
    // followsTheHeldDevice simulates an unplug and a replug.
    THidDevice* HeldDevice() override { return held ? device : nullptr; }
    std::shared_ptr<TInterfaceWriter> HeldDeviceWriter() override { return writer; }
    // Returned by value, so the window gets a copy of the 65-byte report the test set up.
    std::vector<BYTE> OperatorReport() const override { return operatorReport; }
    // The device argument is ignored; each call appends a copy of Length bytes, so noted lists
    // every report in the order the window announced it.
    void NoteReportWritten(THidDevice*, const void* Report, DWORD Length) override {
        const auto* bytes = static_cast<const BYTE*>(Report);
        noted.emplace_back(bytes, bytes + Length);
    }
    // A counter rather than a flag: the tests expect 1 while a run is going and 0 once it ends, so
    // an unbalanced lock or unlock shows up.
    void LockCommands() override { ++locks; }
    void UnlockCommands() override { --locks; }
    // The owner object is ignored; the callback is stored and runs only when the test calls
    // Changed.
    void WatchHeldDevice(QObject*, std::function<void()> Changed) override {
        watchers.push_back(std::move(Changed));
    }
    bool Simulated() const override { return simulated; }
    std::vector<QString> InjectedFaults() const override { return faults; }
    // Stands in for the host's own notice: tests change held, simulated or faults first, then call
    // this so every stored watcher runs in the order it was registered.
    void Changed() {
        for (auto& watcher : watchers)
            watcher();
    }

    // Declared first, so it is bound before the constructor body plugs the device onto it.
    kplat::sim::SimBus& bus;
    // Identifies the plugged device when the tests read back the output reports the bus received.
    kplat::sim::SimDeviceId id = 0;
    std::unique_ptr<THidDeviceController> controller;
    THidDevice* device = nullptr;
    std::shared_ptr<TInterfaceWriter> writer;
    bool held = true;
    // The operator's report is 65 bytes, all zero until a test sets a byte.
    Bytes operatorReport = Bytes(65, 0);
    std::vector<Bytes> noted;
    int locks = 0;
    std::vector<std::function<void()>> watchers;
    bool simulated = false;
    std::vector<QString> faults;
};

// Starts from the interface's own simulated model, so the IDs stay those of the interface, and
// replaces only the product string and serial number; a different product string is enough for the
// refusal test.
kplat::sim::SimDeviceModel Interface(const char16_t* product, const char16_t* serial) {
    kplat::sim::SimDeviceModel model = kplat::sim::Kestrine256Interface();
    model.Product = WideString(product);
    model.SerialNumber = WideString(serial);
    return model;
}

// The two walking sequences: the shortest choice of the window's that reads
// every channel at 0 and 1 apart from every other, so a sound unit passes.
void OnlyTheWalkingSequences(TfmQualify& dialog) {
    // The fast screen is unchecked so that only the two walking sequences run.
    dialog.chkFastScreen->setChecked(false);
    // Relies on chkSequences being index-aligned with kQualifySequences.
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
        dialog.chkSequences[i]->setChecked(kQualifySequences[i] == TQualifySequence::WalkingOne ||
                                           kQualifySequences[i] == TQualifySequence::WalkingZero);
    // The value is in milliseconds, as savedPlanReloadsIdentical shows, where 250 in this box
    // becomes a plan timeout of 250 ms.
    dialog.spnTimeout->setValue(10000);
    // A name is filled in so that Start is not refused for a missing operator; the test of that
    // case clears the field again.
    dialog.edtOperator->setText(QStringLiteral("Opérateur d'essai"));
}

// Only stores the listener it is given, so the journal test can read directly whether the journal
// is registered.
class StubHub : public TReportHub {
public:
    void SetReportListener(TReportListener* Listener) override { listener = Listener; }
    TReportListener* ReportListener() const override { return listener; }
    TReportListener* listener = nullptr;
};

} // namespace

class TestToolWindows : public QObject {
    Q_OBJECT

private slots:
    // A run records itself: into a test folder, never the user's database.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void refusesADeviceThatIsNotTheInterface();
    void showsItsDeviceAndRunsThroughItsHost();
    void followsTheHeldDevice();
    void operatorAskedInTheWindowAndRemembered();
    void simulatedRunIsMarked();
    void refusedNames_data();
    void plansOfferedFastScreenFirst();
    void fieldsKeepTheirWidthInTheSmallestWindow();
    void channelRanges_data();
    void channelRanges();
    void failuresGroupedByCause();
    void savedPlanReloadsIdentical();
    void planFileRunsAsWrittenAndNamesTheRun();
    void refusedNames();
    void journalListensWhileShown();
    void accessKeysAreUnique();
    void placedBesideOrCentred_data();
    void placedBesideOrCentred();
};

// A board with the interface's IDs and another product string is named, and
// never driven: no report is written to it and nothing is locked.
void TestToolWindows::refusesADeviceThatIsNotTheInterface() {
    // The IDs are the interface's but the product string is not, so the refusal can only come from
    // the product string.
    StubHost host(Interface(u"Carte d'acquisition 16 voies", u"CA16-000042"));
    // Makes sure a device is held, so the refusal does not come from having no device at all.
    QVERIFY(host.device != nullptr);
    TfmQualify dialog(host, nullptr);
    OnlyTheWalkingSequences(dialog);
    QVERIFY(dialog.lblDevice->text().contains(QStringLiteral("Test refusé")));
    QVERIFY(dialog.lblDevice->text().contains(QStringLiteral("Carte d'acquisition 16 voies")));
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(!dialog.Running());
    QVERIFY(!dialog.HasResult());
    QVERIFY(dialog.lblSummary->text().startsWith(QStringLiteral("Test refusé")));
    // No lock taken and no output report on the bus show the device was never driven.
    QCOMPARE(host.locks, 0);
    QVERIFY(host.bus.OutputReports(host.id).empty());
}

void TestToolWindows::showsItsDeviceAndRunsThroughItsHost() {
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000317"));
    // A non-zero byte makes the operator's report differ from the all-zero default, so the checks
    // below show it is the one sent back.
    host.operatorReport[1] = 0x21; // the operator's own channels 0 and 5
    TfmQualify dialog(host, nullptr);
    OnlyTheWalkingSequences(dialog);
    const QString shown = dialog.lblDevice->text();
    QVERIFY2(shown.contains(QStringLiteral("Quivane 256 canaux")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Numéro de série : KQ256-000317")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Chemin : \\\\?\\hid#vid_1234&pid_0001")),
             qPrintable(shown));

    // The run starts at once on the click and holds exactly one command lock until its result is
    // in.
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(dialog.Running());
    QCOMPARE(host.locks, 1);
    QVERIFY(PumpUntil([&] { return dialog.HasResult(); }));
    QCOMPARE(dialog.Result().Verdict(), TQualifyVerdict::Pass);
    QCOMPARE(host.locks, 0);
    // The run's steps and the operator's report, each noted for the journal.
    QVERIFY(PumpUntil([&] { return host.noted.size() >= 3; }));
    QCOMPARE(host.noted.back(), host.operatorReport);
    std::optional<Bytes> last;
    // Drains the bus: the first wait allows up to 10 s, each later one 0 ms, so the loop ends when
    // no report is left. With reports r1 to rn queued, last ends as rn, which must be the
    // operator's report.
    while (auto report = host.bus.WaitForOutputReport(host.id, last ? 0ms : 10s))
        last = report;
    QCOMPARE(last, std::optional<Bytes>(host.operatorReport));
}

void TestToolWindows::followsTheHeldDevice() {
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    QVERIFY(dialog.lblDevice->text().contains(QStringLiteral("KQ256-000001")));
    // Unplugged as far as the window can see: HeldDevice now returns null, and the label must say
    // no interface is detected.
    host.held = false;
    host.Changed();
    QCOMPARE(dialog.lblDevice->text(),
             QStringLiteral("Interface non détectée : branchez-la pour la tester."));
    // On replug the label shows the same device again through the same watcher.
    host.held = true;
    host.Changed();
    QVERIFY(dialog.lblDevice->text().contains(QStringLiteral("KQ256-000001")));
}

// No operator yet: Démarrer points at the empty field instead of running.
// Once a run has started with a name, the next window offers it again, and
// the run's result carries both names for its reports and its record.
void TestToolWindows::operatorAskedInTheWindowAndRemembered() {
    // Starts from empty settings, so the empty operator field proves nothing was remembered.
    QSettings().clear();
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    {
        // Scoped so the first window is destroyed before the second one reads back what was
        // remembered.
        TfmQualify dialog(host, nullptr);
        QCOMPARE(dialog.edtOperator->text(), QString());
        // With nothing stored, the station field defaults to the machine's host name.
        QCOMPARE(dialog.edtStation->text(), QSysInfo::machineHostName());
        OnlyTheWalkingSequences(dialog);
        // OnlyTheWalkingSequences filled in a name; clearing it brings back the no-operator case.
        dialog.edtOperator->clear();
        QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
        QVERIFY(!dialog.Running());
        QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("nom de l'opérateur")));
        // The refused click moves the focus to the empty field and marks it with the invalid
        // property, and writes nothing to the device.
        QCOMPARE(dialog.focusWidget(), dialog.edtOperator);
        QVERIFY(dialog.edtOperator->property("invalid").toBool());
        QVERIFY(host.bus.OutputReports(host.id).empty());

        // Spaces around the name are typed on purpose: the run's config and the settings hold the
        // trimmed form, so "  Anne Martin " becomes "Anne Martin".
        QTest::keyClicks(dialog.edtOperator, QStringLiteral("  Anne Martin "));
        QVERIFY(!dialog.edtOperator->property("invalid").toBool()); // typing clears the mark
        dialog.edtStation->setText(QStringLiteral("Banc 3"));
        QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
        QVERIFY(dialog.Running());
        QVERIFY(PumpUntil([&] { return dialog.HasResult(); }));
        QCOMPARE(dialog.Result().Config.Operator, QStringLiteral("Anne Martin"));
        QCOMPARE(dialog.Result().Config.Station, QStringLiteral("Banc 3"));
    }
    // A new window over the same host shows both names from the run that started.
    TfmQualify again(host, nullptr);
    QCOMPARE(again.edtOperator->text(), QStringLiteral("Anne Martin"));
    QCOMPARE(again.edtStation->text(), QStringLiteral("Banc 3"));
    QCOMPARE(TOperatorSettings::Operator(), QStringLiteral("Anne Martin"));
}

// The host says its device is simulated: the window shows it before the
// run, and the run's config carries the mark and the faults, which its
// reports print on every page. A real device's run carries neither.
void TestToolWindows::simulatedRunIsMarked() {
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    OnlyTheWalkingSequences(dialog);
    // A real device shows no simulation label and its run carries neither the mark nor any fault.
    QVERIFY(dialog.lblSimulation->isHidden());
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(PumpUntil([&] { return dialog.HasResult(); }));
    QVERIFY(!dialog.Result().Config.Simulated);
    QVERIFY(dialog.Result().Config.InjectedFaults.empty());

    // The host changes to a simulated device with two faults and notifies; the label must appear
    // and list the faults joined by ", " in the host's order.
    host.simulated = true;
    host.faults = {QStringLiteral("stuck0:17"), QStringLiteral("slow:5")};
    host.Changed();
    QVERIFY(!dialog.lblSimulation->isHidden());
    QVERIFY(dialog.lblSimulation->text().startsWith(QStringLiteral("SIMULATION")));
    QVERIFY(dialog.lblSimulation->text().contains(QStringLiteral("stuck0:17, slow:5")));
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(PumpUntil([&] { return dialog.HasResult(); }));
    QVERIFY(dialog.Result().Config.Simulated);
    QCOMPARE(dialog.Result().Config.InjectedFaults, host.faults);
    // A simulated run's report serial starts with SIM-, so its reports cannot pass for a real
    // unit's.
    QVERIFY(ReportSerial(dialog.Result()).startsWith(QStringLiteral("SIM-")));

    host.simulated = false; // another, real, device held
    host.Changed();
    QVERIFY(dialog.lblSimulation->isHidden());
}

// A new test plays the fast screen; the full walking plan is one choice
// away, and a change to either is named as such in the run.
void TestToolWindows::plansOfferedFastScreenFirst() {
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    // A new window opens on the fast screen: its entries, name and revision 1, with none of the
    // sequence boxes checked.
    QCOMPARE(dialog.cmbPlan->currentText(), QStringLiteral("Dépistage rapide"));
    QCOMPARE(dialog.Config().Entries, FastScreenPlan().Entries);
    QCOMPARE(dialog.Config().PlanName, QStringLiteral("Dépistage rapide"));
    QCOMPARE(dialog.Config().PlanRevision, 1);
    // Two steps plus two for each code bit; the test takes kFastScreenCodeBits from the code
    // instead of a fixed count.
    QCOMPARE(dialog.Config().TotalSteps(), 2 + 2 * kFastScreenCodeBits);
    QVERIFY(dialog.chkFastScreen->isChecked());
    for (QCheckBox* box : dialog.chkSequences)
        QVERIFY(!box->isChecked());

    // The second entry of the list is the full walking plan, 532 steps, and choosing it does not
    // count as an edit.
    dialog.cmbPlan->setCurrentIndex(1);
    QCOMPARE(dialog.cmbPlan->currentText(), QStringLiteral("Plan complet"));
    QCOMPARE(dialog.Config().Entries, FullWalkingPlan().Entries);
    QCOMPARE(dialog.Config().TotalSteps(), 532);
    QVERIFY(!dialog.chkFastScreen->isChecked());
    QVERIFY(!dialog.PlanEdited());
    QVERIFY(dialog.lblPlan->text().startsWith(QStringLiteral("Plan complet, révision 1 : 532")));

    // Unchecking one sequence marks the plan as edited and renames it with "(modifié)"; 532 − 516
    // shows it removes 16 steps.
    dialog.chkSequences[5]->setChecked(false); // no random patterns
    QVERIFY(dialog.PlanEdited());
    QCOMPARE(dialog.Config().PlanName, QStringLiteral("Plan complet (modifié)"));
    QCOMPARE(dialog.Config().TotalSteps(), 516);
    // Going back to the fast screen drops the edited state along with the changes.
    dialog.cmbPlan->setCurrentIndex(0);
    QVERIFY(!dialog.PlanEdited());
    QCOMPARE(dialog.Config().Entries, FastScreenPlan().Entries);
}

// The plan as the window shows it, saved and opened in another window, is
// the same plan, and saved again the same file. A changed plan is saved
// one revision up.
void TestToolWindows::savedPlanReloadsIdentical() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("banc.json"));
    const QString second = dir.filePath(QStringLiteral("banc-bis.json"));
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    // Starts from the full plan and changes one sequence, the repetitions, the pattern count and
    // the timeout, so the saved plan differs from the built-in one.
    dialog.cmbPlan->setCurrentIndex(1);
    dialog.chkSequences[4]->setChecked(false); // no checkerboard
    dialog.spnRepetitions->setValue(2);
    dialog.spnPatterns->setValue(40);
    dialog.spnTimeout->setValue(250);
    // Saving makes the saved plan current: it is no longer edited, it becomes the third entry of
    // the list, and it keeps the name Plan complet with the revision raised from 1 to 2.
    QVERIFY(dialog.SavePlan(first));
    QVERIFY(!dialog.PlanEdited());
    QCOMPARE(dialog.cmbPlan->currentIndex(), 2);
    const TQualifyPlan saved = dialog.CurrentPlan();
    QCOMPARE(saved.Name, QStringLiteral("Plan complet"));
    QCOMPARE(saved.Revision, 2);
    QCOMPARE(saved.Timeout, std::chrono::milliseconds(250));
    // Five entries remain once the checkerboard is off, and the last is the random one with 2
    // repetitions of 40 patterns.
    QCOMPARE(saved.Entries.size(), std::size_t{5});
    QCOMPARE(saved.Entries.back(), (TPlanEntry{TQualifySequence::Random, 2, 40}));

    TQualifyPlan onDisk;
    // The file read back equals the plan the window holds, field for field.
    QVERIFY(LoadQualifyPlan(first, onDisk));
    QVERIFY(onDisk == saved);
    // A second window opening the file must reach the same plan and the same run configuration as
    // the first.
    TfmQualify other(host, nullptr);
    QVERIFY(other.OpenPlan(first));
    QVERIFY(other.CurrentPlan() == saved);
    QCOMPARE(other.Config().Entries, dialog.Config().Entries);
    QCOMPARE(other.Config().PlanName, QStringLiteral("Plan complet"));
    QCOMPARE(other.Config().PlanRevision, 2);
    // Saving the opened plan again, unchanged, must give a byte-identical file.
    QVERIFY(other.SavePlan(second));
    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
}

// A plan whose entries the check boxes cannot show (its own order and
// repetitions, a fixed seed, a limit) runs as written, and its name and
// revision go with the run. A file that is no plan changes nothing.
void TestToolWindows::planFileRunsAsWrittenAndNamesTheRun() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TQualifyPlan plan;
    plan.Name = QStringLiteral("Réception lot 12");
    plan.Revision = 7;
    // Random before the fast screen, with two repetitions of five patterns: an order and counts
    // the check boxes cannot express.
    plan.Entries = {TPlanEntry{TQualifySequence::Random, 2, 5},
                    TPlanEntry{TQualifySequence::FastScreen, 1}};
    // A fixed seed of 42 and a round-trip limit, which the run configuration must carry over
    // unchanged.
    plan.SeedPolicy = TSeedPolicy::Fixed;
    plan.Seed = 42;
    plan.Timeout = std::chrono::milliseconds(10000);
    plan.Limits.RoundTripP99Ms = 5000;
    const QString path = dir.filePath(QStringLiteral("lot12.json"));
    QVERIFY(SaveQualifyPlan(plan, path));

    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    dialog.edtOperator->setText(QStringLiteral("Anne Martin"));
    // Opening the plan names it in the list with its revision and shows its seed, and does not
    // count as an edit.
    QVERIFY(dialog.OpenPlan(path));
    QVERIFY(dialog.cmbPlan->currentText().startsWith(QStringLiteral("Réception lot 12 (rév. 7")));
    QCOMPARE(dialog.edtSeed->text(), QStringLiteral("42"));
    QVERIFY(!dialog.PlanEdited());
    const TQualifyConfig config = dialog.Config();
    QCOMPARE(config.Entries, plan.Entries);
    QCOMPARE(config.Seed, std::uint64_t{42});
    QCOMPARE(config.Limits, plan.Limits);

    // The run keeps the plan's name, revision and entries, and passes within the 5000 ms limit.
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(dialog.Running());
    QVERIFY(PumpUntil([&] { return dialog.HasResult(); }));
    QCOMPARE(dialog.Result().Config.PlanName, QStringLiteral("Réception lot 12"));
    QCOMPARE(dialog.Result().Config.PlanRevision, 7);
    QCOMPARE(dialog.Result().Config.Entries, plan.Entries);
    QCOMPARE(dialog.Result().Verdict(), TQualifyVerdict::Pass);

    const QString notAPlan = dir.filePath(QStringLiteral("autre.json"));
    QFile file(notAPlan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A well-formed file whose entries list is empty; opening it must be refused, leaving the plan
    // opened before in place.
    file.write(R"({"format": "kestrine256-plan", "version": 1, "name": "x", "revision": 1,
                 "entries": [], "timeout_ms": 100})");
    file.close();
    QVERIFY(!dialog.OpenPlan(notAPlan));
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("refusé")));
    QCOMPARE(dialog.CurrentPlan(), plan);
}

// At the smallest size the window takes, every field still shows its
// widest value with its suffix ("100000 motifs"), not a squashed box.
void TestToolWindows::fieldsKeepTheirWidthInTheSmallestWindow() {
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    // Shown and exposed first, so the sizes checked below are those of real laid-out widgets.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Resizing to 0 × 0 is clamped to the minimum size; the loop waits until the window manager
    // has applied it.
    dialog.resize(0, 0); // clamped to the window's minimum
    QVERIFY(PumpUntil([&] { return dialog.size() == dialog.minimumSize(); }));
    // Forces the layout to place the children at this size before their widths are read.
    dialog.layout()->activate();
    int checked = 0;
    // Each spin box must be at least as wide as its size hint, which covers its widest value with
    // its suffix.
    for (QAbstractSpinBox* spin : dialog.findChildren<QAbstractSpinBox*>()) {
        QVERIFY2(spin->width() >= spin->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 : %2 px < %3 px")
                                .arg(spin->objectName())
                                .arg(spin->width())
                                .arg(spin->sizeHint().width())));
        ++checked;
    }
    // The text fields and the plan list must reach both their minimum size hint and their size
    // hint.
    for (QWidget* field :
         {static_cast<QWidget*>(dialog.edtSeed), static_cast<QWidget*>(dialog.edtOperator),
          static_cast<QWidget*>(dialog.edtStation), static_cast<QWidget*>(dialog.cmbPlan)}) {
        QVERIFY2(
            field->width() >= field->minimumSizeHint().width() &&
                field->width() >= field->sizeHint().width(),
            qPrintable(QStringLiteral("%1 : %2 px").arg(field->objectName()).arg(field->width())));
        ++checked;
    }
    // The count guards against a check passing because a field was not found.
    QCOMPARE(checked, 7); // three spin boxes, three text fields, the plan list
}

void TestToolWindows::channelRanges_data() {
    QTest::addColumn<std::vector<int>>("channels");
    QTest::addColumn<QString>("expected");
    // Channels are sorted and repeats dropped; consecutive channels join with an en dash and
    // groups are separated by ", ". An empty list gives a null string.
    QTest::newRow("none") << std::vector<int>{} << QString();
    QTest::newRow("one") << std::vector<int>{42} << QStringLiteral("42");
    QTest::newRow("two apart") << std::vector<int>{3, 5} << QStringLiteral("3, 5");
    QTest::newRow("two in a row") << std::vector<int>{200, 201} << QStringLiteral("200–201");
    // Traced: sorted and without repeats this is 0–7, 12, 200, 201, so the runs are 0–7 and
    // 200–201 with 12 alone.
    QTest::newRow("mixed, unsorted, repeated")
        << std::vector<int>{12, 0, 1, 2, 3, 4, 5, 6, 7, 201, 200, 12}
        << QStringLiteral("0–7, 12, 200–201");
    std::vector<int> all(256);
    for (int n = 0; n < 256; ++n)
        all[static_cast<std::size_t>(n)] = n;
    QTest::newRow("every channel") << all << QStringLiteral("0–255");
    QTest::newRow("ends") << std::vector<int>{0, 255} << QStringLiteral("0, 255");
}

void TestToolWindows::channelRanges() {
    QFETCH(std::vector<int>, channels);
    QFETCH(QString, expected);
    QCOMPARE(ChannelRanges(channels), expected);
}

// One line per cause, whatever the number of channels: the channels of a
// kind together, each net and drive on its own, unconfirmed ones apart.
void TestToolWindows::failuresGroupedByCause() {
    TQualifyResult result;
    // The timeout shows up in the no-acknowledgement line as "100 ms".
    result.Config.Timeout = std::chrono::milliseconds(100);
    // Builds a finding on one channel; confirmed unless told otherwise.
    auto one = [](TFindingKind kind, int channel, bool confirmed = true) {
        TChannelFinding f;
        f.Kind = kind;
        f.Channels = {channel};
        f.Confirmed = confirmed;
        return f;
    };
    for (int n = 0; n < 256; ++n)
        result.Findings.push_back(one(TFindingKind::NoAcknowledgement, n));
    // Put first so the stuck-at-0 cause appears before the no-acknowledgement one; the expected
    // lines follow the order in which each cause first appears.
    result.Findings.insert(result.Findings.begin(), one(TFindingKind::StuckAt0, 17));
    TChannelFinding net;
    net.Kind = TFindingKind::Short;
    // A short over three channels is a single finding and gets its own line listing them.
    net.Channels = {60, 61, 62};
    result.Findings.push_back(net);
    // These join channel 17 in one stuck-at-0 line: 17, 4, 5, 6 and 9 sorted give 4–6, 9, 17,
    // counted as 5 channels.
    for (int n : {4, 5, 6, 9})
        result.Findings.push_back(one(TFindingKind::StuckAt0, n));
    TChannelFinding drive;
    drive.Kind = TFindingKind::Drive;
    drive.Channels = {40, 41};
    result.Findings.push_back(drive);
    // Unconfirmed findings are counted apart and marked "(à confirmer)"; 90 and 91 collapse to
    // 90–91.
    result.Findings.push_back(one(TFindingKind::Intermittent, 90, false));
    result.Findings.push_back(one(TFindingKind::Intermittent, 91, false));
    // A single channel takes the singular form, "1 voie collée à 1".
    result.Findings.push_back(one(TFindingKind::StuckAt1, 128));

    // 256 no-acknowledgement findings still make a single line, whose range is 0–255.
    QCOMPARE(FailureGroups(result),
             (QStringList{
                 QStringLiteral("5 voies collées à 0 : 4–6, 9, 17"),
                 QStringLiteral("256 voies sans accusé de réception dans le délai de 100 ms : "
                                "0–255"),
                 QStringLiteral("court-circuit entre les voies 60, 61, 62"),
                 QStringLiteral("la voie 40 entraîne la voie 41"),
                 QStringLiteral("2 voies intermittentes (à confirmer) : 90–91"),
                 QStringLiteral("1 voie collée à 1 : 128"),
             }));
}

void TestToolWindows::refusedNames_data() {
    QTest::addColumn<QString>("operatorName");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("expected");
    // The expected column is the object name of the field that must take the focus and the invalid
    // mark.
    const QString sound = QStringLiteral("Anne Martin");
    const QString op = QStringLiteral("edtOperator");
    const QString st = QStringLiteral("edtStation");
    // A null station leaves the station field at its default, so only the operator is at fault.
    QTest::newRow("blank operator") << QStringLiteral("   ") << QString() << op;
    QTest::newRow("control character") << QStringLiteral("Anne\x01Martin") << QString() << op;
    QTest::newRow("tab") << QStringLiteral("Anne\tMartin") << QString() << op;
    // A Unicode line separator would break a line inside the reports; the same goes for the
    // paragraph separator in a station name.
    QTest::newRow("line separator")
        << QStringLiteral("Anne\u2028verdict,CONFORME") << QString() << op;
    QTest::newRow("station with a control character")
        << sound << QStringLiteral("Banc\x1b[2J") << st;
    QTest::newRow("station with a paragraph separator")
        << sound << QStringLiteral("Banc\u20293") << st;
}

// A refused name starts nothing and is not remembered: the reports could
// not print it on one line of its own.
void TestToolWindows::refusedNames() {
    QFETCH(QString, operatorName);
    QFETCH(QString, station);
    QFETCH(QString, expected);
    // An operator is stored before the refused attempt, so the checks at the end show that the
    // refused name did not replace it.
    QSettings().clear();
    QVERIFY(TOperatorSettings::SetOperator(QStringLiteral("Paul Girard")));
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    OnlyTheWalkingSequences(dialog);
    dialog.edtOperator->setText(operatorName);
    // A null station means this row tests only the operator name.
    if (!station.isNull())
        dialog.edtStation->setText(station);
    QTest::mouseClick(dialog.btnStart, Qt::LeftButton);
    QVERIFY(!dialog.Running());
    QCOMPARE(dialog.focusWidget()->objectName(), expected);
    QVERIFY(dialog.findChild<QLineEdit*>(expected)->property("invalid").toBool());
    // A blank name asks for one ("Indiquez…") while a name with a forbidden character is refused;
    // either message passes here.
    QVERIFY(dialog.lblSummary->text().contains(QStringLiteral("refusé")) ||
            dialog.lblSummary->text().contains(QStringLiteral("Indiquez")));
    // Nothing reached the device and nothing was stored: the operator is still Paul Girard and the
    // station still the host name.
    QVERIFY(host.bus.OutputReports(host.id).empty());
    QCOMPARE(TOperatorSettings::Operator(), QStringLiteral("Paul Girard"));
    QCOMPARE(TOperatorSettings::Station(), QSysInfo::machineHostName());
}

void TestToolWindows::journalListensWhileShown() {
    StubHub hub;
    TfmJournal journal(hub, nullptr);
    // The journal registers with the hub only while shown: not on construction, but on show, and
    // it unregisters on hide.
    QCOMPARE(hub.listener, nullptr);
    journal.show();
    QCOMPARE(hub.listener, static_cast<TReportListener*>(&journal));
    const Bytes report = {0x00, 0xAB, 0xCD};
    // Called through the hub's listener as the hub would, with no device, and a three-byte report.
    hub.listener->ReportWritten(nullptr, report.data(), report.size());
    // The row count is checked only after Refresh, which brings the written report into the table.
    journal.Refresh();
    QCOMPARE(journal.tvLines->model()->rowCount(), 1);
    journal.hide();
    QCOMPARE(hub.listener, nullptr);
}

// Within a window each access key leads to one control only: a key shared by
// two would only move the focus between them.
void TestToolWindows::accessKeysAreUnique() {
    // Gathers the captions of one window by access key, so a key used twice ends up with two
    // captions.
    auto keysOf = [](const QWidget& window) {
        QMap<QKeySequence, QStringList> keys;
        auto note = [&](const QString& caption) {
            // An empty sequence means the caption has no access key, and it is skipped.
            const QKeySequence key = QKeySequence::mnemonic(caption);
            if (!key.isEmpty())
                keys[key] << caption;
        };
        for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
            note(button->text());
        for (const QLabel* label : window.findChildren<QLabel*>())
            if (label->buddy() != nullptr) // else a '&' is only text
                note(label->text());
        for (const QGroupBox* group : window.findChildren<QGroupBox*>())
            note(group->title());
        return keys;
    };
    StubHost host(Interface(u"Quivane 256 canaux", u"KQ256-000001"));
    TfmQualify dialog(host, nullptr);
    StubHub hub;
    TfmJournal journal(hub, nullptr);
    for (const QWidget* window :
         {static_cast<const QWidget*>(&dialog), static_cast<const QWidget*>(&journal)}) {
        const auto keys = keysOf(*window);
        // At least five keys per window, so the check cannot pass on a window where captions were
        // not found.
        QVERIFY2(keys.size() >= 5, qPrintable(window->objectName()));
        for (auto it = keys.begin(); it != keys.end(); ++it)
            QVERIFY2(it.value().size() == 1, qPrintable(it.value().join(QStringLiteral(" / "))));
    }
}

void TestToolWindows::placedBesideOrCentred_data() {
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("expected");
    // A 1400 x 900 screen with a 30-pixel panel at its top.
    QTest::newRow("room on the right")
        << QRect(100, 100, 690, 520) << QSize(400, 300) << QPoint(798, 100);
    // The right side would end at 700 + 690 + 8 + 400 = 1798; on the left, 700 − 8 − 400 = 292.
    QTest::newRow("only on the left")
        << QRect(700, 100, 690, 520) << QSize(400, 300) << QPoint(292, 100);
    // 500 wide fits neither side (990 + 8 + 500 > 1400, 300 − 8 − 500 < 0), so it is centred on
    // the owner: centre (645, 460) minus half the size (250, 150) gives (395, 310).
    QTest::newRow("neither side: centred")
        << QRect(300, 200, 690, 520) << QSize(500, 300) << QPoint(395, 310);
    // Centred it would be at (245, 460) and end at 1060, below 900, so it moves up to 900 − 600 =
    // 300.
    QTest::newRow("centred, kept on the screen")
        << QRect(300, 500, 690, 520) << QSize(800, 600) << QPoint(245, 300);
    // Taller than the 870-pixel area, it goes to the top at y = 30 so its title bar stays
    // reachable.
    QTest::newRow("taller than the screen: title bar in sight")
        << QRect(100, 100, 690, 520) << QSize(400, 1000) << QPoint(798, 30);
    // Beside the owner at its top, y = 600, the window ends exactly at the bottom edge, 600 + 300
    // = 900.
    QTest::newRow("beside, pushed up from the bottom")
        << QRect(100, 600, 690, 280) << QSize(400, 300) << QPoint(798, 600);
}

void TestToolWindows::placedBesideOrCentred() {
    QFETCH(QRect, owner);
    QFETCH(QSize, size);
    QFETCH(QPoint, expected);
    // The same free area as in the rows: 1400 × 900 less the 30-pixel panel at the top.
    const QRect room(0, 30, 1400, 870);
    const QPoint at = ToolWindowPosition(owner, size, room);
    QCOMPARE(at, expected);
    // Any window that fits must lie wholly inside the area; only one taller than it may overflow.
    QVERIFY(room.contains(QRect(at, size)) || size.height() > room.height());
}

QTEST_MAIN(TestToolWindows)
#include "toolwindows_test.moc"
