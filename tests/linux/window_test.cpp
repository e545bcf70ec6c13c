// The real main window over the Linux system services on the umockdev
// testbed: it lists the three HID devices, detects and holds the interface,
// and a click on a command button goes out through the hidraw node and its
// acknowledgement lights the LED.
// glib's headers (through the testbed) come before Qt's, whose "signals"
// keyword would otherwise rename a member of theirs.
#include "tests/linux/linux_fixture.h"

#include "app/TSpeedButton.h"
#include "app/frmMain.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "controls/oxLed.h"
#include "hid/HidControllerClass.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <linux/hidraw.h>
#include <memory>
#include <sys/ioctl.h>

namespace kestrine::test {
using namespace kplat;
namespace {

class WindowTest : public LinuxServicesTest {
protected:
    WindowTest() { bindServices = false; } // the window's controller binds them

    void TearDown() override {
        if (window)
            window->close();
        window.reset();
        LinuxServicesTest::TearDown();
    }

    QStringList Lines() const {
        QStringList lines;
        for (int i = 0; i < window->lbHidDevices->count(); ++i)
            lines << window->lbHidDevices->item(i)->text();
        return lines;
    }

    std::unique_ptr<TfmMain> window;
};

TEST_F(WindowTest, ListsTheDevicesDetectsTheInterfaceAndDrivesIt) {
    ifaceNode->SetResponder([](const Bytes& written) -> std::optional<Bytes> {
        Bytes acknowledgement(64, 0); // data bytes 0..31 repeat the command's
        for (std::size_t i = 0; i < 32 && i + 1 < written.size(); ++i)
            acknowledgement[i] = written[i + 1];
        return acknowledgement;
    });
    window = std::make_unique<TfmMain>();
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return DeviceDetected && Lines().size() == 3; }))
        << Lines().join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(window->lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    EXPECT_TRUE(Lines().contains(
        QStringLiteral("Quivane 256 canaux - VID=1234, PID=0001, Size=000C, Ver=0102")))
        << Lines().join(QLatin1Char('|')).toStdString();
    ASSERT_NE(window->MyHidDev, nullptr);
    EXPECT_EQ(window->MyHidDev->PnPInfo()->DevicePath(), u"/dev/hidraw0");

    auto* button = window->findChild<TSpeedButton*>(QStringLiteral("Btn_9"));
    auto* led = window->findChild<ToxLed*>(QStringLiteral("Led_9"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(led, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    Bytes expected(65, 0);
    expected[2] = 0x02; // channel 9: data byte 1, bit 1
    EXPECT_EQ(ifaceNode->WaitForWrite(), expected);
    EXPECT_TRUE(PumpUntil([&] { return led->LedOn(); }));
}

// Without the udev rule the user may not open the interface's node: it is
// still listed and held, through sysfs, but the window says at once that it
// cannot be used and why, and a click's failed write is reported.
TEST_F(WindowTest, InterfaceTheUserMayNotOpenIsShownUnusable) {
    NodeAccessDenied denied(*testbed, iface.Devnode());
    ASSERT_TRUE(denied.Active()) << "the node's access could not be denied";
    window = std::make_unique<TfmMain>();
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return DeviceDetected && Lines().size() == 3; }))
        << Lines().join(QLatin1Char('|')).toStdString();
    ASSERT_NE(window->MyHidDev, nullptr);
    EXPECT_FALSE(window->MyHidDev->HasReadWriteAccess());
    EXPECT_EQ(window->lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    EXPECT_EQ(window->lblDeviceState->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_EQ(
        window->StatusPanelText(0),
        QStringLiteral("Accès à l'interface refusé : installez la règle udev (voir Lisez-moi)"));

    auto* button = window->findChild<TSpeedButton*>(QStringLiteral("Btn_9"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(window->StatusPanelText(1),
              QStringLiteral("Erreur d'écriture HID : Quivane 256 canaux 5"));
    EXPECT_FALSE(ifaceNode->WaitForWrite(std::chrono::milliseconds(200)).has_value());
}

// A device whose node did not answer at its plug, and answers now: "Forcer
// énumération USB" tries it at once, and the scan that follows lists it.
TEST_F(WindowTest, ForcerEnumerationTriesANodeMissedAtItsPlugAtOnce) {
    window = std::make_unique<TfmMain>();
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return DeviceDetected && Lines().size() == 3; }));

    UsbHidRecord late = NumberedRecord();
    late.port = "5", late.devnum = 6, late.hidInstance = "0006", late.minor = 6;
    late.idVendor = "abcd", late.product = "Capteur tardif", late.initialized = "6000";
    ASSERT_TRUE(testbed->Add(Records(late)));
    FakeHidraw lateNode(testbed->Get(), late.Devnode(), FakeOf(late));
    lateNode.FailRawInfo(1000, EIO);
    auto identifyCalls = [&] { return lateNode.IoctlCalls(_IOC_NR(HIDIOCGRAWINFO)); };
    ASSERT_TRUE(PumpUntil([&] { return identifyCalls() > 0; })); // its own scan missed it
    EXPECT_EQ(Lines().size(), 3);

    lateNode.FailRawInfo(0, EIO); // ready now
    const int before = identifyCalls();
    window->ActForceUSBEnum->trigger();
    EXPECT_EQ(identifyCalls(), before + 1) << "the missed node is tried within the command";
    EXPECT_TRUE(PumpUntil([&] {
        return Lines().size() == 4 && Lines().filter(QStringLiteral("Capteur tardif")).size() == 1;
    })) << Lines().join(QLatin1Char('|')).toStdString();
    window->close();
    window.reset(); // before its node goes
}

// sysfs lists the interface's hidraw node, but its /dev entry is missing.
class WindowWithoutNodeTest : public WindowTest {
protected:
    WindowWithoutNodeTest() { iface.createNode = false; }
};

TEST_F(WindowWithoutNodeTest, InterfaceWithoutItsNodeIsShownUnusable) {
    window = std::make_unique<TfmMain>();
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return DeviceDetected && Lines().size() == 3; }))
        << Lines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window->lblDeviceState->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_EQ(window->StatusPanelText(0),
              QStringLiteral("Interface inutilisable : fichier de périphérique introuvable"));
}

} // namespace
} // namespace kestrine::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitAppResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
