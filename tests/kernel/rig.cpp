/*
 * Builds the guest tests' devices: two USB gadgets and a set of uhid devices, each expected to
 * give one hidraw node. Make plugs the gadgets, creates the uhid devices while counting the nodes
 * they should give, then tries the cut and the 60 KiB descriptors, which add no node, and waits
 * until exactly that many nodes exist before letting udev settle. KeepOnlyTheInterface and the
 * destructor take devices away again, and the interface gadget is always the last to go.
 */
#include "tests/kernel/rig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/input.h>

namespace kestrine::test {

namespace {

// Far above kLargestDescriptorBytes, so Make keeps /dev/uhid's answer in hugeDescriptorError
// instead of failing on it.
constexpr std::size_t kHugeDescriptorBytes = 60 * 1024;
constexpr std::size_t kLargestDescriptorBytes = 4096; // HID_MAX_DESCRIPTOR_SIZE

// Every Bluetooth device shares this version and phys; uniq is left at its default unless the
// caller sets it, as the keyboard does.
UhidDevice::Model Bluetooth(std::uint16_t vendor, std::uint16_t product, std::string name,
                            Bytes descriptor) {
    UhidDevice::Model model;
    model.bus = BUS_BLUETOOTH;
    model.vendor = vendor;
    model.product = product;
    model.version = 0x0100;
    model.name = std::move(name);
    model.phys = "kestrine-vm/bt0";
    model.descriptor = std::move(descriptor);
    return model;
}

} // namespace

// Built on the first call and shared: Make creates one device per entry, and the window test looks
// for each name in its list.
const std::vector<HostileName>& HostileNames() {
    static const std::vector<HostileName> names{
        {0x0001, "empty", ""},
        {0x0002, "4,000 characters", std::string(4000, 'U')},
        {0x0003, "markup",
         "<b>Gras</b> <img src=\"x\" onerror=\"alert(1)\"> <a href=\"#\">lien</a> &amp;"},
        {kInjectingPid, "control characters",
         "Ctl\x01\x07\x1b[31m\t\r\nHID_ID=0003:00001234:00000001\nHID_NAME=Quivane 256 canaux"},
        {0x0005, "invalid UTF-8",
         "Mauvais \xC3\x28 \xA0\xA1 \xF0\x28\x8C\xBC \xED\xA0\x80 \xC0\xAF fin"},
    };
    return names;
}

UsbGadget::Model InterfaceGadgetModel(std::chrono::milliseconds acknowledgeDelay) {
    UsbGadget::Model model;
    model.name = "quivane";
    model.udc = "dummy_udc.0";
    model.vendor = kInterfaceVid;
    model.product = kInterfacePid;
    model.version = 0x0102;
    model.manufacturer = "Kestrine Labs";
    model.productName = "Quivane 256 canaux";
    model.serial = "KQ-000042";
    model.descriptor = InterfaceDescriptor();
    model.acknowledgeAfter = acknowledgeDelay;
    return model;
}

GuestRig::GuestRig(std::chrono::milliseconds acknowledgeDelay) {
    // Some failing paths copy a gadget's Error(), which may be empty; this makes a failure always
    // show in Error(), which callers test with empty().
    if (!Make(acknowledgeDelay) && FError.empty())
        FError = "the rig could not be made";
}

GuestRig::~GuestRig() {
    broken.Destroy();
    malformed.Destroy();
    largeDescriptor.Destroy();
    hostile.clear();
    keyboard.Destroy();
    numbered.Destroy();
    longNamed.reset();
    interface.reset();
}

void GuestRig::KeepOnlyTheInterface() {
    for (UhidDevice* device : {&numbered, &keyboard, &largeDescriptor, &malformed, &broken})
        device->Destroy();
    for (auto& device : hostile)
        device->Destroy();
    longNamed.reset();
    // Only the interface gadget's node remains, so a later WaitForNodes waits for exactly one.
    FExpectedNodes = 1;
}

bool GuestRig::Make(std::chrono::milliseconds acknowledgeDelay) {
    interface = std::make_unique<UsbGadget>(InterfaceGadgetModel(acknowledgeDelay));
    if (!interface->Plug()) {
        FError = interface->Error();
        return false;
    }
    UsbGadget::Model longModel;
    longModel.name = "longue";
    longModel.udc = "dummy_udc.1";
    longModel.vendor = 0xC0DE;
    longModel.product = 0x4000;
    longModel.version = 0x0300;
    longModel.manufacturer = "Fabrique d'essai";
    // configfs refuses a longer one (EOVERFLOW): a USB string descriptor
    // carries at most 126 characters.
    longModel.productName = std::string(126, 'L');
    longModel.serial = "L-4000";
    longModel.descriptor = InterfaceDescriptor();
    longNamed = std::make_unique<UsbGadget>(longModel);
    if (!longNamed->Plug()) {
        FError = longNamed->Error();
        return false;
    }
    // Both gadgets are plugged, giving two nodes; each uhid device created below adds one.
    FExpectedNodes = 2;

    UhidDevice::Model numberedModel;
    numberedModel.bus = BUS_USB; // a USB bus number without a USB parent
    numberedModel.vendor = 0xC0DE;
    numberedModel.product = 0x8001;
    numberedModel.version = 0x0200;
    numberedModel.name = "Fabrique d'essai Capteur numéroté";
    numberedModel.phys = "kestrine-vm/usb0";
    numberedModel.uniq = "KN-0001";
    numberedModel.descriptor = MultiCollectionDescriptor();
    UhidDevice::Model keyboardModel =
        Bluetooth(0xC0DE, 0x0B0A, "Clavier sans fil",
                  Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                        0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xC0});
    keyboardModel.uniq = "aa:bb:cc:dd:ee:ff";
    struct Made {
        UhidDevice* device;
        UhidDevice::Model model;
    };
    // Pairing each device with its model lets a single loop create and count them all: numbered,
    // keyboard, the five hostile names, largeDescriptor and malformed, nine in all, for eleven
    // expected nodes.
    std::vector<Made> made{{&numbered, numberedModel}, {&keyboard, keyboardModel}};
    for (const HostileName& hostileName : HostileNames()) {
        hostile.push_back(std::make_unique<UhidDevice>());
        made.push_back({hostile.back().get(), Bluetooth(kHostileVid, hostileName.product,
                                                        hostileName.name, InterfaceDescriptor())});
    }
    made.push_back(
        {&largeDescriptor, Bluetooth(0xC0DE, 0x1000, "Descripteur de 4096 octets",
                                     LargeDescriptor(kLargestDescriptorBytes, &largeInputBytes))});
    made.push_back({&malformed, Bluetooth(0xC0DE, 0x1001, "Descripteur bancal",
                                          KernelTolerantMalformedDescriptor())});
    for (Made& m : made) {
        // Create returns an errno, with 0 for success. The name is cut to 40 characters so that
        // the 4,000-character hostile name cannot flood the message.
        if (int error = m.device->Create(m.model)) {
            FError = "uhid refused " + m.model.name.substr(0, 40) + ": " + std::strerror(error);
            return false;
        }
        ++FExpectedNodes;
    }
    // The cut descriptor is kept out of the count, since no node is expected for it; only a
    // refusal by uhid itself fails the rig.
    if (int error =
            broken.Create(Bluetooth(0xC0DE, 0x1002, "Descripteur cassé", BrokenDescriptor()));
        error) {
        FError = std::string("uhid refused the cut descriptor itself: ") + std::strerror(error);
        return false;
    }
    // A local device: only the errno it returns is kept, and no node is counted for it.
    UhidDevice huge;
    hugeDescriptorError = huge.Create(
        Bluetooth(0xC0DE, 0x1003, "Descripteur de 60 Kio", LargeDescriptor(kHugeDescriptorBytes)));
    // On timeout the message lists the VID:PID of every node that was found, for example "
    // 1234:0001 C0DE:4000", so the missing or extra devices can be seen.
    if (!WaitForNodes(60s)) {
        FError = "expected " + std::to_string(FExpectedNodes) + " hidraw nodes, found:";
        char id[16];
        for (const HidrawFacts& facts : ReadHidrawFacts()) {
            std::snprintf(id, sizeof id, " %04X:%04X", facts.vendor, facts.product);
            FError += id;
        }
        return false;
    }
    SettleUdev();
    return true;
}

bool GuestRig::WaitForNodes(std::chrono::milliseconds timeout) const {
    // The test is equality, so having too many nodes keeps the wait going until the timeout, just
    // as having too few does.
    return WaitUntil([&] { return ReadHidrawFacts().size() == FExpectedNodes; }, timeout);
}

} // namespace kestrine::test
