// Soak of the main window: the simulated interface is plugged in and pulled
// out 2,000 times while a thread streams input reports to it and the test
// clicks command buttons. Checked on every cycle: the window holds the
// interface after the plug and lets it go after the unplug within a deadline
// (no hang); every click while it is held writes the output report that the
// dump shows, and those reports reach the interface in click order,
// unchanged; a click after the unplug writes nothing; the controller's counts
// add up to its list length.
#include "app/TSpeedButton.h"
#include "app/frmMain.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "hid/HidControllerClass.h"
#include "platform/sim/simbus.h"
#include "tests/support/pump.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Declared a friend by THidDeviceController.
struct THidControllerTestPeer {
    static std::size_t ListLength(const THidDeviceController& c) { return c.FList.size(); }
};

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::test::PumpUntil;
using kplat::sim::SimDeviceId;

int Cycles() {
    if (const char* text = std::getenv("KESTRINE_SOAK_CYCLES"))
        if (const int n = std::atoi(text); n > 0)
            return n;
    return 2000;
}

std::vector<BYTE> CurrentOutputReport() {
    const auto* bytes = reinterpret_cast<const BYTE*>(&OutputReport);
    return std::vector<BYTE>(bytes, bytes + sizeof OutputReport);
}

class WindowSoak : public ::testing::Test {
protected:
    void SetUp() override {
        FBus = &kplat::sim::UseSimulatedBus();
        FWindow = std::make_unique<TfmMain>();
        FWindow->show();
        QApplication::processEvents();
        for (int n = 0; n < 256; ++n)
            FButtons.push_back(FWindow->findChild<TSpeedButton*>(QStringLiteral("Btn_%1").arg(n)));
    }
    void TearDown() override {
        FStop = true;
        if (FStreamer.joinable())
            FStreamer.join();
        FWindow.reset();
        QApplication::processEvents();
        kplat::sim::ReleaseSimulatedBus();
    }

    void CheckCounts(const char* where) {
        const THidDeviceController& c = *FWindow->HidCtl1;
        const auto sum =
            c.NumCheckedInDevices() + c.NumCheckedOutDevices() + c.NumUnpluggedDevices();
        EXPECT_EQ(static_cast<std::size_t>(sum), THidControllerTestPeer::ListLength(c))
            << where << ": " << c.NumCheckedInDevices() << " checked in, "
            << c.NumCheckedOutDevices() << " checked out, " << c.NumUnpluggedDevices()
            << " unplugged";
    }

    void StartStreaming() {
        FStreamer = std::thread([this] {
            std::uint32_t seq = 1;
            while (!FStop) {
                if (const SimDeviceId id = FStreamTo.load()) {
                    std::vector<BYTE> report(65, 0);
                    std::memcpy(report.data() + 33, &seq, sizeof seq);
                    ++seq;
                    FBus->InjectInputReport(id, std::move(report));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }

    kplat::sim::SimBus* FBus = nullptr;
    std::unique_ptr<TfmMain> FWindow;
    std::vector<TSpeedButton*> FButtons;
    std::thread FStreamer;
    std::atomic<bool> FStop{false};
    std::atomic<SimDeviceId> FStreamTo{0};
};

TEST_F(WindowSoak, PlugUnplugCyclesWhileStreamingAndClicking) {
    ASSERT_EQ(FButtons.size(), 256u);
    for (auto* button : FButtons)
        ASSERT_NE(button, nullptr);
    ASSERT_TRUE(FWindow->HidCtl1);
    StartStreaming();
    // A device that is never the interface stays plugged in throughout.
    auto bystander = kplat::sim::Kestrine256Interface();
    bystander.ProductID = 0x0002;
    bystander.Product = u"Autre appareil";
    FBus->Plug(std::move(bystander));

    const int cycles = Cycles();
    std::uint64_t clicks = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const SimDeviceId id = FBus->Plug(kplat::sim::Kestrine256Interface());
        FStreamTo = id;
        ASSERT_TRUE(PumpUntil([&] { return FWindow->MyHidDev != nullptr && DeviceDetected; }))
            << "the window did not take the interface";
        ASSERT_TRUE(FButtons[0]->isEnabled());
        CheckCounts("held");

        // Three clicks on buttons spread over the grid, deliveries between.
        std::vector<std::vector<BYTE>> clicked;
        for (int k = 0; k < 3; ++k) {
            FButtons[static_cast<std::size_t>((cycle * 37 + k * 101) % 256)]->click();
            clicked.push_back(CurrentOutputReport());
            QApplication::processEvents();
        }
        clicks += clicked.size();
        for (std::size_t i = 0; i < clicked.size(); ++i) {
            const auto got = FBus->WaitForOutputReport(id, std::chrono::seconds(5));
            ASSERT_TRUE(got.has_value()) << "the report of click " << i << " never arrived";
            EXPECT_EQ(*got, clicked[i]) << "click " << i << ": another report arrived";
        }

        FBus->Unplug(id);
        FStreamTo = 0;
        ASSERT_TRUE(PumpUntil([&] { return FWindow->MyHidDev == nullptr && !DeviceDetected; }))
            << "the window did not let the unplugged interface go";
        CheckCounts("let go");
        EXPECT_FALSE(FButtons[0]->isEnabled());
        FButtons[1]->click(); // disabled: nothing is written anywhere
        EXPECT_EQ(FBus->OutputReports(id).size(), clicked.size()) << "output reports added";
        if (HasFailure())
            return;
    }
    std::printf("%d cycles, %llu clicks written\n", cycles,
                static_cast<unsigned long long>(clicks));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    InitAppResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
