/*
 * Builds simulated devices from DeviceDesc values and drives the main window against the simulated
 * bus. ModelOf starts from the interface's model and overwrites its identity, product string,
 * report descriptor and access; LineOf formats the same description as the line the window is
 * expected to list. AppBench selects the bus when constructed, plugs and pulls models on it and
 * creates the window in Start. When destroyed, it drops the window before releasing the bus. Its
 * queries read the window's widgets, held device and controller counts directly, so they reflect a
 * plug or unplug only after a Pump has let the scan run.
 */
#include "tests/app/app_bench.h"

#include "app/uUsb.h"
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "platform/messages.h"

#include <QListWidget>
#include <QtTest>

#include <thread>

namespace kestrine::test {

namespace {

// Vendor page, one application collection, 64 data bytes in, outputBytes out,
// no report IDs.
std::vector<BYTE> Descriptor(int outputBytes) {
    return {
        0x06,
        0x00,
        0xFF, // Usage Page (Vendor 0xFF00)
        0x09,
        0x01, // Usage (1)
        0xA1,
        0x01, // Collection (Application)
        0x15,
        0x00, //   Logical Minimum (0)
        0x26,
        0xFF,
        0x00, //   Logical Maximum (255)
        0x75,
        0x08, //   Report Size (8)
        0x95,
        0x40, //   Report Count (64)
        0x09,
        0x02, //   Usage (2)
        0x81,
        0x02, //   Input (Data, Variable, Absolute)
        0x96,
        static_cast<BYTE>(outputBytes & 0xFF),
        static_cast<BYTE>(outputBytes >> 8), //   Report Count (outputBytes)
        0x09,
        0x03, //   Usage (3)
        0x91,
        0x02, //   Output (Data, Variable, Absolute)
        0xC0, // End Collection
    };
}

// Zero-padded to four uppercase hex digits: 0x0100 gives "0100", 0x2a3c gives "2A3C".
QString Hex4(unsigned value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

DeviceDesc Interface() {
    return {};
}

DeviceDesc OtherDevice(const QString& product, USHORT vid, USHORT pid) {
    DeviceDesc desc;
    desc.product = product;
    desc.vid = vid;
    desc.pid = pid;
    return desc;
}

DeviceDesc IdsOnly(const QString& product) {
    DeviceDesc desc;
    desc.product = product;
    return desc;
}

kplat::sim::SimDeviceModel ModelOf(const DeviceDesc& desc) {
    // The interface's acknowledging model, with the described identity.
    kplat::sim::SimDeviceModel model = kplat::sim::Kestrine256Interface();
    // The identity fields always come from the description, so a default DeviceDesc reproduces the
    // interface's IDs and OtherDevice overrides them.
    model.VendorID = desc.vid;
    model.ProductID = desc.pid;
    model.VersionNumber = desc.version;
    // With no product in the description the model gets no product string at all, which is how an
    // unreadable product is simulated; otherwise the QString's UTF-16 units are copied with their
    // count.
    if (desc.product)
        model.Product = WideString(reinterpret_cast<const WCHAR*>(desc.product->utf16()),
                                   static_cast<std::size_t>(desc.product->size()));
    else
        model.Product.reset();
    // The model keeps its own descriptor for the default length; any other length builds one whose
    // output count excludes the report ID byte, e.g. outputLength 9 gives Descriptor(8).
    if (desc.outputLength != 65)
        model.ReportDescriptor = Descriptor(desc.outputLength - 1);
    model.Access = desc.access;
    return model;
}

QString LineOf(const DeviceDesc& desc) {
    // A description without a product yields an empty name before " - ", matching how the window
    // lists such a device.
    return QStringLiteral("%1 - VID=%2, PID=%3, Size=000C, Ver=%4")
        .arg(desc.product.value_or(QString()), Hex4(desc.vid), Hex4(desc.pid), Hex4(desc.version));
}

std::vector<BYTE> Report(std::vector<BYTE> data, std::size_t length) {
    // Byte 0 stays zero as the report ID and the data starts at byte 1, the rest padded with
    // zeros: Report({0x2A}) is 65 bytes with byte 1 set to 0x2A.
    std::vector<BYTE> report(length, BYTE{0});
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

AppBench::AppBench() : bus(&kplat::sim::UseSimulatedBus()) {}

AppBench::~AppBench() {
    // The window goes first because its controller still holds devices from the bus; the bus is
    // released only after the pending messages have been run against nothing.
    window.reset();
    Pump(); // messages posted for the window's controller are dropped with it
    kplat::sim::ReleaseSimulatedBus();
}

SimDeviceId AppBench::Plug(const DeviceDesc& desc) {
    return bus->Plug(ModelOf(desc));
}

void AppBench::Unplug(SimDeviceId id) {
    QVERIFY(bus->Unplug(id));
}

TfmMain& AppBench::Start() {
    // Calling Start again replaces the window, destroying the earlier one.
    window = std::make_unique<TfmMain>();
    window->show(); // FormShow: the first scan and enumeration
    return *window;
}

void AppBench::Pump() {
    kplat::ProcessMessages();
}

void AppBench::PumpBriefly() {
    kplat::ProcessMessages();
    // The short sleep keeps PumpUntil from spinning while other threads produce the messages it
    // waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool AppBench::WaitUntilReading() {
    // Both conditions are needed: a device may be held before its read thread has opened the
    // overlapped handle.
    return PumpUntil([this] {
        return window->MyHidDev != nullptr &&
               window->MyHidDev->HidOverlappedRead() != INVALID_HANDLE_VALUE;
    });
}

QStringList AppBench::Lines() const {
    QStringList lines;
    for (int i = 0; i < window->lbHidDevices->count(); ++i)
        lines << window->lbHidDevices->item(i)->text();
    return lines;
}

std::optional<SimDeviceId> AppBench::HeldId() const {
    if (window->MyHidDev == nullptr)
        return std::nullopt;
    // The held device is matched to a simulated one by device path, the only link between the
    // window's view and the bus.
    for (SimDeviceId id : bus->PluggedDevices())
        if (bus->DevicePath(id) == window->MyHidDev->PnPInfo()->DevicePath())
            return id;
    return std::nullopt;
}

QString AppBench::Inconsistency() const {
    THidDevice* held = window->MyHidDev;
    // Checks run in order and the first broken rule is returned, so a later rule is only reported
    // once the earlier ones hold.
    if (DeviceDetected != (held != nullptr))
        return QStringLiteral("DeviceDetected is %1 while %2 device is held")
            .arg(DeviceDetected ? "true" : "false", held ? "a" : "no");
    if (held != nullptr && !held->IsCheckedOut())
        return QStringLiteral("the held device is not checked out");
    if (held != nullptr && !held->IsPluggedIn())
        return QStringLiteral("the held device is unplugged");
    const int expected = held != nullptr ? 1 : 0;
    if (window->HidCtl1->NumCheckedOutDevices() != expected)
        return QStringLiteral("%1 devices checked out, %2 held")
            .arg(window->HidCtl1->NumCheckedOutDevices())
            .arg(expected);
    if (window->HidCtl1->NumUnpluggedDevices() != 0)
        return QStringLiteral("an unplugged device is still listed");
    return {};
}

std::optional<bool> AppBench::ButtonsEnabled() const {
    int enabled = 0;
    // All 256 buttons are counted, so a single button out of step with the rest gives nothing
    // instead of true or false.
    for (int n = 0; n < 256; ++n)
        enabled += Button(n)->isEnabled() ? 1 : 0;
    if (enabled == 0)
        return false;
    if (enabled == 256)
        return true;
    return std::nullopt;
}

int AppBench::LitLeds() const {
    int lit = 0;
    for (int n = 0; n < 256; ++n)
        lit += Led(n)->LedOn() ? 1 : 0;
    return lit;
}

TSpeedButton* AppBench::Button(int n) const {
    // Buttons and LEDs are found by object name on every call, so null comes back if no widget
    // bears the number.
    return window->findChild<TSpeedButton*>(QStringLiteral("Btn_%1").arg(n));
}

ToxLed* AppBench::Led(int n) const {
    return window->findChild<ToxLed*>(QStringLiteral("Led_%1").arg(n));
}

void AppBench::Click(int n) {
    QTest::mouseClick(Button(n), Qt::LeftButton);
}

} // namespace kestrine::test
