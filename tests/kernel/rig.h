// The devices of the guest tests, made once per guest program:
//
//  VID:PID    how        what
//  1234:0001  gadget     the 256-channel interface on dummy_udc.0, acknowledging
//                        every output report
//  C0DE:4000  gadget     a 126-character product string (the longest a USB
//                        string descriptor carries), on dummy_udc.1
//  C0DE:8001  uhid, USB  report IDs, input/output/feature reports, two
//                        top-level collections, no USB parent
//  C0DE:0B0A  uhid, BT   a keyboard with a serial (HID_UNIQ); a made-up ID, as a
//                        known maker's ID would want its special HID driver
//  BAD0:0001… uhid, BT   product strings: empty, 4,000 characters (uhid passes
//                        the first 127 bytes on), markup, control characters (a
//                        uevent line injected), invalid UTF-8
//  C0DE:1000  uhid, BT   a 4,096-byte report descriptor, the kernel's largest
//  C0DE:1001  uhid, BT   a malformed descriptor that the kernel still binds
//
// and two that never get a node: a 60 KiB descriptor, which /dev/uhid
// refuses, and a descriptor cut inside an item, which hid-generic refuses.
#pragma once

#include "tests/kernel/devices.h"
#include "tests/kernel/guest.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrine::test {

inline constexpr std::uint16_t kInterfaceVid = 0x1234;
inline constexpr std::uint16_t kInterfacePid = 0x0001;
inline constexpr std::uint16_t kHostileVid = 0xBAD0;

struct HostileName {
    std::uint16_t product;
    const char* what;
    std::string name;
};
// The hostile product strings, by product ID.
const std::vector<HostileName>& HostileNames();
// The control-character name: a uevent line of the interface's identity is
// hidden in it.
inline constexpr std::uint16_t kInjectingPid = 0x0004;

class GuestRig {
public:
    // Makes every device and waits until their nodes are there and udev has
    // handled them; Error() says what failed.
    explicit GuestRig(std::chrono::milliseconds acknowledgeDelay = 1ms);
    ~GuestRig();

    const std::string& Error() const { return FError; }
    // The hidraw nodes that the rig's devices should have.
    std::size_t ExpectedNodes() const { return FExpectedNodes; }
    // Takes every device but the interface away.
    void KeepOnlyTheInterface();
    // Waits until exactly ExpectedNodes() nodes are present.
    bool WaitForNodes(std::chrono::milliseconds timeout) const;

    std::unique_ptr<UsbGadget> interface;
    std::unique_ptr<UsbGadget> longNamed;
    UhidDevice numbered;
    UhidDevice keyboard;
    std::vector<std::unique_ptr<UhidDevice>> hostile;
    UhidDevice largeDescriptor;
    UhidDevice malformed;
    UhidDevice broken;
    // The input report length of the 4,096-byte descriptor (no ID byte).
    std::size_t largeInputBytes = 0;
    // The errno that /dev/uhid gave for the 60 KiB descriptor.
    int hugeDescriptorError = 0;

private:
    bool Make(std::chrono::milliseconds acknowledgeDelay);

    std::string FError;
    std::size_t FExpectedNodes = 0;
};

// The interface gadget's model (also what the window's test plugs).
UsbGadget::Model InterfaceGadgetModel(std::chrono::milliseconds acknowledgeDelay);

} // namespace kestrine::test
