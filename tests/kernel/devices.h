// HID devices made inside the test guest, as the kernel sees real ones:
//
// - UsbGadget: a configfs HID gadget bound to one of dummy_hcd's device
//   controllers. usbhid enumerates it as a real USB HID device (a hidraw node
//   with a USB parent whose manufacturer, product and serial come from the
//   gadget's string descriptors). With an acknowledgement delay it answers
//   every output report read from /dev/hidgN with an input report carrying
//   the same 64 data bytes, as the 256-channel interface acknowledges its
//   commands. Unplug and Plug unbind and bind it, with real uevents.
// - UhidDevice: a device made through /dev/uhid with any bus, IDs, name and
//   report descriptor and no USB parent. It answers GET_REPORT / SET_REPORT
//   (feature, input and output reports) from its own tables, records output
//   reports, and sends input reports on request.
//
// Both run their device side on a thread of their own, bounded in time at
// every wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrine::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The 256-channel interface: vendor page 0xFF00, usage 1, 64-byte input and
// output reports without report IDs.
const Bytes& InterfaceDescriptor();
// Report IDs and two top-level collections. The first (vendor page 0xFF00,
// usage 2): input report 1 (8 bytes), feature report 2 (4 bytes), output
// report 3 (2 bytes), input report 4 (2 bytes). The second (generic desktop,
// usage 0x3A, counted-buffer): input report 5 (1 byte).
const Bytes& MultiCollectionDescriptor();
// A well-formed descriptor of exactly size bytes (size at least 19): vendor
// page, one input report made of 8-byte items, each behind up to 500 usages.
// inputBytes receives the report's length (without an ID byte).
Bytes LargeDescriptor(std::size_t size, std::size_t* inputBytes = nullptr);
// Faults the kernel's parser passes over (reserved main and long items, a
// usage page given in four bytes, a logical minimum above the maximum, an
// input item with 0 bits) around one 4-byte input report.
const Bytes& KernelTolerantMalformedDescriptor();
// An open collection, items cut short: the kernel refuses to bind it.
const Bytes& BrokenDescriptor();

class UsbGadget {
public:
    struct Model {
        std::string name; // the configfs folder under usb_gadget
        std::string udc;  // dummy_udc.N
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::uint16_t version = 0;
        std::string manufacturer;
        std::string productName;
        std::string serial;
        Bytes descriptor;
        unsigned reportLength = 64;
        // Acknowledge each output report after this delay; none: never.
        std::optional<std::chrono::milliseconds> acknowledgeAfter;
    };

    explicit UsbGadget(Model model);
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    // The configfs tree could be made; else Error() says why.
    bool Ready() const { return FError.empty(); }
    const std::string& Error() const { return FError; }

    // Binds the gadget to its UDC and opens /dev/hidgN; false (Error() says
    // why) when either fails.
    bool Plug();
    // Unbinds it: the host sees the device leave.
    void Unplug();
    bool Plugged() const { return FPlugged; }

    // The output reports (data bytes) read by the device side, in order.
    std::vector<Bytes> Received() const;
    std::size_t ReceivedCount() const;
    // Acknowledgements that could not be written within a second (the host
    // was not reading).
    std::size_t DroppedAcknowledgements() const { return FDropped; }
    void SetAcknowledgeDelay(std::chrono::milliseconds delay) { FDelayMs = delay.count(); }

private:
    bool MakeTree();
    void RemoveTree();
    void Serve();

    Model FModel;
    std::string FRoot;
    std::string FError;
    bool FTreeMade = false;
    bool FPlugged = false;
    int FFd = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<long> FDelayMs{0};
    std::atomic<std::size_t> FDropped{0};
    mutable std::mutex FLock;
    std::vector<Bytes> FReceived;
};

class UhidDevice {
public:
    struct Model {
        std::uint16_t bus = 0x05; // BUS_BLUETOOTH
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::uint16_t version = 0;
        std::string name; // up to 127 bytes reach the kernel
        std::string phys;
        std::string uniq;
        Bytes descriptor;
    };

    UhidDevice() = default;
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Creates the device; 0 on success, else the errno that /dev/uhid gave.
    int Create(Model model);
    // Destroys it: the host sees the device leave. Create may follow again.
    void Destroy();
    bool Created() const { return FFd >= 0; }
    const Model& GetModel() const { return FModel; }

    // Sends one input report (report ID first for numbered reports).
    bool SendInput(const Bytes& report);
    // What GET_REPORT answers, per report type and ID (ID byte first).
    void SetFeature(Bytes report);
    void SetInputReport(Bytes report);
    std::optional<Bytes> Feature(std::uint8_t id) const;
    // Output reports that came through SET_REPORT and through the interrupt
    // channel (write()), each as received.
    std::vector<Bytes> SetOutputReports() const;
    std::vector<Bytes> WrittenOutputReports() const;
    // Whether the kernel started the device (it parsed the descriptor).
    bool Started() const { return FStarted; }

private:
    void Serve();
    bool WriteEvent(const void* event);
    void Answer(const void* event);

    Model FModel;
    int FFd = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FStarted{false};
    mutable std::mutex FLock;
    std::mutex FWriteLock;
    std::map<std::uint8_t, Bytes> FFeatures;
    std::map<std::uint8_t, Bytes> FInputs;
    std::vector<Bytes> FSetOutputs;
    std::vector<Bytes> FWrittenOutputs;
};

} // namespace kestrine::test
