// The Linux services and the HID layer on a real kernel, inside the test
// guest (scripts/vm-test), over the devices of tests/kernel/rig.h: the
// controller's first scan and the registry properties against sysfs, 1,000
// output reports and their acknowledgements through the interface gadget,
// feature / input / output reports with report IDs through uhid, an unplug
// under a pending read, 50 unplug and replug cycles, a scan by a user who may
// not open the nodes, the hostile devices, hidapi's hid_enumerate on the same
// nodes, and kestrine256-cli (list --json, send, recv, qualify) on them.
#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/services/hidservices.h"
#include "platform/substitute/devicesource.h"
#include "platform/systemservices.h"
#include "platform/win32api.h"
#include "tests/kernel/rig.h"
#include "tests/platform/substitute/setup_walk.h"
#include "tests/support/pump.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// hid_enumerate of libhidapi-hidraw 0.13 leaks a string of its own; our code
// is checked for leaks as everywhere else.
extern "C" const char* __lsan_default_suppressions() {
    // One suppression per line in LeakSanitizer's format; a leak whose stack passes through that
    // library is not reported.
    return "leak:libhidapi-hidraw.so\n";
}
#endif

namespace kestrine::test {
using namespace kplat;
namespace {

// Set by main before RUN_ALL_TESTS and shared by every test. Tests unplug, replug and remove its
// devices, so each later test depends on what the earlier ones left.
GuestRig* rig = nullptr;

// The bound of each PumpUntil that waits for the controller's events.
constexpr auto kEventWait = 30s; // the guest runs under emulation, on a loaded machine

// What the arrival handler saw while the device was accessible.
struct Seen {
    // Kept only to compare with the pointers later passed to the removal and unplug handlers.
    THidDevice* device = nullptr;
    HIDD_ATTRIBUTES attributes{};
    WideString vendor, product, serial;
    bool readWrite = false;
    HIDP_CAPS caps{};
    DWORD deviceId = 0;
    WideString path, deviceDescr, friendlyName, mfg, service, driver, location, physName;
    std::vector<WideString> hardwareIds;
    DWORD busNumber = 0;
    DWORD capabilities = 0;
};

// Collects every controller event in the order it is delivered: log holds the kinds of event in
// that order for the sequence checks, the other members their details.
class Recorder {
public:
    void Arrival(THidDevice* HidDev) {
        Seen seen;
        seen.device = HidDev;
        seen.attributes = HidDev->Attributes();
        seen.vendor = HidDev->VendorName();
        seen.product = HidDev->ProductName();
        seen.serial = HidDev->SerialNumber();
        seen.readWrite = HidDev->HasReadWriteAccess();
        seen.caps = HidDev->Caps();
        // The PnP properties are copied here too, for the registry test to compare with sysfs
        // after the scan.
        const THidPnPInfo* info = HidDev->PnPInfo();
        seen.deviceId = info->DeviceID();
        seen.path = info->DevicePath();
        seen.deviceDescr = info->DeviceDescr();
        seen.friendlyName = info->FriendlyName();
        seen.mfg = info->Mfg();
        seen.service = info->Service();
        seen.driver = info->Driver();
        seen.location = info->LocationInfo();
        seen.physName = info->PhysDevObjName();
        seen.hardwareIds = info->HardwareID();
        seen.busNumber = info->BusNumber();
        seen.capabilities = info->Capabilities();
        arrivals.push_back(seen);
        log.push_back("arrival");
    }
    void Removal(THidDevice* HidDev) {
        removals.push_back(HidDev);
        log.push_back("removal");
    }
    void Change(TObject*) {
        ++changes;
        log.push_back("change");
    }
    void Unplug(THidDevice* HidDev) {
        unplugs.push_back(HidDev);
        log.push_back("unplug");
    }
    void Data(THidDevice*, BYTE ReportID, const void* Data, WORD Size) {
        const auto* bytes = static_cast<const BYTE*>(Data);
        data.push_back({ReportID, Bytes(bytes, bytes + Size)});
    }
    void DataError(THidDevice*, DWORD Error) { errors.push_back(Error); }

    // Matches the device path, as UTF-8, against a /dev node such as /dev/hidraw0 and returns the
    // first arrival with it.
    const Seen* Find(const std::string& devnode) const {
        for (const auto& seen : arrivals)
            if (Utf8Of(seen.path) == devnode)
                return &seen;
        return nullptr;
    }
    // Searches from the newest arrival, so after an unplug and replug the new instance is found,
    // not the old one.
    const Seen* FindLast(USHORT vid, USHORT pid) const {
        for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it)
            if (it->attributes.VendorID == vid && it->attributes.ProductID == pid)
                return &*it;
        return nullptr;
    }

    std::vector<Seen> arrivals;
    std::vector<THidDevice*> removals;
    std::vector<THidDevice*> unplugs;
    std::vector<std::pair<BYTE, Bytes>> data;
    std::vector<DWORD> errors;
    std::vector<std::string> log;
    int changes = 0;
};

// The name the kernel holds for a uhid device (at most 127 bytes of it).
std::optional<std::string> UhidName(USHORT vid, USHORT pid) {
    // Only the rig's uhid devices are searched, so a USB gadget's IDs give nullopt; the name is
    // cut to 127 bytes, as the kernel keeps it.
    std::vector<const UhidDevice*> all{&rig->numbered, &rig->keyboard, &rig->largeDescriptor,
                                       &rig->malformed};
    for (const auto& device : rig->hostile)
        all.push_back(device.get());
    for (const UhidDevice* device : all)
        if (device->GetModel().vendor == vid && device->GetModel().product == pid)
            return device->GetModel().name.substr(0, 127);
    return std::nullopt;
}

// Whether a text reaches every reader unchanged: UTF-8 without control characters.
bool PlainText(const std::string& text) {
    // A round trip through UTF-16 with room for 4096 units turns malformed UTF-8 into U+FFFD,
    // which then differs. Bytes below 0x20, newline among them, are rejected. The unsigned cast
    // keeps bytes of 0x80 and above from reading as negative.
    return Utf8Of(Utf16Of(text, 4096)) == text &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

class KernelTest : public ::testing::Test {
protected:
    // The controller is destroyed and its posted messages delivered before the next test, so each
    // test starts with no controller and no messages left over.
    void TearDown() override {
        controller.reset();
        ProcessMessages();
    }

    // A controller with every event recorded, after its first scan.
    void StartController() {
        // Arrival, removal, unplug and change all go to recorder. The first change event ends the
        // first scan, so the arrivals are complete when this returns.
        controller = std::make_unique<THidDeviceController>();
        controller->SetOnArrival(MakeMethod(&recorder, &Recorder::Arrival));
        controller->SetOnRemoval(MakeMethod(&recorder, &Recorder::Removal));
        controller->SetOnDeviceUnplug(MakeMethod(&recorder, &Recorder::Unplug));
        controller->SetOnDeviceChange(MakeMethod(&recorder, &Recorder::Change));
        ASSERT_TRUE(PumpUntil([&] { return recorder.changes >= 1; }, kEventWait));
    }

    // Starts the device's read thread and waits until its file is open.
    void StartReading(THidDevice* held) {
        // The count before SetOnData is the baseline: setting the handler starts the read thread,
        // whose own file on the node raises the count by one. A report sent before that file is
        // open would not be queued for it.
        const std::string devnode = Utf8Of(held->PnPInfo()->DevicePath());
        const std::size_t open = DescriptorsOn(devnode);
        held->SetOnData(MakeMethod(&recorder, &Recorder::Data));
        ASSERT_TRUE(WaitUntil([&] { return DescriptorsOn(devnode) > open; }, 10s));
    }

    Recorder recorder;
    std::unique_ptr<THidDeviceController> controller;
};

TEST_F(KernelTest, TheFirstScanFindsEveryNodeWithTheIdentityAndStringsSysfsGives) {
    StartController();
    const auto facts = ReadHidrawFacts();
    // ExpectedNodes is the rig's own count; sysfs must show exactly that many nodes before the
    // per-node checks mean anything.
    ASSERT_EQ(facts.size(), rig->ExpectedNodes());
    EXPECT_EQ(recorder.arrivals.size(), facts.size());
    EXPECT_EQ(controller->NumCheckedInDevices(), static_cast<int>(facts.size()));
    for (const HidrawFacts& f : facts) {
        SCOPED_TRACE(f.devnode);
        const Seen* seen = recorder.Find(f.devnode);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->attributes.VendorID, f.vendor);
        EXPECT_EQ(seen->attributes.ProductID, f.product);
        EXPECT_TRUE(seen->readWrite); // root
        // USB devices: the version from bcdDevice and the strings from the USB parent's files,
        // converted as the HID services hand them out.
        if (f.usb) {
            // The strings of the USB parent, as its string descriptors gave them.
            EXPECT_EQ(seen->attributes.VersionNumber, f.bcdDevice);
            EXPECT_EQ(seen->vendor, Utf16Of(f.manufacturer.value_or("")));
            EXPECT_EQ(seen->product, Utf16Of(f.productName.value_or("")));
            EXPECT_EQ(seen->serial, Utf16Of(f.serial.value_or("")));
        } else {
            // No maker; the kernel's name of the device (HIDIOCGRAWNAME, the
            // whole of it, where the uevent file shows it up to a newline).
            const auto name = UhidName(f.vendor, f.product);
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(seen->vendor, u"");
            EXPECT_EQ(seen->product, Utf16Of(*name))
                << Printable(seen->product) << " / " << Printable(Utf16Of(*name));
            EXPECT_EQ(seen->serial, Utf16Of(f.hidUniq));
        }
    }

    // The interface gadget, by identity and by its reports of 65 bytes each way.
    const Seen* iface = recorder.FindLast(kInterfaceVid, kInterfacePid);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->product, u"Quivane 256 canaux");
    EXPECT_EQ(iface->vendor, u"Kestrine Labs");
    EXPECT_EQ(iface->caps.InputReportByteLength, 65);
    EXPECT_EQ(iface->caps.OutputReportByteLength, 65);
    EXPECT_EQ(iface->caps.UsagePage, 0xFF00);
    // A USB product string of the longest length a descriptor carries.
    const auto longNamed = FindFacts(0xC0DE, 0x4000);
    ASSERT_TRUE(longNamed.has_value());
    EXPECT_EQ(longNamed->productName, std::string(126, 'L'));
    const Seen* numbered = recorder.FindLast(0xC0DE, 0x8001);
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->caps.UsagePage, 0xFF00); // the first top-level collection
    EXPECT_EQ(numbered->caps.Usage, 0x0002);
    // The lengths include the report ID byte: 9 for the longest input report of 8 data bytes.
    EXPECT_EQ(numbered->caps.InputReportByteLength, 9);
    EXPECT_EQ(numbered->caps.OutputReportByteLength, 3);
    EXPECT_EQ(numbered->caps.FeatureReportByteLength, 5);
    const Seen* large = recorder.FindLast(0xC0DE, 0x1000);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(FindFacts(0xC0DE, 0x1000)->descriptor.size(), 4096u);
    // The large descriptor's input length is the rig's data byte count plus the ID byte.
    EXPECT_EQ(large->caps.InputReportByteLength, 1 + rig->largeInputBytes);
    // The kernel refuses the rest: no node, so nothing to list.
    EXPECT_EQ(rig->hugeDescriptorError, EINVAL);
    EXPECT_FALSE(FindFacts(0xC0DE, 0x1002).has_value()) << "the cut descriptor got a node";
    EXPECT_FALSE(FindFacts(0xC0DE, 0x1003).has_value());
}

// Per node, PhysDevObjName is the canonical sysfs path, Driver the hid device's driver and Service
// the transport's driver.
TEST_F(KernelTest, TheRegistryPropertiesAgreeWithSysfs) {
    StartController();
    for (const HidrawFacts& f : ReadHidrawFacts()) {
        SCOPED_TRACE(f.devnode);
        const Seen* seen = recorder.Find(f.devnode);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(Utf8Of(seen->physName), f.syspath);
        // The IDs of the hardware IDs are the kernel's, whatever the name says.
        ASSERT_FALSE(seen->hardwareIds.empty());
        // The plain VID/PID form must be among the hardware IDs of every node; for USB devices the
        // first entry also carries REV from bcdDevice.
        const WideString ids = FormatText("HID\\VID_%04X&PID_%04X", f.vendor, f.product);
        EXPECT_NE(std::find(seen->hardwareIds.begin(), seen->hardwareIds.end(), ids),
                  seen->hardwareIds.end())
            << Printable(seen->hardwareIds[0]);
        EXPECT_EQ(Utf8Of(seen->driver), f.hidDriver);
        EXPECT_EQ(Utf8Of(seen->service), f.transportDriver);
        if (f.usb) {
            EXPECT_EQ(seen->hardwareIds[0], FormatText("HID\\VID_%04X&PID_%04X&REV_%04X", f.vendor,
                                                       f.product, f.bcdDevice));
            EXPECT_EQ(seen->deviceDescr, Utf16Of(f.productName.value_or("")));
            EXPECT_EQ(seen->mfg, Utf16Of(f.manufacturer.value_or("")));
            EXPECT_EQ(seen->busNumber, std::stoul(f.busnum));
            // The port is the last dot-separated part of devpath, zero-padded to four digits:
            // "1.4" gives "Port_#0004". Without a dot, rfind gives npos and npos + 1 wraps to 0,
            // so devpath "2" gives "Port_#0002".
            const std::string port = f.devpath.substr(f.devpath.rfind('.') + 1);
            // rfind with position 0 tests only that the location begins with that text.
            EXPECT_EQ(Utf8Of(seen->location)
                          .rfind("Port_#" +
                                     std::string(4 - std::min<std::size_t>(4, port.size()), '0') +
                                     port,
                                 0),
                      0u)
                << Utf8Of(seen->location);
            EXPECT_EQ(seen->capabilities, f.serial && !f.serial->empty() ? 0xB0u : 0xA0u);
        } else {
            // The uevent file's HID_NAME line.
            EXPECT_EQ(seen->deviceDescr, Utf16Of(f.hidName)) << Printable(seen->deviceDescr);
            EXPECT_EQ(seen->mfg, u"");
            // uhid devices have the rig's fixed location: usb0 for bus 3, bt0 for any other bus.
            EXPECT_EQ(Utf8Of(seen->location),
                      "kestrine-vm/" + std::string(f.bus == 3 ? "usb0" : "bt0"));
        }
        // The friendly name equals the description in both branches.
        EXPECT_EQ(seen->friendlyName, seen->deviceDescr);
    }
}

TEST_F(KernelTest, AThousandOutputReportsAreAcknowledgedNoneLostInOrder) {
    StartController();
    THidDevice* held = nullptr;
    // CheckOutByID fills held through its reference; StartReading then makes sure the read
    // thread's file is open, so every acknowledgement reaches recorder.data.
    ASSERT_TRUE(controller->CheckOutByID(held, kInterfaceVid, kInterfacePid));
    StartReading(held);
    // Earlier tests may already have written to the gadget, so only what comes after this count is
    // compared.
    const std::size_t receivedBefore = rig->interface->ReceivedCount();
    constexpr int kReports = 1000;
    constexpr std::size_t kInFlight = 8; // well inside hidraw's 64 queued reports
    std::vector<Bytes> sent;
    // The whole loop gets 240 s; running out of it shows as a short sent count below.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    for (int i = 0; i < kReports && std::chrono::steady_clock::now() < deadline; ++i) {
        Bytes report(65, 0);
        // Byte 0 is report ID 0, bytes 1 and 2 hold i little-endian, and byte k holds (i × 7 + k)
        // mod 256, so every report differs. For i = 300, bytes 1 and 2 are 0x2C and 0x01, and byte
        // 3 is 2103 mod 256 = 0x37.
        report[1] = static_cast<BYTE>(i), report[2] = static_cast<BYTE>(i >> 8);
        for (std::size_t k = 3; k < 65; ++k)
            report[k] = static_cast<BYTE>(i * 7 + k);
        DWORD written = 0;
        ASSERT_TRUE(held->WriteFile(report.data(), 65, written)) << "report " << i;
        ASSERT_EQ(written, 65u);
        // Only the 64 data bytes are kept: the gadget records and echoes the report without its ID
        // byte.
        sent.emplace_back(report.begin() + 1, report.end());
        // Writing waits while 8 or more sent reports still lack an acknowledgement, so at most 8
        // are in flight.
        ASSERT_TRUE(
            PumpUntil([&] { return sent.size() - recorder.data.size() < kInFlight; }, kEventWait))
            << "acknowledgement " << recorder.data.size() << " did not come";
    }
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kReports)) << "ran out of time";
    ASSERT_TRUE(PumpUntil([&] { return recorder.data.size() >= sent.size(); }, kEventWait));
    EXPECT_EQ(recorder.data.size(), sent.size());
    EXPECT_EQ(rig->interface->DroppedAcknowledgements(), 0u);
    const auto received = rig->interface->Received();
    ASSERT_EQ(received.size() - receivedBefore, sent.size());
    std::size_t outOfOrder = 0;
    // Each index is checked on both sides, the gadget's record and the echo with report ID 0, and
    // every mismatch counts.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        outOfOrder += received[receivedBefore + i] != sent[i];
        outOfOrder += recorder.data[i].first != 0 || recorder.data[i].second != sent[i];
    }
    EXPECT_EQ(outOfOrder, 0u);
    // The interface is checked in so later tests can check it out again.
    controller->CheckIn(held);
}

TEST_F(KernelTest, FeatureInputAndOutputReportsWithIdsGoThroughUhid) {
    StartController();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, 0xC0DE, 0x8001));
    UhidDevice& device = rig->numbered;

    // GetFeature's buffer names the report in byte 0, and the device's stored feature with that ID
    // fills the rest.
    device.SetFeature({2, 0x11, 0x22, 0x33, 0x44});
    Bytes feature{2, 0, 0, 0, 0};
    ASSERT_TRUE(held->GetFeature(feature.data(), 5)) << GetLastError();
    EXPECT_EQ(feature, (Bytes{2, 0x11, 0x22, 0x33, 0x44}));
    Bytes newFeature{2, 0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_TRUE(held->SetFeature(newFeature.data(), 5)) << GetLastError();
    // SetFeature's bytes reach the device whole, ID included.
    EXPECT_EQ(device.Feature(2), newFeature);

    device.SetInputReport({1, 1, 2, 3, 4, 5, 6, 7, 8});
    Bytes input(9, 0);
    input[0] = 1;
    ASSERT_TRUE(held->GetInputReport(input.data(), 9)) << GetLastError();
    EXPECT_EQ(input, (Bytes{1, 1, 2, 3, 4, 5, 6, 7, 8}));
    Bytes unknown(9, 0);
    unknown[0] = 7; // no such report: refused before the device is asked
    EXPECT_FALSE(held->GetInputReport(unknown.data(), 9));

    // hidraw sends an output report through the interrupt channel where the
    // transport has one, as uhid has, and through SET_REPORT otherwise.
    Bytes output{3, 0x5A, 0xA5};
    ASSERT_TRUE(held->SetOutputReport(output.data(), 3)) << GetLastError();
    Bytes written{3, 0x01, 0x02};
    DWORD count = 0;
    ASSERT_TRUE(held->WriteFile(written.data(), 3, count)) << GetLastError();
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(WaitUntil([&] { return device.WrittenOutputReports().size() >= 2; }, 10s));
    // Both writes arrive as output reports in the order sent, and none as SET_REPORT.
    EXPECT_EQ(device.WrittenOutputReports(), (std::vector<Bytes>{output, written}));
    EXPECT_TRUE(device.SetOutputReports().empty());

    // Input reports arrive whole, ID first, padded to the longest input report.
    StartReading(held);
    // Report 1 carries 8 data bytes, report 4 only 2.
    ASSERT_TRUE(device.SendInput({1, 8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_TRUE(device.SendInput({4, 0xAB, 0xCD}));
    ASSERT_TRUE(PumpUntil([&] { return recorder.data.size() >= 2; }, kEventWait));
    EXPECT_EQ(recorder.data[0].first, 1);
    // The ID byte comes as the separate ReportID argument, and the data follows without it.
    EXPECT_EQ(recorder.data[0].second, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(recorder.data[1].first, 4);
    // Report 4 is zero-padded to 8 data bytes, the longest input report less its ID.
    EXPECT_EQ(recorder.data[1].second, (Bytes{0xAB, 0xCD, 0, 0, 0, 0, 0, 0}));
    controller->CheckIn(held);
}

TEST_F(KernelTest, AnUnplugUnderAPendingReadEndsTheThreadAndTheReplugIsANewDevice) {
    StartController();
    THidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, kInterfaceVid, kInterfacePid));
    // A copy of the pointer, since CheckIn clears held, and the unplug and removal lists are
    // compared with it afterwards.
    THidDevice* const device = held;
    const DWORD oldId = held->PnPInfo()->DeviceID();
    // Set before the unplug, so the failure of the pending read is recorded.
    held->SetOnDataError(MakeMethod(&recorder, &Recorder::DataError));
    StartReading(held);
    std::this_thread::sleep_for(200ms); // its read is pending: nothing is sent
    recorder.log.clear();

    rig->interface->Unplug();
    // Waits for both the controller's removal and the read thread's error.
    ASSERT_TRUE(PumpUntil([&] { return !recorder.removals.empty() && !recorder.errors.empty(); },
                          kEventWait));
    EXPECT_TRUE(recorder.data.empty());
    // Exactly one unplug, and it is the held device's.
    EXPECT_EQ(recorder.unplugs, std::vector<THidDevice*>{device});
    // A scan after the first (the gadget's unplug gives udev several events)
    // reports the held device's removal again until it is checked in.
    EXPECT_FALSE(recorder.removals.empty());
    // Every recorded removal is of the held device.
    EXPECT_EQ(std::count(recorder.removals.begin(), recorder.removals.end(), device),
              static_cast<std::ptrdiff_t>(recorder.removals.size()));
    // The order the umockdev tests see: the device's unplug, its removal, a
    // change; then only further removals and changes.
    std::ostringstream events;
    for (const std::string& event : recorder.log)
        events << event << ' ';
    ASSERT_GE(recorder.log.size(), 3u) << events.str();
    EXPECT_EQ(std::vector<std::string>(recorder.log.begin(), recorder.log.begin() + 3),
              (std::vector<std::string>{"unplug", "removal", "change"}))
        << events.str();
    EXPECT_EQ(std::count(recorder.log.begin(), recorder.log.end(), "unplug"), 1) << events.str();
    EXPECT_FALSE(held->IsPluggedIn());
    EXPECT_EQ(controller->NumUnpluggedDevices(), 1);
    std::ostringstream codes;
    for (DWORD error : recorder.errors)
        codes << error << ' ';
    // The error codes are recorded as a test property and not compared.
    RecordProperty("read_errors_after_unplug", codes.str());

    // Taken before the check-in, which must end exactly one thread, the read thread.
    const std::size_t threadsBefore = ThreadCount();
    controller->CheckIn(held); // stops the read thread, releases the device
    // CheckIn takes the pointer by reference and sets it to null.
    EXPECT_EQ(held, nullptr);
    // The thread has ended; the system lets its task go a moment later.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore - 1; }, 10s))
        << ThreadCount() << " threads, " << threadsBefore << " before the check-in";
    // No late error from the ended thread is delivered: processing pending messages leaves the
    // count as it was.
    const std::size_t errors = recorder.errors.size();
    ProcessMessages();
    EXPECT_EQ(recorder.errors.size(), errors);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);

    const std::size_t arrivals = recorder.arrivals.size();
    // Plug returns false with the reason in Error().
    ASSERT_TRUE(rig->interface->Plug()) << rig->interface->Error();
    ASSERT_TRUE(PumpUntil([&] { return recorder.arrivals.size() > arrivals; }, kEventWait));
    const Seen* back = recorder.FindLast(kInterfaceVid, kInterfacePid);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(recorder.arrivals.size(), arrivals + 1); // the others did not arrive again
    // The replugged interface gets a new device ID and is a new instance.
    EXPECT_NE(back->deviceId, oldId);
    EXPECT_EQ(back->product, u"Quivane 256 canaux");
}

// --- a user without access to the nodes ---------------------------------------

std::string HexUnits(const WideString& text) {
    // Each UTF-16 unit becomes four hex digits, so a name with spaces or control characters fits
    // one whitespace-separated field: u"Ab" gives "00410062". An empty name gives "-", so the
    // field is never missing.
    std::string hex;
    char unit[8];
    for (WCHAR c : text) {
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
        hex += unit;
    }
    return hex.empty() ? "-" : hex;
}

WideString FromHexUnits(const std::string& hex) {
    WideString text;
    // Reads four digits at a time; "-" gives empty text, and a trailing partial group is dropped.
    for (std::size_t i = 0; hex != "-" && i + 4 <= hex.size(); i += 4)
        text.push_back(static_cast<WCHAR>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return text;
}

struct ScanLine {
    std::string devnode;
    // readWrite starts at 2, neither value the child prints.
    unsigned vid = 0, pid = 0, readWrite = 2;
    WideString product;
};

class ListingRecorder {
public:
    void Arrival(THidDevice* HidDev) {
        // One line per arrival: devnode, vendor and product in hex, 1 or 0 for read-write access,
        // and the product name as HexUnits.
        std::printf("%s %04X %04X %d %s\n", Utf8Of(HidDev->PnPInfo()->DevicePath()).c_str(),
                    HidDev->Attributes().VendorID, HidDev->Attributes().ProductID,
                    HidDev->HasReadWriteAccess() ? 1 : 0, HexUnits(HidDev->ProductName()).c_str());
    }
    // The first change marks the end of the first scan.
    void Change(TObject*) { done = true; }
    bool done = false;
};

// The child: gives up root for nobody, scans once and prints one line per device.
int UnprivilegedScan(int argc, char** argv) {
    // Root is given up before Qt and the system services start, so the whole scan runs as nobody
    // and cannot open the nodes.
    if (!BecomeNobody())
        return 2;
    QCoreApplication app(argc, argv);
    if (!InstallSystemServices())
        return 3;
    int status = 0;
    {
        // The listing and controller live in this block, so they are destroyed before
        // UninstallSystemServices.
        ListingRecorder listing;
        THidDeviceController controller;
        controller.SetOnArrival(MakeMethod(&listing, &ListingRecorder::Arrival));
        controller.SetOnDeviceChange(MakeMethod(&listing, &ListingRecorder::Change));
        // Status 4 when the first scan did not end in time; the lines printed so far still reach
        // the parent.
        if (!PumpUntil([&] { return listing.done; }, kEventWait))
            status = 4;
    }
    UninstallSystemServices();
    // stdout is a pipe here and so fully buffered; the flush hands the parent the whole listing.
    std::fflush(stdout);
    return status;
}

// Runs this program again with the arguments, within timeout.
ChildProcess::Outcome RunSelf(const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
    // /proc/self/exe names this test binary, so the child starts at main, which dispatches on the
    // first argument.
    return RunProgram("/proc/self/exe", args, timeout);
}

TEST(KernelUnprivilegedTest, AScanByAUserWhoMayNotOpenTheNodesGivesQueryOnlyDevices) {
    // The child must start as root to give it up, as this process runs in the guest.
    const auto [output, errors, status] = RunSelf({"--unprivileged-scan"}, 120s);
    ASSERT_EQ(status, 0) << output << errors;
    std::vector<ScanLine> lines;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        ScanLine line;
        std::string product;
        // vid and pid are read as hex and readWrite as decimal; a line missing a field is skipped,
        // and the count check below catches it.
        if (fields >> line.devnode >> std::hex >> line.vid >> line.pid >> std::dec >>
            line.readWrite >> product) {
            line.product = FromHexUnits(product);
            lines.push_back(line);
        }
    }
    const auto facts = ReadHidrawFacts();
    ASSERT_EQ(lines.size(), facts.size()) << output;
    for (const HidrawFacts& f : facts) {
        SCOPED_TRACE(f.devnode);
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const ScanLine& l) { return l.devnode == f.devnode; });
        ASSERT_NE(line, lines.end());
        // Every node is listed, and none as read-write.
        EXPECT_EQ(line->readWrite, 0u);
        // Identity from the uevent file: a name cannot put another HID_ID there.
        EXPECT_EQ(line->vid, f.vendor);
        EXPECT_EQ(line->pid, f.product);
        // The name comes from the USB product string, or for uhid devices from HID_NAME: sources
        // that need no open node.
        EXPECT_EQ(line->product, f.usb ? Utf16Of(f.productName.value_or("")) : Utf16Of(f.hidName))
            << Printable(line->product);
    }
}

// --- hidapi on the same nodes ----------------------------------------------------

struct Walked {
    // What our setup walk and HID calls give for one device path, to compare with hidapi.
    std::string path;
    HIDD_ATTRIBUTES attributes{};
    WideString manufacturer, product, serial;
    HIDP_CAPS caps{};
};

// The buffer's size is passed in bytes, as sizeof of the array. A failed call gives nullopt, which
// callers turn into empty text. The manufacturer and serial getters are passed here too, as they
// have the same signature.
std::optional<WideString> StringOf(PFN_HidD_GetProductString call, HANDLE h) {
    WCHAR buffer[256] = {};
    if (!call(h, buffer, sizeof buffer))
        return std::nullopt;
    return WideString(buffer);
}

// A high surrogate is joined with the unit after it, so both sides are compared in code points.
std::u32string Utf32Of(const WideString& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        out.push_back(cp);
    }
    return out;
}

// With glibc a wchar_t holds a whole code point. A null pointer or empty string gives empty text,
// and at most 126 code points are kept.
std::u32string FromWchar(const wchar_t* text, std::size_t maxUnits = 126) {
    std::u32string out;
    for (; text && *text && out.size() < maxUnits; ++text)
        out.push_back(static_cast<char32_t>(*text));
    return out;
}

// hid_enumerate's entries by path, freed at the end of the scope. hidapi lists
// one entry per top-level collection; a hidraw node is one interface for us,
// described by its first collection.
class HidapiEnumeration {
public:
    // Enumerates only after hid_init succeeded; vendor and product 0 list every device.
    HidapiEnumeration() {
        if (hid_init() != 0)
            return;
        FInitialised = true;
        FList = hid_enumerate(0, 0);
        for (const hid_device_info* info = FList; info; info = info->next)
            byPath[info->path].push_back(info);
    }
    ~HidapiEnumeration() {
        hid_free_enumeration(FList);
        if (FInitialised)
            hid_exit();
    }
    HidapiEnumeration(const HidapiEnumeration&) = delete;
    HidapiEnumeration& operator=(const HidapiEnumeration&) = delete;

    bool Initialised() const { return FInitialised; }
    // The entry of the path's first collection, or null when hidapi did not list the path.
    const hid_device_info* First(const std::string& path) const {
        const auto it = byPath.find(path);
        return it == byPath.end() ? nullptr : it->second.front();
    }

    std::map<std::string, std::vector<const hid_device_info*>> byPath;

private:
    bool FInitialised = false;
    hid_device_info* FList = nullptr;
};

TEST(KernelHidapiTest, HidEnumerateFindsThePathsIdsStringsAndUsagesOfOurSetupWalk) {
    // The setup and HID functions are bound for the walk and unbound before hidapi runs, so the
    // two read the nodes in turn.
    ASSERT_TRUE(BindSetupServices());
    ASSERT_TRUE(BindHidServices());
    GUID guid{};
    HidD_GetHidGuid(&guid);
    std::vector<Walked> walked;
    test::WalkLikeAScan({SetupDiGetClassDevsW, SetupDiEnumDeviceInterfaces,
                         SetupDiGetDeviceInterfaceDetailW, SetupDiDestroyDeviceInfoList},
                        guid, [&](HDEVINFO, SP_DEVINFO_DATA&, const WideString& path) {
                            Walked w;
                            w.path = Utf8Of(path);
                            // Opened read-write as root in the guest; a failed open ends only this
                            // callback, where ASSERT_NE returns.
                            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, 0, nullptr);
                            ASSERT_NE(h, INVALID_HANDLE_VALUE) << w.path;
                            w.attributes.Size = sizeof w.attributes;
                            EXPECT_TRUE(HidD_GetAttributes(h, &w.attributes));
                            w.manufacturer = StringOf(HidD_GetManufacturerString, h).value_or(u"");
                            w.product = StringOf(HidD_GetProductString, h).value_or(u"");
                            w.serial = StringOf(HidD_GetSerialNumberString, h).value_or(u"");
                            PHIDP_PREPARSED_DATA parsed = nullptr;
                            if (HidD_GetPreparsedData(h, &parsed)) {
                                HidP_GetCaps(parsed, &w.caps);
                                HidD_FreePreparsedData(parsed);
                            }
                            CloseHandle(h);
                            walked.push_back(w);
                        });
    UnbindHidServices();
    UnbindSetupServices();

    HidapiEnumeration hidapi;
    ASSERT_TRUE(hidapi.Initialised());
    auto& byPath = hidapi.byPath;
    // One key per node: hidapi must list the same paths the walk found.
    EXPECT_EQ(byPath.size(), walked.size());
    EXPECT_EQ(walked.size(), rig->ExpectedNodes());
    for (const Walked& w : walked) {
        SCOPED_TRACE(w.path);
        const hid_device_info* info = hidapi.First(w.path);
        ASSERT_NE(info, nullptr);
        // Names that are not plain UTF-8 text come out differently: hidapi
        // reads the uevent file, where a newline in a name cuts it and a
        // forged HID_ID line after it wins, and gives up on invalid UTF-8;
        // we ask the open node for its name and IDs and replace what is
        // malformed.
        const auto name = UhidName(w.attributes.VendorID, w.attributes.ProductID);
        // Devices whose names are not plain text are left out of the comparison.
        if (name && !PlainText(*name))
            continue;
        EXPECT_EQ(info->vendor_id, w.attributes.VendorID);
        EXPECT_EQ(info->product_id, w.attributes.ProductID);
        EXPECT_EQ(info->usage_page, w.caps.UsagePage);
        EXPECT_EQ(info->usage, w.caps.Usage);
        EXPECT_EQ(Utf32Of(w.manufacturer), FromWchar(info->manufacturer_string));
        EXPECT_EQ(Utf32Of(w.product), FromWchar(info->product_string)) << Printable(w.product);
        EXPECT_EQ(Utf32Of(w.serial), FromWchar(info->serial_number));
    }
    const auto numbered = std::find_if(walked.begin(), walked.end(), [](const Walked& w) {
        return w.attributes.VendorID == 0xC0DE && w.attributes.ProductID == 0x8001;
    });
    ASSERT_NE(numbered, walked.end());
    EXPECT_EQ(byPath[numbered->path].size(), 2u); // its two top-level collections
}

// --- kestrine256-cli on the same devices -------------------------------------

#ifdef KESTRINE_CLI_PROGRAM
constexpr const char* kCli = KESTRINE_CLI_PROGRAM;
#else
// With no CLI built, kCli is null and every KernelCliTest skips in SetUp.
constexpr const char* kCli = nullptr;
#endif
constexpr auto kCliDeadline = 60s; // one command, its start and first scan included

class KernelCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kCli == nullptr)
            GTEST_SKIP() << "kestrine256-cli is not built here";
    }
};

ChildProcess::Outcome RunCli(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = kCliDeadline) {
    return RunProgram(kCli, args, timeout);
}

// The "devices" of list --json; empty (with a failure) when it is no such JSON.
QJsonArray ListedDevices(const std::string& json) {
    // EXPECT rather than ASSERT: the test still fails on a parse error or missing array, and the
    // caller gets an array, empty in that case.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(document.object()["devices"].isArray()) << json;
    return document.object()["devices"].toArray();
}

// Matches each device's "path" field against a /dev node.
std::optional<QJsonObject> ListedAt(const QJsonArray& devices, const std::string& devnode) {
    for (const QJsonValue& device : devices)
        if (device.toObject()["path"].toString().toStdString() == devnode)
            return device.toObject();
    return std::nullopt;
}

WideString TextOf(const QJsonObject& object, const char* key) {
    return object[QLatin1String(key)].toString().toStdU16String();
}

// -1 for a missing or non-number field, so it fails every comparison with an ID, usage or length.
long NumberOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object[QLatin1String(key)];
    return value.isDouble() ? static_cast<long>(value.toInteger()) : -1;
}

// Two uppercase hex digits per byte, space-separated, with no trailing space: {0x01, 0xAB} gives
// "01 AB".
std::string HexLine(const Bytes& bytes) {
    std::string text;
    char hex[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

// A file on the interface's node, with deadlines on its reads.
class NodeFile {
public:
    // O_NONBLOCK so the read after a successful poll cannot block; a failed open leaves -1, which
    // Open reports.
    NodeFile(const std::string& devnode, int flags)
        : FFd(::open(devnode.c_str(), flags | O_CLOEXEC | O_NONBLOCK)) {}
    ~NodeFile() {
        if (FFd >= 0)
            ::close(FFd);
    }
    NodeFile(const NodeFile&) = delete;
    NodeFile& operator=(const NodeFile&) = delete;

    bool Open() const { return FFd >= 0; }
    // The next input report, or nothing within timeout.
    std::optional<Bytes> Read(std::chrono::milliseconds timeout) {
        pollfd in{FFd, POLLIN, 0};
        // poll's timeout is in milliseconds, taken from timeout.count(); a timeout or an error
        // gives nullopt.
        if (::poll(&in, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        // 256 bytes is room for any report of these devices; hidraw gives one report per read.
        Bytes report(256);
        const ssize_t n = ::read(FFd, report.data(), report.size());
        if (n <= 0)
            return std::nullopt;
        report.resize(static_cast<std::size_t>(n));
        return report;
    }
    bool Write(const Bytes& report) {
        // True only when the whole report went out in one write.
        return ::write(FFd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
    }

private:
    int FFd;
};

// Empty when no node carries the interface's IDs, which the callers assert against.
std::string InterfaceNode() {
    const auto facts = FindFacts(kInterfaceVid, kInterfacePid);
    return facts ? facts->devnode : std::string();
}

// 64 data bytes of a pattern of its own for each seed.
Bytes Pattern(int seed) {
    // Byte k is (seed × 31 + k × 7) mod 256: seed 1 gives 31, 38, 45 and so on.
    Bytes data(64);
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<std::uint8_t>(seed * 31 + k * 7);
    return data;
}

TEST_F(KernelCliTest, ListJsonGivesWhatSysfsAndHidEnumerateGive) {
    // list --json as root; the binding order out, err, status follows Outcome.
    const auto [out, err, status] = RunCli({"list", "--json"});
    ASSERT_EQ(status, 0) << err;
    const QJsonArray devices = ListedDevices(out);
    const auto facts = ReadHidrawFacts();
    ASSERT_EQ(facts.size(), rig->ExpectedNodes());
    EXPECT_EQ(static_cast<std::size_t>(devices.size()), facts.size()) << out;
    HidapiEnumeration hidapi;
    ASSERT_TRUE(hidapi.Initialised());
    int interfaces = 0;
    for (const HidrawFacts& f : facts) {
        SCOPED_TRACE(f.devnode);
        const auto listed = ListedAt(devices, f.devnode);
        ASSERT_TRUE(listed.has_value());
        const QJsonObject& d = *listed;
        EXPECT_EQ(NumberOf(d, "vendor_id"), f.vendor);
        EXPECT_EQ(NumberOf(d, "product_id"), f.product);
        char ids[16];
        // Four uppercase hex digits each, joined by a colon, as the listing's id field shows them.
        std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned{f.vendor}, unsigned{f.product});
        EXPECT_EQ(d["id"].toString().toStdString(), ids);
        EXPECT_EQ(d["access"].toString().toStdString(), "read-write"); // root
        EXPECT_TRUE(d["access_error"].isNull());
        if (f.usb) {
            EXPECT_EQ(NumberOf(d, "version"), f.bcdDevice);
            EXPECT_EQ(TextOf(d, "manufacturer"), Utf16Of(f.manufacturer.value_or("")));
            EXPECT_EQ(TextOf(d, "product"), Utf16Of(f.productName.value_or("")));
            EXPECT_EQ(TextOf(d, "serial"), Utf16Of(f.serial.value_or("")));
        } else {
            // Hostile names too come through the JSON whole: control
            // characters escaped, malformed UTF-8 as U+FFFD.
            const auto name = UhidName(f.vendor, f.product);
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(TextOf(d, "manufacturer"), u"");
            EXPECT_EQ(TextOf(d, "product"), Utf16Of(*name)) << Printable(TextOf(d, "product"));
            EXPECT_EQ(TextOf(d, "serial"), Utf16Of(f.hidUniq));
        }
        // The first top-level collection of the descriptor sysfs holds.
        const DescriptorSummary summary = SummarizeDescriptor(f.descriptor);
        EXPECT_EQ(NumberOf(d, "usage_page"), summary.usagePage);
        EXPECT_EQ(NumberOf(d, "usage"), summary.usage);
        EXPECT_EQ(NumberOf(d, "input_report_length"), summary.inputLength);
        EXPECT_EQ(NumberOf(d, "output_report_length"), summary.outputLength);
        EXPECT_EQ(NumberOf(d, "feature_report_length"), summary.featureLength);
        const bool isInterface = f.vendor == kInterfaceVid && f.product == kInterfacePid;
        EXPECT_EQ(d["is_interface"].toBool(), isInterface);
        interfaces += d["is_interface"].toBool();

        const hid_device_info* info = hidapi.First(f.devnode);
        ASSERT_NE(info, nullptr);
        // Usages are compared with hidapi for every node, before the plain-name filter below.
        EXPECT_EQ(NumberOf(d, "usage_page"), info->usage_page);
        EXPECT_EQ(NumberOf(d, "usage"), info->usage);
        // hidapi reads names from the uevent file (see above): plain ones only.
        const auto name = UhidName(f.vendor, f.product);
        if (name && !PlainText(*name))
            continue;
        EXPECT_EQ(NumberOf(d, "vendor_id"), info->vendor_id);
        EXPECT_EQ(NumberOf(d, "product_id"), info->product_id);
        EXPECT_EQ(Utf32Of(TextOf(d, "manufacturer")), FromWchar(info->manufacturer_string));
        EXPECT_EQ(Utf32Of(TextOf(d, "product")), FromWchar(info->product_string));
        EXPECT_EQ(Utf32Of(TextOf(d, "serial")), FromWchar(info->serial_number));
    }
    EXPECT_EQ(interfaces, 1); // a name cannot make a device the interface
}

TEST_F(KernelCliTest, ListJsonByAUserWhoMayNotOpenTheNodesSaysWhy) {
    // The CLI runs through --as-nobody: this binary copies it where nobody may run it, gives up
    // root and runs the copy.
    const auto [out, err, status] = RunSelf({"--as-nobody", kCli, "list", "--json"}, kCliDeadline);
    ASSERT_EQ(status, 0) << err;
    const QJsonArray devices = ListedDevices(out);
    const auto facts = ReadHidrawFacts();
    EXPECT_EQ(static_cast<std::size_t>(devices.size()), facts.size()) << out;
    for (const HidrawFacts& f : facts) {
        SCOPED_TRACE(f.devnode);
        const auto listed = ListedAt(devices, f.devnode);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ((*listed)["access"].toString().toStdString(), "query-only");
        // Every node is query-only, with the access denial's code.
        EXPECT_EQ(NumberOf((*listed)["access_error"].toObject(), "code"),
                  long{ERROR_ACCESS_DENIED});
        EXPECT_EQ(NumberOf(*listed, "vendor_id"), f.vendor);
        EXPECT_EQ(NumberOf(*listed, "product_id"), f.product);
    }
}

TEST_F(KernelCliTest, SendReachesTheGadgetWhichAcknowledgesIt) {
    const std::string devnode = InterfaceNode();
    ASSERT_FALSE(devnode.empty());
    // Opened before the send, so hidraw queues the gadget's acknowledgement for this file too.
    NodeFile acknowledgements(devnode, O_RDONLY); // takes the acknowledgement in
    ASSERT_TRUE(acknowledgements.Open()) << std::strerror(errno);
    const std::size_t before = rig->interface->ReceivedCount();

    const auto [out, err, status] = RunCli({"send", "interface", "--channels", "0,9,255"});
    EXPECT_EQ(status, 0) << err;
    Bytes expected(64, 0);
    // Channel c sets bit c % 8 of data byte c / 8: channel 0 gives byte 0 = 0x01, channel 9 gives
    // byte 1 = 0x02, and channel 255 gives byte 31 = 0x80.
    expected[0] = 0x01, expected[1] = 0x02, expected[31] = 0x80;
    // The CLI prints all 65 bytes of the report: ID 00, then the 64 data bytes.
    EXPECT_NE(out.find("rapport écrit (65 octets) : 00 " + HexLine(expected)), std::string::npos)
        << out;
    ASSERT_TRUE(WaitUntil([&] { return rig->interface->ReceivedCount() > before; }, 10s));
    const auto received = rig->interface->Received();
    EXPECT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back(), expected);
    // The acknowledgement read from the node holds the same data bytes as were sent.
    EXPECT_EQ(acknowledgements.Read(10s), expected);
}

TEST_F(KernelCliTest, RecvPrintsTheInputReportsThatComeWhileItListens) {
    const std::string devnode = InterfaceNode();
    ASSERT_FALSE(devnode.empty());
    ChildProcess recv;
    // Started without waiting for it, so reports can be written while it listens.
    ASSERT_TRUE(recv.Start(kCli, {"recv", "interface", "--count", "2", "--timeout", "30000"}));
    // Its read thread's file is open: it gets every report from now on.
    ASSERT_TRUE(WaitUntil([&] { return OpensForReadingOnly(recv.Pid(), devnode); }, kCliDeadline));
    NodeFile commands(devnode, O_RDWR);
    ASSERT_TRUE(commands.Open()) << std::strerror(errno);
    std::string expected;
    for (int seed : {1, 2}) {
        // Each report is ID 0 followed by 64 pattern bytes; the CLI prints each acknowledgement on
        // its own line as those 65 bytes in hex.
        Bytes report{0};
        const Bytes data = Pattern(seed);
        report.insert(report.end(), data.begin(), data.end());
        ASSERT_TRUE(commands.Write(report)) << std::strerror(errno);
        expected += HexLine(report) + "\n"; // acknowledged with the same bytes
    }
    // recv ends by itself after its --count of 2 reports, and Finish waits for that exit.
    const auto [out, err, status] = recv.Finish(kCliDeadline);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out, expected);
}

// nullopt when the file cannot be opened or does not hold a JSON object.
std::optional<QJsonObject> JsonFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

TEST_F(KernelCliTest, QualifyFindsTheSoundGadgetConformAndWritesItsReport) {
    const std::string report = "/tmp/kestrine256-qualify.json";
    // A report left by an earlier run is removed first, so only one written now can pass.
    std::remove(report.c_str());
    const std::size_t before = rig->interface->ReceivedCount();
    // A deadline per step far above the gadget's answer even under emulation:
    // a late acknowledgement would fail a sound device.
    const auto [out, err, status] =
        RunCli({"qualify", "--timeout", "2000", "--seed", "7", "--report", report}, 240s);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("Verdict : CONFORME\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Aucune voie en défaut."), std::string::npos) << out;
    EXPECT_NE(out.find("Rapport enregistré : " + report), std::string::npos) << out;

    const auto result = JsonFile(report);
    ASSERT_TRUE(result.has_value()) << "no JSON report in " << report;
    EXPECT_EQ((*result)["verdict"].toString().toStdString(), "pass");
    EXPECT_EQ((*result)["device"].toObject()["product"].toString().toStdString(),
              "Quivane 256 canaux");
    const QJsonObject steps = (*result)["steps"].toObject();
    // Every sequence: all off, all on, 256 walking ones and zeros, the
    // checkerboard and its inverse, 16 random patterns.
    EXPECT_EQ(NumberOf(steps, "total"), 532);
    EXPECT_EQ(NumberOf(steps, "done"), NumberOf(steps, "total"));
    EXPECT_EQ(NumberOf(steps, "acknowledged"), NumberOf(steps, "total"));
    EXPECT_EQ(NumberOf(steps, "timeouts"), 0);
    EXPECT_TRUE((*result)["failed_channels"].toArray().isEmpty());

    // One output report per step, then every channel off.
    const auto received = rig->interface->Received();
    // total + 1 output reports: one per step and the final all-off.
    EXPECT_EQ(static_cast<long>(received.size() - before), NumberOf(steps, "total") + 1);
    ASSERT_GT(received.size(), before);
    // The last report is 64 zero bytes, every channel off.
    EXPECT_EQ(received.back(), Bytes(64, 0));
}

// Plugs the interface back in at the end of the scope, for the tests after.
class Replug {
public:
    // Runs even when an assertion ended the test early, so the following tests find the interface
    // plugged, its node back and udev settled.
    ~Replug() {
        if (!rig->interface->Plugged() && !rig->interface->Plug())
            ADD_FAILURE() << "the interface did not come back: " << rig->interface->Error();
        EXPECT_TRUE(rig->WaitForNodes(30s));
        SettleUdev();
    }
};

TEST_F(KernelCliTest, QualifyExitsWithThreeWhenTheInterfaceIsUnpluggedDuringTheRun) {
    Replug replug;
    const std::size_t before = rig->interface->ReceivedCount();
    ChildProcess qualify;
    ASSERT_TRUE(qualify.Start(kCli, {"qualify", "--timeout", "2000", "--seed", "7"}));
    // Waits for 20 reports, so the run is under way when the interface goes.
    ASSERT_TRUE(
        WaitUntil([&] { return rig->interface->ReceivedCount() >= before + 20; }, kCliDeadline));
    rig->interface->Unplug();
    const auto [out, err, status] = qualify.Finish(kCliDeadline);
    // Exit status 3 for an interface lost during the run.
    EXPECT_EQ(status, 3) << out << err;
    EXPECT_NE(err.find("interface perdue pendant la qualification"), std::string::npos) << err;
    // Part of the run was done, and no channel is to blame for the rest.
    EXPECT_NE(out.find("Verdict : INCOMPLET\n"), std::string::npos) << out;
}

class KernelCyclesTest : public KernelTest {
protected:
    // The descriptors once the scan and the new read thread are done with
    // sysfs and udev: the same set twice, 200 ms apart (at most 10 s).
    static std::vector<std::string> QuietDescriptors() {
        // Samples every 200 ms while pumping messages, at most 50 times (10 s), and returns once
        // two samples in a row agree, or else the last one.
        SettleUdev();
        std::vector<std::string> last = OpenDescriptors();
        for (int i = 0; i < 50; ++i) {
            // A condition never true makes PumpUntil just deliver messages for 200 ms.
            PumpUntil([] { return false; }, 200ms);
            std::vector<std::string> now = OpenDescriptors();
            if (now == last)
                break;
            last = std::move(now);
        }
        return last;
    }
};

// Each text with a space before it, for one-line failure messages.
std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts)
        joined += " " + text;
    return joined;
}

// Holds the interface as the main window does: taken on arrival with a read
// thread, given back on removal.
class Holder {
public:
    explicit Holder(THidDeviceController& controller) : FController(controller) {}
    // Only an arrival with the interface's vendor ID is taken, and only while none is held; a
    // failed CheckOut leaves held null for the next arrival.
    void Arrival(THidDevice* HidDev) {
        ++arrivals;
        if (held || HidDev->Attributes().VendorID != kInterfaceVid)
            return;
        if (HidDev->CheckOut()) {
            held = HidDev;
            held->SetOnData(MakeMethod(this, &Holder::Data));
        }
    }
    void Removal(THidDevice* HidDev) {
        ++removals;
        // CheckIn clears held through its reference, which the test waits for after each unplug.
        if (HidDev == held)
            FController.CheckIn(held);
    }
    void Data(THidDevice*, BYTE, const void*, WORD) { ++reports; }

    THidDevice* held = nullptr;
    int arrivals = 0;
    int removals = 0;
    int reports = 0;

private:
    THidDeviceController& FController;
};

// The last test of the run: it takes every other device away first, so that
// each of its 100 scans opens one node, not eleven.
TEST_F(KernelCyclesTest, FiftyUnplugAndReplugCyclesLeaveNoDescriptorOrThreadBehind) {
    // Only the interface's node is left, and the test waits for sysfs and udev to show it.
    rig->KeepOnlyTheInterface();
    ASSERT_TRUE(WaitUntil([] { return ReadHidrawFacts().size() == 1; }, 60s));
    SettleUdev();
    controller = std::make_unique<THidDeviceController>();
    Holder holder(*controller);
    controller->SetOnArrival(MakeMethod(&holder, &Holder::Arrival));
    controller->SetOnRemoval(MakeMethod(&holder, &Holder::Removal));
    // The interface is held with its read thread before the cycles start.
    ASSERT_TRUE(PumpUntil([&] { return holder.held != nullptr; }, kEventWait));

    constexpr int kCycles = 50;
    constexpr int kWarmUp = 2; // lazily made helpers settle in the first cycles
    std::vector<std::string> descriptors;
    std::size_t threads = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + 300s;
    int cycle = 0;
    for (; cycle < kCycles && std::chrono::steady_clock::now() < deadline; ++cycle) {
        const int removals = holder.removals;
        rig->interface->Unplug();
        // Each cycle waits for the removal count to rise and for held to be cleared before
        // plugging back in.
        ASSERT_TRUE(PumpUntil([&] { return holder.held == nullptr && holder.removals > removals; },
                              kEventWait))
            << "cycle " << cycle << ": the removal did not come";
        ASSERT_TRUE(rig->interface->Plug()) << rig->interface->Error();
        ASSERT_TRUE(PumpUntil([&] { return holder.held != nullptr; }, kEventWait))
            << "cycle " << cycle << ": the interface did not come back";
        // The baseline comes after cycle index 1, the second cycle, once helpers made on first use
        // exist.
        if (cycle + 1 == kWarmUp) {
            descriptors = QuietDescriptors();
            threads = ThreadCount();
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%d unplug and replug cycles in %.1f s\n", cycle, took.count());
    ASSERT_EQ(cycle, kCycles) << "ran out of time";
    const std::vector<std::string> descriptorsAfter = QuietDescriptors();
    // No more descriptors or threads at the end than after the warm-up, so the 48 later cycles
    // left none behind.
    EXPECT_LE(descriptorsAfter.size(), descriptors.size())
        << "after " << kWarmUp << " cycles:" << Joined(descriptors)
        << "\nat the end:" << Joined(descriptorsAfter);
    EXPECT_LE(ThreadCount(), threads);
    EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
    // Exactly one instance with the interface's IDs is left.
    EXPECT_EQ(controller->CountByID(kInterfaceVid, kInterfacePid), 1);

    // And the last instance still works.
    Bytes report(65, 0);
    // Report ID 0, then 0x5A; the gadget's echo comes back through the read thread to
    // Holder::Data.
    report[1] = 0x5A;
    DWORD written = 0;
    ASSERT_TRUE(holder.held->WriteFile(report.data(), 65, written));
    EXPECT_TRUE(PumpUntil([&] { return holder.reports > 0; }, kEventWait));
    controller->CheckIn(holder.held);
}

} // namespace
} // namespace kestrine::test

int main(int argc, char** argv) {
    using namespace kestrine::test;
    // The child modes come first, before the guest check, Qt and gtest, so a child never runs the
    // tests; RunSelf starts both from this binary.
    if (argc > 1 && std::strcmp(argv[1], "--unprivileged-scan") == 0)
        return UnprivilegedScan(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0)
        return ExecAsNobody(argv);
    if (!InsideTestGuest(argv[0]))
        return kSkipStatus;
    std::setlocale(LC_ALL, "C.UTF-8"); // hidapi decodes names with mbstowcs
    QCoreApplication app(argc, argv);  // this thread is the user-interface thread
    ::testing::InitGoogleTest(&argc, argv);
    // The rig is made after gtest has taken its flags; an error in making it ends the run with 1
    // before any test.
    GuestRig theRig;
    if (!theRig.Error().empty()) {
        std::fprintf(stderr, "the guest's devices could not be made: %s\n", theRig.Error().c_str());
        return 1;
    }
    rig = &theRig;
    if (!kplat::InstallSystemServices()) {
        std::fprintf(stderr, "the Linux services did not install\n");
        return 1;
    }
    // The services stay installed through every test; after them they are uninstalled and pending
    // messages delivered.
    const int result = RUN_ALL_TESTS();
    kplat::UninstallSystemServices();
    kplat::ProcessMessages();
    return result;
}
