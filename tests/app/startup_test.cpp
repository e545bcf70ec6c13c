// Start-up of the main window over the simulated bus, with and without the
// interface: the device list, the state label, the command grid and the
// interface's read thread.
#include "tests/app/app_bench.h"

#include "app/uRes.h"
#include "app/uUsb.h"
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace kestrine::test;

namespace {

// The state colour is read from the Window role of the label's palette; the tests expect pure red
// without the interface and pure green with it.
QColor StateColour(const TfmMain& w) {
    return w.lblDeviceState->palette().color(QPalette::Window);
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    // A fresh bench per test, so each test plugs its own devices before calling Start.
    void init() { bench = std::make_unique<AppBench>(); }
    void cleanup() { bench.reset(); }

    void withoutTheInterface();
    void withTheInterface();
    void withNoDeviceAtAll();
    void noLineIsHighlighted();

private:
    std::unique_ptr<AppBench> bench;
};

void TestStartup::withoutTheInterface() {
    const DeviceDesc keyboard = OtherDevice(QStringLiteral("Clavier USB"), 0x04F2, 0x0112);
    const DeviceDesc mouse = OtherDevice(QStringLiteral("Souris optique"));
    bench->Plug(keyboard);
    bench->Plug(mouse);
    TfmMain& w = bench->Start();

    // The list shows one line per device, in plug order.
    QCOMPARE(bench->Lines(), (QStringList{LineOf(keyboard), LineOf(mouse)}));
    QCOMPARE(w.lblDeviceState->text(), QStringLiteral("Interface USB 256 voies non détectée"));
    QCOMPARE(StateColour(w), QColor(255, 0, 0));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
    // No device is held without the interface, and the command buttons stay disabled.
    QVERIFY(w.MyHidDev == nullptr);
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
    // Both other devices count as checked in with the controller.
    QCOMPARE(w.HidCtl1->NumCheckedInDevices(), 2);
    // The outputs label starts with 64 occurrences of "00".
    QCOMPARE(w.lblOuts->text().count(QStringLiteral("00")), 64);
}

void TestStartup::withTheInterface() {
    const DeviceDesc keyboard = OtherDevice(QStringLiteral("Clavier USB"), 0x04F2, 0x0112);
    bench->Plug(keyboard);
    // The id is kept to check which device is held and what was sent to it.
    const SimDeviceId id = bench->Plug(Interface());
    TfmMain& w = bench->Start();

    QCOMPARE(bench->Lines(), (QStringList{LineOf(keyboard), LineOf(Interface())}));
    // The interface's line gives VID, PID, Size and Ver as four hexadecimal digits each.
    QCOMPARE(bench->Lines().last(),
             QStringLiteral("Quivane 256 canaux - VID=1234, PID=0001, Size=000C, Ver=0100"));
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    QCOMPARE(StateColour(w), QColor(0, 255, 0));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(true));
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
    QVERIFY(w.MyHidDev->IsCheckedOut());
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
    QVERIFY(bench->bus->OutputReports(id).empty()); // nothing is sent before a click

    // Reading from the start: a report of the interface lights its LEDs.
    QVERIFY(bench->WaitUntilReading());
    // Bits map to LEDs as byte × 8 + bit: 0x81 sets bits 0 and 7 of byte 0, and 0x04 sets bit 2 of
    // byte 2, which is 2 × 8 + 2 = 18, so exactly LEDs 0, 7 and 18 light.
    QVERIFY(bench->bus->InjectInputReport(id, Report({0x81, 0x00, 0x04})));
    QVERIFY(bench->PumpUntil([&] { return bench->LitLeds() == 3; }));
    for (int n : {0, 7, 18})
        QVERIFY(bench->Led(n)->LedOn());
}

void TestStartup::withNoDeviceAtAll() {
    TfmMain& w = bench->Start();
    QVERIFY(bench->Lines().isEmpty());
    // With no device at all, the DeviceDetected flag stays false and the state label shows the
    // not-detected string.
    QVERIFY(!DeviceDetected);
    QCOMPARE(w.lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(false));
}

// The list has the focus first, and nothing is selected in it: no line looks
// selected either, also after a new enumeration.
void TestStartup::noLineIsHighlighted() {
    bench->Plug(OtherDevice(QStringLiteral("Clavier USB"), 0x04F2, 0x0112));
    bench->Plug(Interface());
    TfmMain& w = bench->Start();
    w.activateWindow();
    // The window must be active before setFocus can give the list real focus.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.lbHidDevices->setFocus(Qt::TabFocusReason);
    QVERIFY(w.lbHidDevices->hasFocus());
    QCOMPARE(w.lbHidDevices->count(), 2);
    // A row of -1 means no current item, so nothing is drawn as the focused line.
    QCOMPARE(w.lbHidDevices->currentRow(), -1);
    QVERIFY(w.lbHidDevices->selectedItems().isEmpty());

    w.Button1->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    w.lbHidDevices->setFocus(Qt::TabFocusReason);
    // A click on Button1 and focus coming back by tab still leave the list without a current row.
    QCOMPARE(w.lbHidDevices->currentRow(), -1);
}

QTEST_MAIN(TestStartup)
#include "startup_test.moc"
