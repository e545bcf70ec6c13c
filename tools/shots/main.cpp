// Takes a picture of each window with its frame, as a window manager draws
// it, into the folder given: the main window with the demo's control window
// and the "Outils" menu open, the journal with a few lines, the test of the
// channels, the device's properties, Qt's save dialog, the history of the
// runs over a small made-up database and a production station with four
// sockets (two passed, one failed, one running). Run under an X server with a
// window manager (scripts/screenshots).
#include "app/TSocketPanel.h"
#include "app/frmHistory.h"
#include "app/frmJournal.h"
#include "app/frmMain.h"
#include "app/frmQualify.h"
#include "app/frmStation.h"
#include "app/uLanguage.h"
#include "app/uRes.h"
#include "app/uVersionRes.h"
#include "platform/messages.h"
#include "platform/setupapitypes.h"
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"
#include "records/RecordsDatabase.h"
#include "tests/records/records_fixture.h"
#include "tools/demo/frmDemoControl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {

// Runs the events until cond holds or a minute has passed.
bool PumpUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > 60000)
            return false;
        kplat::ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The window manager frames and places a window after it is mapped, and
// redraws a moment later: a short settling time, for pictures only.
void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        kplat::ProcessMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

class TShooter {
public:
    explicit TShooter(QString folder) : FFolder(std::move(folder)) {}

    // The windows' frames together, as the screen shows them.
    bool Shoot(const QString& name, std::initializer_list<const QWidget*> windows) {
        QRect area;
        for (const QWidget* window : windows) {
            if (!PumpUntil([window] {
                    return window->isVisible() && window->windowHandle() != nullptr &&
                           window->windowHandle()->isExposed();
                }))
                return Failed(name, QStringLiteral("%1 never shown").arg(window->objectName()));
            area |= window->frameGeometry();
        }
        Settle();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
            0, area.x(), area.y(), area.width(), area.height());
        const QString path = QDir(FFolder).filePath(name);
        if (!shot.save(path, "PNG"))
            return Failed(name, QStringLiteral("%1 x %2 at %3, %4 not saved")
                                    .arg(area.width())
                                    .arg(area.height())
                                    .arg(area.x())
                                    .arg(area.y()));
        std::printf("%s\n", qPrintable(path));
        return true;
    }

    // The modal window that action opens, shot then closed.
    bool ShootModal(const QString& name, const std::function<void()>& action) {
        bool shot = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible())
                return;
            poll.stop();
            shot = Shoot(name, {modal});
            QMetaObject::invokeMethod(modal, "reject");
        });
        poll.start(50);
        action();
        return shot;
    }

    QString PathOf(const QString& name) const { return QDir(FFolder).filePath(name); }

private:
    bool Failed(const QString& name, const QString& why) {
        std::fprintf(stderr, "kestrine256-shots: no picture of %s: %s\n", qPrintable(name),
                     qPrintable(why));
        return false;
    }
    QString FFolder;
};

// A few weeks of a small production, three stations.
bool MadeUpRuns(const TRecordsLocation& location) {
    TRecordsDatabase db;
    if (!db.Open(location))
        return false;
    for (int index = 0; index < 600; ++index)
        if (db.Insert(kestrine::test::ProductionRun(index)) != TInsertOutcome::Inserted)
            return false;
    return true;
}

bool ShootHistory(TShooter& shooter, QWidget* owner) {
    QTemporaryDir dir;
    TRecordsLocation location;
    location.FilePath = dir.filePath(QStringLiteral("qualifications.sqlite"));
    if (!dir.isValid() || !MadeUpRuns(location))
        return false;
    TfmHistory history(location, owner);
    history.show();
    if (!PumpUntil([&] { return history.Statistics().has_value(); }))
        return false;
    return shooter.Shoot(QStringLiteral("tools-history.png"), {&history});
}

// A unit on its own USB port, with its serial number and faults.
kplat::sim::SimDeviceId PlugUnit(kplat::sim::SimBus& bus, const char16_t* port,
                                 const char16_t* serial, const QString& fault,
                                 std::chrono::milliseconds ackDelay) {
    auto faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    if (!fault.isEmpty())
        faults->Apply(fault.toStdString());
    auto model = kplat::sim::Kestrine256Interface(faults, ackDelay);
    model.SerialNumber = WideString(serial);
    model.Properties[SPDRP_LOCATION_PATHS] = kplat::MultiTextProperty({WideString(port)});
    return bus.Plug(std::move(model));
}

// Four sockets: two passed, one failed, one still running.
bool ShootStation(TShooter& shooter, TfmMain& window, kplat::sim::SimBus& bus,
                  kplat::sim::SimDeviceId demoInterface) {
    // The demo's own interface leaves: the station shows its four units only.
    bus.Unplug(demoInterface);
    // The station's settings go to a test folder, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    // No unit of an earlier shot is "already tested" in this one.
    QFile::remove(TRecordsLocation::DefaultFilePath());
    QTemporaryDir dir;
    TQualifyPlan plan = FastScreenPlan();
    plan.Revision = 3;
    plan.Timeout = std::chrono::seconds(5); // the slow unit is still running when shot
    const QString planPath = dir.filePath(QStringLiteral("plan-ligne-2.json"));
    if (!SaveQualifyPlan(plan, planPath))
        return false;
    window.ActToolsStationExecute();
    TfmStation* station = window.StationWindow();
    station->edtOperator->setText(QStringLiteral("Camille Martin"));
    station->edtStation->setText(QStringLiteral("Ligne 2"));
    station->edtPlan->setText(planPath);
    station->edtReports->setText(dir.path());
    station->spnSockets->setValue(4);
    if (!station->StartStation()) {
        std::fprintf(stderr, "kestrine256-shots: station: %s\n",
                     qPrintable(station->lblStatus->text()));
        return false;
    }
    PlugUnit(bus, u"1-1.1", u"KQ256-004211", QString(), std::chrono::milliseconds(0));
    PlugUnit(bus, u"1-1.2", u"KQ256-004212", QString(), std::chrono::milliseconds(0));
    PlugUnit(bus, u"1-1.3", u"KQ256-004213", QStringLiteral("stuck0:17"),
             std::chrono::milliseconds(0));
    PlugUnit(bus, u"1-1.4", u"KQ256-004214", QString(), std::chrono::milliseconds(1500));
    auto verdicts = [station] {
        int done = 0;
        for (int i = 0; i < station->PanelCount(); ++i)
            done += station->Panel(i)->lblVerdict->text() != QStringLiteral("EN COURS");
        return done;
    };
    if (!PumpUntil([&] { return station->PanelCount() == 4 && verdicts() == 3; })) {
        std::fprintf(stderr, "kestrine256-shots: station: %d sockets, %d verdicts\n",
                     station->PanelCount(), verdicts());
        return false;
    }
    // Rendered by itself: wider than the room the window manager gives it
    // beside the main window.
    Settle();
    const bool ok =
        station->grab().save(shooter.PathOf(QStringLiteral("tools-station.png")), "PNG");
    station->close();
    return ok;
}

int Shots(const QString& folder, kplat::sim::SimBus& bus, kplat::sim::SimDeviceId interfaceId) {
    TfmMain window;
    auto* control = new TfmDemoControl(bus, interfaceId, &window);
    control->MakeRoomBeside(&window);
    control->FollowWindow(&window);
    window.show();
    TShooter shooter(folder);
    bool ok = PumpUntil([&] { return window.lbHidDevices->count() > 0 && control->isVisible(); });
    // A few channels on, so that the journal has lines and the grid lights.
    for (int n : {0, 9, 42, 255})
        if (auto* button = window.findChild<QWidget*>(QStringLiteral("Btn_%1").arg(n)))
            QMetaObject::invokeMethod(button, "click");
    Settle();
    ok = shooter.Shoot(QStringLiteral("tools-demo-windows.png"), {&window, control}) && ok;

    window.activateWindow();
    window.menuBar()->setActiveAction(window.Outils1->menuAction());
    ok = PumpUntil([&] { return window.Outils1->isVisible(); }) &&
         shooter.Shoot(QStringLiteral("tools-menu.png"), {&window, window.Outils1}) && ok;
    window.Outils1->close();

    window.ActToolsJournal->trigger();
    TfmJournal* journal = window.JournalWindow();
    for (int n : {1, 2, 3})
        if (auto* button = window.findChild<QWidget*>(QStringLiteral("Btn_%1").arg(n)))
            QMetaObject::invokeMethod(button, "click");
    PumpUntil([&] { return journal->Ring().Size() >= 6; });
    journal->Refresh();
    ok = shooter.Shoot(QStringLiteral("tools-journal.png"), {journal}) && ok;
    ok = shooter.ShootModal(QStringLiteral("tools-save-dialog.png"), [&] {
        QMetaObject::invokeMethod(journal->btnExport, "click");
    }) && ok;
    journal->close();

    window.ActToolsQualify->trigger();
    ok = shooter.Shoot(QStringLiteral("tools-qualify.png"), {window.QualifyWindow()}) && ok;
    window.QualifyWindow()->close();

    window.lbHidDevices->setCurrentRow(0);
    ok = shooter.ShootModal(QStringLiteral("tools-properties.png"), [&] {
        window.ActToolsDeviceProperties->trigger();
    }) && ok;
    ok = ShootHistory(shooter, &window) && ok;
    ok = ShootStation(shooter, window, bus, interfaceId) && ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    {
        QApplication application(argc, argv);
        InstallFrenchTranslations();
        RegisterProgramVersion();
        InitAppResources();
        const QStringList args = QApplication::arguments();
        const QString folder = args.size() > 1 ? args[1] : QStringLiteral("docs");
        kplat::sim::SimBus& bus = kplat::sim::UseSimulatedBus();
        status = Shots(folder, bus, bus.Plug(TfmDemoControl::InterfaceModel()));
    }
    kplat::sim::ReleaseSimulatedBus();
    return status;
}
