// The 256-channel interface, as a simulated device.
#include "platform/sim/simbus.h"

#include <algorithm>

namespace kplat::sim {

namespace {

// Vendor page, one application collection, 64 data bytes in and out, no
// report IDs: caps lengths 65 and 65.
const std::vector<BYTE> kDescriptor{
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x03,       //   Usage (3)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

constexpr std::size_t kDataBytes = 64;
constexpr std::size_t kAcknowledgementBytes = 32;

} // namespace

SimDeviceModel Kestrine256Interface(std::chrono::milliseconds ackDelay) {
    SimDeviceModel model;
    model.VendorID = 0x1234;
    model.ProductID = 0x0001;
    model.VersionNumber = 0x0100;
    model.Manufacturer = u"Ateliers Kestrine";
    model.Product = u"Quivane 256 canaux";
    model.SerialNumber = u"KQ256-000001";
    model.ReportDescriptor = kDescriptor;
    // The acknowledgement bits repeat the 256 command bits (data bytes 0..31).
    model.OnOutputReport = [ackDelay](const std::vector<BYTE>& command) {
        std::vector<BYTE> ack(1 + kDataBytes, 0);
        const std::size_t available = command.size() > 1 ? command.size() - 1 : 0;
        const std::size_t copied = std::min(available, kAcknowledgementBytes);
        std::copy_n(command.begin() + 1, copied, ack.begin() + 1);
        return std::vector<SimResponse>{SimResponse{std::move(ack), ackDelay}};
    };
    return model;
}

} // namespace kplat::sim
