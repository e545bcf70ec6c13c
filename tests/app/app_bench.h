// The main window over the simulated bus: devices described as data, plugged
// and pulled out while the window runs, and the checks that every scenario
// shares.
#pragma once

#include "app/TSpeedButton.h"
#include "app/frmMain.h"
#include "controls/oxLed.h"
#include "platform/sim/simbus.h"
#include "tests/support/pump.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrine::test {

using kplat::sim::SimDeviceId;

// One simulated HID device. The default is the interface itself: its IDs,
// its product string, 64 data bytes each way, acknowledging every command.
struct DeviceDesc {
    std::optional<QString> product = QStringLiteral("Quivane 256 canaux"); // none: unreadable
    USHORT vid = 0x1234;
    USHORT pid = 0x0001;
    USHORT version = 0x0100;
    int outputLength = 65; // output report length, report ID byte included
    // QueryOnly: the user may not open it for reading and writing.
    kplat::sim::SimAccess access = kplat::sim::SimAccess::ReadWrite;
};

} // namespace kestrine::test

Q_DECLARE_METATYPE(kestrine::test::DeviceDesc)

namespace kestrine::test {

DeviceDesc Interface();
DeviceDesc OtherDevice(const QString& product, USHORT vid = 0x046D, USHORT pid = 0xC52B);
// The interface's IDs under another product string.
DeviceDesc IdsOnly(const QString& product = QStringLiteral("Lecteur de badges"));
kplat::sim::SimDeviceModel ModelOf(const DeviceDesc& desc);

class AppBench {
public:
    AppBench();  // selects the simulated bus
    ~AppBench(); // the window first, then the bus
    AppBench(const AppBench&) = delete;
    AppBench& operator=(const AppBench&) = delete;

    // Plugs a device; the bus broadcasts the change, scanned at the next Pump.
    SimDeviceId Plug(const DeviceDesc& desc);
    void Unplug(SimDeviceId id);
    // Makes the window and shows it: its first scan runs as it is shown.
    TfmMain& Start();
    // Runs the waiting notifications (the scans) and deliveries.
    void Pump();
    // Pumps until cond holds or the time has passed; its last answer. Only
    // the platform's messages and hand-overs run, between short sleeps, not
    // the whole Qt loop: the window's tests see the scans and deliveries in
    // the order the system gives them, as the window does. The default only
    // catches a hang: a loaded machine never takes that long.
    template <class Cond>
    bool PumpUntil(Cond cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            PumpBriefly();
        }
        return true;
    }

    // Waits until the held device's read thread has its handle open: input
    // reports sent before that reach no reader.
    bool WaitUntilReading();

    // The lines of the device list.
    QStringList Lines() const;
    // The simulated device behind the held device; nothing when none is held.
    std::optional<SimDeviceId> HeldId() const;
    // Empty when the window's state is sound: detected exactly while a device
    // is held, that device checked out and plugged in, and no other device
    // checked out; else what is wrong.
    QString Inconsistency() const;
    // Whether all 256 command buttons are enabled (true), all disabled
    // (false), or mixed (nothing).
    std::optional<bool> ButtonsEnabled() const;
    int LitLeds() const;
    TSpeedButton* Button(int n) const;
    ToxLed* Led(int n) const;
    // Clicks command button n with the mouse.
    void Click(int n);

    kplat::sim::SimBus* bus = nullptr;
    std::unique_ptr<TfmMain> window;

private:
    void PumpBriefly();
};

// The device line the window shows for a device.
QString LineOf(const DeviceDesc& desc);
// An output report of the interface: report ID 0 and 64 data bytes, with the
// given bytes at the start of the data.
std::vector<BYTE> Report(std::vector<BYTE> data, std::size_t length = 65);

} // namespace kestrine::test
