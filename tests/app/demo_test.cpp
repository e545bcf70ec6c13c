// The demo's composition: the main window over the simulated bus with the
// control window that plugs devices in and pulls them out.
#include "tests/app/app_bench.h"

#include "app/uMisc.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "hid/HidDevice.h"
#include "tools/demo/TDemoFaultPanel.h"
#include "tools/demo/frmDemoControl.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QtTest>

using namespace kestrine::test;

// Each test gets a fresh bench, window and control window through init and cleanup, so no plugged
// device or held state passes from one test to the next.
class TestDemo : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() {
        // The interface faults are reached through a static accessor, not through the bench, so
        // they are cleared here or a fault added by one test would still act in the next.
        TfmDemoControl::InterfaceFaults()->Clear();
        bench.reset();
    }

    void startsWithTheInterfaceAndAnswersClicks();
    void controlWindowPlugsAndPullsOut();
    void readErrorPassesAndReadingGoesOn();
    void textsAreWhole();
    void placedBesideTheMainWindow();
    void faultPanelGivesTheInterfaceItsFaults();
    void faultPanelOffersEveryKind();

private:
    std::unique_ptr<AppBench> bench;
    SimDeviceId iface = 0;
    TfmDemoControl* control = nullptr;
};

void TestDemo::init() {
    bench = std::make_unique<AppBench>();
    // The interface is plugged before Start so the first scan, run as the window is shown, already
    // finds and holds it.
    iface = bench->bus->Plug(TfmDemoControl::InterfaceModel());
    bench->Start();
    // The control window is a child of the main window, so it is deleted with it when cleanup
    // resets the bench.
    control = new TfmDemoControl(*bench->bus, iface, bench->window.get());
    control->show();
}

void TestDemo::startsWithTheInterfaceAndAnswersClicks() {
    TfmMain& w = *bench->window;
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(iface));
    // Waiting for the read thread comes before the click, because an acknowledgement sent before
    // the handle is open reaches no reader and the LED would never light.
    QVERIFY(bench->WaitUntilReading());
    bench->Click(42);
    QVERIFY(bench->PumpUntil([&] { return bench->Led(42)->LedOn(); }));
    // Exactly one lit LED shows the click reached only channel 42.
    QCOMPARE(bench->LitLeds(), 1);
}

void TestDemo::controlWindowPlugsAndPullsOut() {
    TfmMain& w = *bench->window;
    QCOMPARE(ShownCaption(control->btnInterface->text()), QStringLiteral("Débrancher l'interface"));
    QCOMPARE(QKeySequence::mnemonic(control->btnInterface->text()),
             QKeySequence(Qt::ALT | Qt::Key_I));
    QTest::mouseClick(control->btnInterface, Qt::LeftButton);
    bench->Pump();
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
    QCOMPARE(ShownCaption(control->btnInterface->text()), QStringLiteral("Brancher l'interface"));
    QCOMPARE(QKeySequence::mnemonic(control->btnInterface->text()),
             QKeySequence(Qt::ALT | Qt::Key_I)); // the same key in both states
    // A read error can only be injected while the interface is plugged in.
    QVERIFY(!control->btnReadError->isEnabled());

    QTest::mouseClick(control->btnOther, Qt::LeftButton);
    bench->Pump();
    QCOMPARE(bench->Lines(),
             QStringList{QStringLiteral("Pavé numérique USB - VID=2A3C, PID=0104, Size=000C, "
                                        "Ver=0210")});
    // A device with foreign IDs is listed but never detected.
    QVERIFY(!DeviceDetected);

    // The look-alike is held on the interface's IDs while the interface is out.
    QTest::mouseClick(control->btnLookalike, Qt::LeftButton);
    bench->Pump();
    QVERIFY(DeviceDetected);
    QVERIFY(bench->Lines().contains(
        QStringLiteral("Carte d'acquisition 16 voies - VID=1234, PID=0001, Size=000C, Ver=0100")));
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));

    // Plugging the interface back in makes the window hold it instead of the look-alike; the
    // product name tells which one is held.
    QTest::mouseClick(control->btnInterface, Qt::LeftButton); // back in: it is taken
    bench->Pump();
    QVERIFY(w.MyHidDev != nullptr);
    QCOMPARE(QString::fromStdU16String(w.MyHidDev->ProductName()),
             QStringLiteral("Quivane 256 canaux"));
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
}

void TestDemo::readErrorPassesAndReadingGoesOn() {
    QVERIFY(bench->WaitUntilReading());
    bench->Click(3);
    QVERIFY(bench->PumpUntil([&] { return bench->Led(3)->LedOn(); }));
    QTest::mouseClick(control->btnReadError, Qt::LeftButton);
    // The error shows on the status bar's second panel, named by the held device's product string.
    QVERIFY(bench->PumpUntil([&] {
        return bench->window->StatusPanelText(1) ==
               QStringLiteral("HID Error: Quivane 256 canaux 31");
    }));
    QVERIFY(!control->lblNote->text().isEmpty());
    QVERIFY(control->btnReadError->isEnabled());
    // The acknowledgement replayed by the read error leaves LED 3 as it was and lights nothing
    // else.
    QVERIFY(bench->Led(3)->LedOn()); // the repeated acknowledgement changed nothing
    QCOMPARE(bench->LitLeds(), 1);
    bench->Click(7);
    // A new command answered after the error proves the read thread kept running.
    QVERIFY(bench->PumpUntil([&] { return bench->Led(7)->LedOn(); }));
}

// Every caption fits its button in both states, and the note's wrapped lines
// all fit once it is shown.
void TestDemo::textsAreWhole() {
    QVERIFY(QTest::qWaitForWindowExposed(control));
    QCOMPARE(control->font(), bench->window->ClientArea->font()); // the main window's face
    QCOMPARE(control->btnInterface->font(), bench->window->ClientArea->font());
    auto fits = [](const QPushButton* button) {
        return button->width() >= button->sizeHint().width();
    };
    // Each round clicks Other and Lookalike, which flips their captions, so the second round
    // checks each button in its other state.
    for (int round = 0; round < 2; ++round) {
        for (const QPushButton* button : {control->btnInterface, control->btnOther,
                                          control->btnLookalike, control->btnReadError})
            QVERIFY2(fits(button), qPrintable(button->text()));
        QTest::mouseClick(control->btnOther, Qt::LeftButton);
        QTest::mouseClick(control->btnLookalike, Qt::LeftButton);
        bench->Pump();
    }

    QTest::mouseClick(control->btnReadError, Qt::LeftButton);
    // The note changes the window's size, which is laid out only once the events run, so the
    // checks below would see the old geometry without this.
    QCoreApplication::processEvents(); // the window takes its new size
    QVERIFY(!control->lblNote->text().isEmpty());
    QVERIFY(control->lblNote->height() >=
            control->lblNote->heightForWidth(control->lblNote->width()));
    QVERIFY(control->rect().contains(control->lblNote->geometry()));
}

// Beside the main window, right of it, title bar on the screen.
void TestDemo::placedBesideTheMainWindow() {
    TfmMain& w = *bench->window;
    control->hide();
    // FollowWindow shows the control window again, placed against the main window.
    control->FollowWindow(&w);
    QVERIFY(control->isVisible());
    const QRect main = w.frameGeometry();
    const QRect placed = control->frameGeometry();
    const QRect screen = w.screen()->availableGeometry();
    QVERIFY(placed.left() > main.right());
    // The top is clamped to the screen: a main window at top -10 on a screen starting at 0 gives a
    // top of 0, keeping the title bar reachable.
    QCOMPARE(placed.top(), std::max(main.top(), screen.top()));
    QVERIFY(screen.contains(placed.topLeft()));

    w.move(w.pos() + QPoint(0, 40)); // where the window manager puts it, or the user
    QCoreApplication::processEvents();
    // The control window keeps following after placement: moving the main window 40 pixels down
    // moves it too.
    QCOMPARE(control->frameGeometry().top(), w.frameGeometry().top());
}

void TestDemo::faultPanelGivesTheInterfaceItsFaults() {
    QVERIFY(bench->WaitUntilReading());
    TDemoFaultPanel& panel = *control->grpFaults;
    QCOMPARE(panel.lblFaults->text(), QStringLiteral("Aucun défaut : l'interface est saine."));
    panel.cbKind->setCurrentIndex(1); // "Voie collée à 1"
    QCOMPARE(panel.cbKind->currentText(), QStringLiteral("Voie collée à 1"));
    panel.spnChannel->setValue(5);
    QTest::mouseClick(panel.btnAdd, Qt::LeftButton);
    panel.cbKind->setCurrentIndex(2); // "Court-circuit (OU câblé)"
    panel.spnChannel->setValue(40);
    panel.spnOther->setValue(41);
    // The words are checked before Add so the panel's encoding of a short is pinned, not just its
    // effect.
    QCOMPARE(panel.FaultWords(), QStringLiteral("short:40,41"));
    QTest::mouseClick(panel.btnAdd, Qt::LeftButton);
    QCOMPARE(panel.lblFaults->text(),
             QStringLiteral("Défauts : voie 5 collée à 1 ; voies 40, 41 en court-circuit (OU)."));
    // A second fault on a shorted channel is refused, and says why.
    panel.cbKind->setCurrentIndex(0); // "Voie collée à 0"
    panel.spnChannel->setValue(41);
    // Channel 41 is already part of the short, so a stuck fault on it contradicts and the panel
    // shows the refusal instead of the list.
    QTest::mouseClick(panel.btnAdd, Qt::LeftButton);
    QVERIFY2(panel.lblFaults->text().startsWith(
                 QStringLiteral("Défaut refusé : défauts contradictoires sur la voie 41")),
             qPrintable(panel.lblFaults->text()));

    bench->Click(40); // channel 41 follows, channel 5 reads 1
    // Three LEDs: 40 as commanded, 41 through the OR short, and 5 because it is stuck at 1.
    QVERIFY(bench->PumpUntil([&] { return bench->LitLeds() == 3; }));
    QVERIFY(bench->Led(5)->LedOn() && bench->Led(40)->LedOn() && bench->Led(41)->LedOn());

    QTest::mouseClick(panel.btnClear, Qt::LeftButton);
    bench->Click(40);
    // After clearing, neither the short nor the stuck channel 5 lights anything.
    QVERIFY(bench->PumpUntil([&] { return bench->LitLeds() == 0; }));
}

// Every kind the panel offers makes words the interface takes, with the
// fields that kind uses.
void TestDemo::faultPanelOffersEveryKind() {
    TDemoFaultPanel& panel = *control->grpFaults;
    panel.spnChannel->setValue(60);
    panel.spnOther->setValue(61);
    // All fields are set once before the loop; each kind picks only the ones it uses, which is why
    // one value serves several kinds.
    panel.spnProbability->setValue(0.25);
    panel.spnLag->setValue(2);
    panel.spnDelay->setValue(40);
    const QStringList expected{QStringLiteral("stuck0:60"),    QStringLiteral("stuck1:60"),
                               QStringLiteral("short:60,61"),  QStringLiteral("short-and:60,61"),
                               QStringLiteral("drive:60>61"),  QStringLiteral("noack:60"),
                               QStringLiteral("flip:60:0.25"), QStringLiteral("lag:2"),
                               QStringLiteral("drop:0.25"),    QStringLiteral("slow:40")};
    // Comparing the count makes a kind added to the panel fail here until its words are listed.
    QCOMPARE(panel.cbKind->count(), expected.size());
    for (int i = 0; i < panel.cbKind->count(); ++i) {
        panel.cbKind->setCurrentIndex(i);
        QCOMPARE(panel.FaultWords(), expected[i]);
        // Each kind is applied to its own fresh fault set, because stuck0 and stuck1 on channel 60
        // together would be refused as contradictory.
        kplat::sim::SimInterfaceFaults fresh;
        std::string why;
        QVERIFY2(fresh.Apply(panel.FaultWords().toStdString(), &why), why.c_str());
    }
    panel.cbKind->setCurrentIndex(2);
    // For a short, the channel list field takes over from the two spin boxes and can hold more
    // than two channels.
    panel.edtChannels->setText(QStringLiteral("60,61,62"));
    QCOMPARE(panel.FaultWords(), QStringLiteral("short:60,61,62"));
    QVERIFY(panel.edtChannels->isEnabled());
    panel.cbKind->setCurrentIndex(7); // lag: no channel
    QVERIFY(!panel.spnChannel->isEnabled());
    QVERIFY(panel.spnLag->isEnabled());
}

QTEST_MAIN(TestDemo)
#include "demo_test.moc"
