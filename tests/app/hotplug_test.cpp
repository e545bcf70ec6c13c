// Devices plugged in and pulled out while the window runs: the interface is
// taken and given back, the state follows, a device held on the interface's
// IDs alone is held for real, and "Forcer énumération USB" re-lists without
// scanning. Read errors of the held device reach the status bar.
#include "tests/app/app_bench.h"

#include "app/uRes.h"
#include "app/uUsb.h"
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "platform/uithread.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <thread>

using namespace kestrine::test;

#define QVERIFY_SOUND(bench)                                                                       \
    QVERIFY2((bench)->Inconsistency().isEmpty(), qPrintable((bench)->Inconsistency()))

class TestHotplug : public QObject {
    Q_OBJECT

private slots:
    void init() { bench = std::make_unique<AppBench>(); }
    void cleanup() { bench.reset(); }

    void plugInWhileRunning();
    void pullOutAndPlugBackIn();
    void otherDevicesComeAndGo();
    void deviceWithTheInterfaceIdsOnly();
    void interfaceTakesThePlaceOfAnIdsOnlyDevice();
    void lookalikeIsGivenBackWhenTheInterfaceGoes();
    void lookalikeArrivingWhileNothingIsHeldIsHeld();
    void interfaceThatMayNotBeOpened();
    void forcedEnumerationKeepsTheInterface();
    void forcedEnumerationDoesNotScan();
    void readErrorsInTheStatusBar_data();
    void readErrorsInTheStatusBar();

private:
    std::unique_ptr<AppBench> bench;
};

void TestHotplug::plugInWhileRunning() {
    bench->Plug(OtherDevice(QStringLiteral("Souris optique")));
    TfmMain& w = bench->Start();
    QVERIFY(!DeviceDetected);

    const SimDeviceId id = bench->Plug(Interface());
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY_SOUND(bench);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
    QVERIFY(bench->Lines().contains(LineOf(Interface())));
    QVERIFY(bench->bus->OutputReports(id).empty());

    QVERIFY(bench->WaitUntilReading());
    QVERIFY(bench->bus->InjectInputReport(id, Report({0x01})));
    QVERIFY(bench->PumpUntil([&] { return bench->Led(0)->LedOn(); }));
}

void TestHotplug::pullOutAndPlugBackIn() {
    const SimDeviceId first = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    bench->Click(3);
    bench->Click(200);
    QVERIFY(bench->bus->WaitForOutputReport(first, std::chrono::seconds(10)));
    QVERIFY(bench->bus->WaitForOutputReport(first, std::chrono::seconds(10)));

    bench->Unplug(first);
    bench->Pump();
    QVERIFY(w.MyHidDev == nullptr);
    QVERIFY(!DeviceDetected);
    QVERIFY_SOUND(bench);
    QCOMPARE(w.HidCtl1->NumCheckedOutDevices() + w.HidCtl1->NumCheckedInDevices(), 0);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
    QVERIFY(bench->Lines().isEmpty());
    // The command state is kept while the interface is away.
    QVERIFY(bench->Button(3)->Down());
    QVERIFY(bench->Button(200)->Down());
    QCOMPARE(OutputReport.Data[0], BYTE{0x08});
    QCOMPARE(OutputReport.Data[25], BYTE{0x01});

    const SimDeviceId second = bench->Plug(Interface());
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(second));
    QVERIFY_SOUND(bench);
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
    QVERIFY(bench->Button(3)->Down());
    QVERIFY(bench->bus->OutputReports(second).empty()); // nothing until the next click

    bench->Click(5);
    std::vector<BYTE> data(26, 0);
    data[0] = 0x28;
    data[25] = 0x01;
    QCOMPARE(bench->bus->WaitForOutputReport(second, std::chrono::seconds(10)),
             std::optional<std::vector<BYTE>>(Report(data)));
}

void TestHotplug::otherDevicesComeAndGo() {
    const SimDeviceId id = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    THidDevice* held = w.MyHidDev;
    const DeviceDesc mouse = OtherDevice(QStringLiteral("Souris optique"));
    const SimDeviceId other = bench->Plug(mouse);
    bench->Pump();
    QCOMPARE(bench->Lines(), (QStringList{LineOf(Interface()), LineOf(mouse)}));
    bench->Unplug(other);
    bench->Pump();
    QCOMPARE(bench->Lines(), QStringList{LineOf(Interface())});
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY(w.MyHidDev == held); // kept across the changes
    QVERIFY_SOUND(bench);
}

// A device with the interface's IDs under another product string is taken
// while nothing else is held, and then it really is held: the label tells
// the truth, clicks are written to it, and pulling it out ends the detection.
void TestHotplug::deviceWithTheInterfaceIdsOnly() {
    TfmMain& w = bench->Start();
    const SimDeviceId id = bench->Plug(IdsOnly());
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY_SOUND(bench);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));

    QVERIFY(bench->WaitUntilReading());
    bench->Click(8);
    QCOMPARE(bench->bus->WaitForOutputReport(id, std::chrono::seconds(10)),
             std::optional<std::vector<BYTE>>(Report({0x00, 0x01})));
    QVERIFY(bench->PumpUntil([&] { return bench->Led(8)->LedOn(); }));

    // Rescans keep it held, checked out once.
    bench->Plug(OtherDevice(QStringLiteral("Souris optique")));
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY_SOUND(bench);

    bench->Unplug(id);
    bench->Pump();
    QVERIFY(w.MyHidDev == nullptr);
    QVERIFY_SOUND(bench);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
}

void TestHotplug::interfaceTakesThePlaceOfAnIdsOnlyDevice() {
    const SimDeviceId idsOnly = bench->Plug(IdsOnly());
    TfmMain& w = bench->Start();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(idsOnly));

    const SimDeviceId iface = bench->Plug(Interface());
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(iface));
    QVERIFY_SOUND(bench); // the other one went back to the controller
    QCOMPARE(w.HidCtl1->NumCheckedInDevices(), 1);
    bench->Click(0);
    QVERIFY(bench->bus->WaitForOutputReport(iface, std::chrono::seconds(10)));
    QVERIFY(bench->bus->OutputReports(idsOnly).empty());

    // Without the interface, the device with its IDs alone is not taken
    // back: the window shows that the interface went.
    bench->Unplug(iface);
    bench->Pump();
    QVERIFY(w.MyHidDev == nullptr);
    QVERIFY_SOUND(bench);
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
}

// Another card with the interface's IDs is plugged in beside it. When the
// interface goes, the scan that follows takes that card by its IDs and gives
// it back at once: the label turns red, clicks drive nothing, and no
// check-out is left behind, also over later scans.
void TestHotplug::lookalikeIsGivenBackWhenTheInterfaceGoes() {
    const DeviceDesc card = IdsOnly(QStringLiteral("Carte d'acquisition 16 voies"));
    const SimDeviceId lookalike = bench->Plug(card);
    const SimDeviceId iface = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(iface));

    bench->Unplug(iface);
    bench->Pump();
    QVERIFY(w.MyHidDev == nullptr);
    QVERIFY(!DeviceDetected);
    QVERIFY_SOUND(bench);
    QCOMPARE(w.HidCtl1->NumCheckedInDevices(), 1);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    QCOMPARE(w.lblDeviceState->palette().color(QPalette::Window), QColor(255, 0, 0));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
    QCOMPARE(bench->Lines(), QStringList{LineOf(card)});

    w.ActForceUSBEnum->trigger();
    bench->Plug(OtherDevice(QStringLiteral("Souris optique")));
    bench->Pump();
    QVERIFY(w.MyHidDev == nullptr);
    QVERIFY_SOUND(bench);
    bench->Click(0); // disabled: nothing is written anywhere
    QVERIFY(bench->bus->OutputReports(lookalike).empty());
}

// While nothing is held, an arriving device with the interface's IDs is
// still taken by the arrival's fallback, and then held for real.
void TestHotplug::lookalikeArrivingWhileNothingIsHeldIsHeld() {
    const SimDeviceId iface = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    bench->Unplug(iface);
    bench->Pump();
    QVERIFY(!DeviceDetected);

    const SimDeviceId lookalike =
        bench->Plug(IdsOnly(QStringLiteral("Carte d'acquisition 16 voies")));
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(lookalike));
    QVERIFY_SOUND(bench);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
}

// The interface is there but the user may not open it for reading and
// writing (no udev rule): it is listed and held, and the window says at once
// that it cannot be used and why; a click's failed write is reported.
void TestHotplug::interfaceThatMayNotBeOpened() {
    DeviceDesc locked = Interface();
    locked.access = kplat::sim::SimAccess::QueryOnly;
    const SimDeviceId id = bench->Plug(locked);
    TfmMain& w = bench->Start();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY_SOUND(bench);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QCOMPARE(w.lblDeviceState->palette().color(QPalette::Window), QColor(0, 255, 0));
    QCOMPARE(
        w.StatusPanelText(0),
        QStringLiteral("Accès à l'interface refusé : installez la règle udev (voir Lisez-moi)"));

    bench->Click(0);
    QCOMPARE(w.StatusPanelText(1), QStringLiteral("Erreur d'écriture HID : Quivane 256 canaux 5"));
    QVERIFY(bench->bus->OutputReports(id).empty());

    bench->Unplug(id);
    bench->Pump();
    QCOMPARE(w.StatusPanelText(0), QString());
    const SimDeviceId usable = bench->Plug(Interface());
    bench->Pump();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(usable));
    QCOMPARE(w.StatusPanelText(0), QString());
    QCOMPARE(w.lblDeviceState->palette().color(QPalette::Window), QColor(0, 255, 0));
}

void TestHotplug::forcedEnumerationKeepsTheInterface() {
    const DeviceDesc mouse = OtherDevice(QStringLiteral("Souris optique"));
    bench->Plug(mouse);
    const SimDeviceId id = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    THidDevice* held = w.MyHidDev;
    w.lbHidDevices->addItem(QStringLiteral("ligne périmée"));

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QVERIFY(w.MyHidDev == held);
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY_SOUND(bench);
    QCOMPARE(bench->Lines(), (QStringList{LineOf(mouse), LineOf(Interface())}));
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QVERIFY(bench->WaitUntilReading());
    QVERIFY(bench->bus->InjectInputReport(id, Report({0x02})));
    QVERIFY(bench->PumpUntil([&] { return bench->Led(1)->LedOn(); }));
}

void TestHotplug::forcedEnumerationDoesNotScan() {
    bench->Plug(Interface());
    TfmMain& w = bench->Start();
    const DeviceDesc mouse = OtherDevice(QStringLiteral("Souris optique"));
    bench->Plug(mouse); // its notification waits in the queue

    w.ActForceUSBEnum->trigger();
    QCOMPARE(bench->Lines(), QStringList{LineOf(Interface())});
    bench->Pump(); // the scan
    QCOMPARE(bench->Lines(), (QStringList{LineOf(Interface()), LineOf(mouse)}));
    QVERIFY_SOUND(bench);
}

void TestHotplug::readErrorsInTheStatusBar_data() {
    QTest::addColumn<DeviceDesc>("device");
    QTest::addColumn<QString>("expected");
    QTest::newRow("interface") << Interface() << QStringLiteral("HID Error: Quivane 256 canaux 2");
    QTest::newRow("empty product string") << IdsOnly(QString()) << QStringLiteral("HID Error:  2");
    QTest::newRow("markup stays text") << IdsOnly(QStringLiteral("<b>Lecteur</b>"))
                                       << QStringLiteral("HID Error: <b>Lecteur</b> 2");
    QTest::newRow("control characters spelt out")
        << IdsOnly(QStringLiteral("Lecteur\n\x1B[2J"))
        << QStringLiteral("HID Error: Lecteur\\n\\x1B[2J 2");
}

// The held device is pulled out; before the scan that follows, its read
// thread cannot open the device again (ERROR_FILE_NOT_FOUND, 2) and says so.
void TestHotplug::readErrorsInTheStatusBar() {
    QFETCH(DeviceDesc, device);
    QFETCH(QString, expected);
    const SimDeviceId id = bench->Plug(device);
    TfmMain& w = bench->Start();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QCOMPARE(w.StatusPanelText(1), QString());

    bench->Unplug(id); // the scan waits in the queue: only deliveries run below
    w.MyHidDev->CloseFileEx(omhRead);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.StatusPanelText(1) != expected && std::chrono::steady_clock::now() < end) {
        kplat::detail::RunHandOvers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCOMPARE(w.StatusPanelText(1), expected);
    QVERIFY(DeviceDetected); // an error changes no state
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("sbMainPanel1"))->textFormat(), Qt::PlainText);

    bench->Pump();
    QVERIFY(!DeviceDetected);
    QVERIFY_SOUND(bench);
    QCOMPARE(w.StatusPanelText(1), expected); // stays until the next error
}

QTEST_MAIN(TestHotplug)
#include "hotplug_test.moc"
