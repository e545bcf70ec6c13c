// A umockdev testbed of HID devices for the Linux services: the records of
// USB and non-USB HID devices, and fake hidraw and usbfs nodes that answer
// the ioctls, reads and writes made on them.
//
// The fakes run on umockdev's worker thread and guard their state with a
// lock. umockdev does not emulate poll() on the nodes (a PTY lies beneath),
// so a queued input report rings a "doorbell": one byte written to the PTY
// master makes the node readable, and the read handler eats that byte while
// it hands the report out. A byte is outstanding exactly while reports are
// queued, so a readable node always has a report (or, once unplugged, an
// error) to give.
#pragma once

#include "platform/win32types.h"

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::test {

using Bytes = std::vector<BYTE>;

// Long enough never to expire in a passing run.
constexpr std::chrono::milliseconds kLongWait{10000};

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

// The 256-channel interface's descriptor: vendor page 0xFF00, usage 1,
// 64-byte input and output reports, no report IDs (caps lengths 65).
const Bytes& InterfaceDescriptor();
// A second device's descriptor with report IDs: input report 1 (8 bytes),
// feature report 2 (4 bytes), output report 3 (2 bytes), input report 4
// (2 bytes).
const Bytes& NumberedDescriptor();
// A keyboard-like generic-desktop descriptor, 8-byte input, no IDs.
const Bytes& KeyboardDescriptor();

// One USB HID device: usb_device, usb_interface, hid and hidraw records
// below the root hub of bus 1.
struct UsbHidRecord {
    std::string port = "1"; // the usb_device is 1-<port>
    int devnum = 2;
    std::string idVendor = "1234";
    std::string idProduct = "0001";
    std::string bcdDevice = "0100";
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::string hidInstance = "0001"; // the .NNNN of the hid device's name
    Bytes descriptor;
    int minor = 0;                    // hidrawN
    std::string initialized = "1000"; // USEC_INITIALIZED; empty: udev not done yet
    bool usbfsNode = false;           // a /dev/bus/usb node (string descriptors)
    // umockdev cannot make a /dev node again once it made one of that name
    // (0.17): a replug under the same hidrawN is recorded without its node.
    bool createNode = true;
    // The device descriptor's string indices, as sysfs "descriptors" shows them.
    BYTE iManufacturer = 1, iProduct = 2, iSerial = 3;

    std::string UsbSyspath() const;
    std::string HidSyspath() const;
    std::string HidrawSyspath() const;
    std::string InterfaceSyspath() const;
    // hidraw, hid, interface, usb device: the order of removal.
    std::vector<std::string> Syspaths() const;
    std::string Devnode() const { return "/dev/hidraw" + std::to_string(minor); }
    std::string UsbDevnode() const;
};
std::string RootHubRecord();
std::string Records(const UsbHidRecord& device);

// A Bluetooth keyboard over uhid: no USB parent, strings from HID_NAME and
// HID_UNIQ.
struct BluetoothHidRecord {
    std::string hidInstance = "0003";
    std::string name = "Clavier sans fil";
    std::string uniq = "aa:bb:cc:dd:ee:ff";
    std::string phys = "00:11:22:33:44:55";
    int minor = 2;
    std::string initialized = "3000";

    std::string HidSyspath() const;
    std::string HidrawSyspath() const;
    std::string Devnode() const { return "/dev/hidraw" + std::to_string(minor); }
};
std::string Records(const BluetoothHidRecord& device);

// The devices of the usual testbed: the 256-channel interface (with a usbfs
// node), and a second USB device with report IDs and IDs above 0x7FFF.
UsbHidRecord InterfaceRecord();
UsbHidRecord NumberedRecord();

// What a fake hidraw node answers.
struct FakeHidrawModel {
    unsigned bus = 3;
    USHORT vendor = 0;
    USHORT product = 0;
    Bytes descriptor;
    std::string name;              // HIDIOCGRAWNAME
    std::string uniq;              // HIDIOCGRAWUNIQ
    bool uniqIoctl = true;         // false: kernel before 5.6
    bool inputOutputIoctls = true; // false: kernel before 5.11
};

// What a real node of that device would answer.
FakeHidrawModel FakeOf(const UsbHidRecord& device);
FakeHidrawModel FakeOf(const BluetoothHidRecord& device);

// A fake hidraw node. umockdev keeps passing the reads, writes and ioctls of
// a descriptor opened before the fake was destroyed to the fake's handler, so
// the handler's state lives as long as umockdev holds the handler: a fake
// destroyed while the code under test still has its node open answers as an
// unplugged node from then on.
class FakeHidraw {
public:
    FakeHidraw(UMockdevTestbed* testbed, std::string devnode, FakeHidrawModel model);
    ~FakeHidraw();
    FakeHidraw(const FakeHidraw&) = delete;
    FakeHidraw& operator=(const FakeHidraw&) = delete;

    // Queues one report as read() gives it (ID byte first only for
    // numbered reports).
    void QueueInput(Bytes report);
    std::size_t QueuedInputs() const;
    // The node's device is gone: reads give EIO, writes and ioctls ENODEV,
    // and a waiting poll wakes.
    void Unplug();

    // Every write() so far, in order, and the next one not yet taken.
    std::vector<Bytes> Written() const;
    std::optional<Bytes> WaitForWrite(std::chrono::milliseconds timeout = kLongWait);

    // Feature reports by ID (ID byte first); HIDIOCSFEATURE stores here.
    void SetFeature(Bytes report);
    std::optional<Bytes> Feature(BYTE id) const;
    // The answer of HIDIOCGINPUT, and what HIDIOCSOUTPUT received.
    void SetInputReport(Bytes report);
    std::vector<Bytes> OutputReports() const;
    // How often an ioctl of this number ('H', nr) was asked.
    int IoctlCalls(unsigned nr) const;
    // Makes the next count HIDIOCGRAWINFO requests fail with err, as a
    // device that is not ready yet answers.
    void FailRawInfo(int count, int err);
    // Makes HIDIOCGRAWINFO fail with err until ready, as a device that
    // takes that long to start answers.
    void FailRawInfoUntil(std::chrono::steady_clock::time_point ready, int err);
    // Answers each write() with the input report it returns, if any (on
    // umockdev's thread, under the node's lock: it must not call back).
    using Responder = std::function<std::optional<Bytes>(const Bytes& written)>;
    void SetResponder(Responder responder);

    struct State;

private:
    UMockdevTestbed* FTestbed;
    std::string FDevnode;
    UMockdevIoctlBase* FHandler;
    std::shared_ptr<State> FState;
};

// A usbfs node that answers GET_DESCRIPTOR(STRING) control transfers.
class FakeUsbStrings {
public:
    FakeUsbStrings(UMockdevTestbed* testbed, std::string devnode, std::vector<LANGID> languages,
                   std::map<BYTE, std::u16string> strings);
    ~FakeUsbStrings();
    FakeUsbStrings(const FakeUsbStrings&) = delete;
    FakeUsbStrings& operator=(const FakeUsbStrings&) = delete;

    // The language of each string request so far (index 0 requests left out).
    std::vector<LANGID> RequestedLanguages() const;

private:
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    UMockdevTestbed* FTestbed;
    std::string FDevnode;
    std::vector<LANGID> FLanguages;
    std::map<BYTE, std::u16string> FStrings;
    UMockdevIoctlBase* FHandler;
    mutable std::mutex FLock;
    std::vector<LANGID> FRequested;
};

// The testbed itself. Made before anything looks at udev.
class HidTestbed {
public:
    HidTestbed();
    ~HidTestbed();
    HidTestbed(const HidTestbed&) = delete;
    HidTestbed& operator=(const HidTestbed&) = delete;

    UMockdevTestbed* Get() const { return FTestbed; }
    // Adds records (an "add" uevent goes out for each device); false with
    // the parser's message on failure.
    bool Add(const std::string& records, std::string* error = nullptr);
    // Unplugs devices as the kernel does, children first: a "remove"
    // uevent for each, then its records go.
    void Remove(const std::vector<std::string>& syspathsChildFirst);
    void SetProperty(const std::string& syspath, const char* key, const std::string& value);
    void SetBinaryAttribute(const std::string& syspath, const char* name, const Bytes& value);

private:
    UMockdevTestbed* FTestbed;
};

// While it lives, the calling thread cannot open the testbed's node devnode,
// as a user without the udev rule's access cannot open a real one: the node
// gets mode 0 and, when the test runs as root, the thread gives up the
// capabilities that override file permissions. Sysfs stays readable.
class NodeAccessDenied {
public:
    NodeAccessDenied(const HidTestbed& testbed, const std::string& devnode);
    ~NodeAccessDenied();
    NodeAccessDenied(const NodeAccessDenied&) = delete;
    NodeAccessDenied& operator=(const NodeAccessDenied&) = delete;

    // False when the denial could not be set up (the test should say so).
    bool Active() const { return FActive; }

private:
    std::string FPath;
    unsigned FMode = 0;
    bool FCapabilitiesDropped = false;
    bool FActive = false;
};

} // namespace kestrine::test
