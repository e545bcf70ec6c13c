// The real main window on a real kernel, inside the test guest
// (scripts/vm-test), offscreen, over the devices of tests/kernel/rig.h: it
// lists every device (the hostile names as plain text), detects the
// interface gadget, a click goes out through hidraw and usbhid to the gadget,
// whose acknowledgement lights the LED, and an unplug and a replug of the
// gadget are followed.
#include "app/TSpeedButton.h"
#include "app/frmMain.h"
#include "app/uDeviceText.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "controls/oxLed.h"
#include "platform/messages.h"
#include "platform/systemservices.h"
#include "tests/kernel/rig.h"
#include "tests/support/pump.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace kestrine::test {
using namespace kplat;
namespace {

GuestRig* rig = nullptr;
constexpr auto kEventWait = 60s; // Qt's first window under emulation is slow

class KernelWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (window)
            window->close();
        window.reset();
        ProcessMessages();
    }

    QStringList Lines() const {
        QStringList lines;
        for (int i = 0; i < window->lbHidDevices->count(); ++i)
            lines << window->lbHidDevices->item(i)->text();
        return lines;
    }

    bool HasLineStartingWith(const QString& start) const {
        for (const QString& line : Lines())
            if (line.startsWith(start + QStringLiteral(" - VID=")))
                return true;
        return false;
    }

    // Clicks a command button; true when the gadget read the report that
    // the click made (the button's bit set in the data bytes).
    bool ClickReachesTheGadget(int channel) {
        auto* button = window->findChild<TSpeedButton*>(QStringLiteral("Btn_%1").arg(channel));
        if (!button || !button->isEnabled())
            return false;
        const std::size_t before = rig->interface->ReceivedCount();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!WaitUntil([&] { return rig->interface->ReceivedCount() > before; }, 10s))
            return false;
        const Bytes report = rig->interface->Received().back();
        return report.size() == 64 && (report[channel / 8] & (1u << (channel % 8))) != 0;
    }

    bool LedLights(int channel) {
        auto* led = window->findChild<ToxLed*>(QStringLiteral("Led_%1").arg(channel));
        return led && PumpUntil([&] { return led->LedOn(); }, kEventWait);
    }

    std::unique_ptr<TfmMain> window;
};

TEST_F(KernelWindowTest, ListsEveryDeviceDrivesTheInterfaceAndFollowsItsUnplugAndReplug) {
    window = std::make_unique<TfmMain>();
    window->show();
    const auto expected = static_cast<int>(rig->ExpectedNodes());
    ASSERT_TRUE(PumpUntil([&] { return DeviceDetected && Lines().size() == expected; }, kEventWait))
        << Lines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window->lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    EXPECT_TRUE(Lines().contains(
        QStringLiteral("Quivane 256 canaux - VID=1234, PID=0001, Size=000C, Ver=0102")))
        << Lines().join(QLatin1Char('|')).toStdString();

    // The hostile names, each listed as the text it is, on one line.
    for (const HostileName& hostile : HostileNames()) {
        SCOPED_TRACE(hostile.what);
        const QString name =
            DeviceText(QString::fromStdU16String(Utf16Of(hostile.name.substr(0, 127))));
        EXPECT_TRUE(HasLineStartingWith(name)) << Lines().join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(HasLineStartingWith(QString(126, QLatin1Char('L'))));

    ASSERT_TRUE(ClickReachesTheGadget(9));
    EXPECT_TRUE(LedLights(9));

    rig->interface->Unplug();
    ASSERT_TRUE(
        PumpUntil([&] { return !DeviceDetected && Lines().size() == expected - 1; }, kEventWait));
    EXPECT_EQ(window->lblDeviceState->text(), LoadStr(IDS_INTERFACE_NOT_DETECTED));
    EXPECT_EQ(window->MyHidDev, nullptr);
    auto* button = window->findChild<TSpeedButton*>(QStringLiteral("Btn_10"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());

    ASSERT_TRUE(rig->interface->Plug()) << rig->interface->Error();
    ASSERT_TRUE(
        PumpUntil([&] { return DeviceDetected && Lines().size() == expected; }, kEventWait));
    EXPECT_EQ(window->lblDeviceState->text(), LoadStr(IDS_INTERFACE_DETECTED));
    ASSERT_TRUE(ClickReachesTheGadget(10));
    EXPECT_TRUE(LedLights(10));
}

} // namespace
} // namespace kestrine::test

int main(int argc, char** argv) {
    using namespace kestrine::test;
    if (!InsideTestGuest(argv[0]))
        return kSkipStatus;
    QApplication app(argc, argv);
    InitAppResources();
    ::testing::InitGoogleTest(&argc, argv);
    GuestRig theRig(5ms);
    if (!theRig.Error().empty()) {
        std::fprintf(stderr, "the guest's devices could not be made: %s\n", theRig.Error().c_str());
        return 1;
    }
    rig = &theRig;
    kplat::InstallSystemServices(); // as the program does before its window
    const int result = RUN_ALL_TESTS();
    kplat::UninstallSystemServices();
    return result;
}
