// One hidraw node and the devices above it, and what sysfs tells about it.
// udev gives the node's device path and initialisation time; the devices
// above it are found from the sysfs directories themselves (udev's parent
// walk made a device object of every ancestor and cost as much as the rest
// of a first scan). This happens once per device (NodeFacts keeps it); the
// answers afterwards read sysfs files by path, never through the descriptor
// (fstat of an open node says nothing reliable about which device it is).
#pragma once

#include "platform/linux/udevapi.h"
#include "platform/win32types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kplat::hidraw {

struct HidrawNode {
    std::string devnode;          // /dev/hidraw0: the interface path
    std::string syspath;          // the hidraw node's sysfs directory
    std::string sysname;          // hidraw0
    std::string initialized;      // udev's USEC_INITIALIZED, empty when udev has none
    std::string hidSyspath;       // the hid device (report_descriptor, uevent, driver)
    std::string transportSyspath; // the hid device's parent (its driver: usbhid, i2c_hid_acpi...)
    // Empty for a node without a USB parent (Bluetooth, I2C, uhid...).
    std::string usbDeviceSyspath;    // manufacturer, product, serial, bcdDevice, busnum, DEVNAME
    std::string usbInterfaceSyspath; // bInterfaceNumber
    std::string usbHubSyspath;       // the hub the device is plugged into, if any

    bool IsUsb() const { return !usbDeviceSyspath.empty(); }
};

// Fills node from a hidraw udev device; false when it has no device node.
bool DescribeNode(const UdevApi& api, udev_device* device, HidrawNode& node);

// The present hidraw nodes, by syspath. A node that described()
// recognises by its syspath, device node and initialisation time is taken
// as it answers (the walk over its parents is then saved); for the others
// it is given null and they are described anew.
using DescribedNode = std::function<const HidrawNode*(const HidrawNode& listed)>;
std::vector<HidrawNode> ListNodes(const UdevApi& api, const DescribedNode& described = {});

// The node whose device path is devnode ("/dev/hidrawN"); false when no such
// node is present.
bool FindNode(const UdevApi& api, const std::string& devnode, HidrawNode& node);

// What sysfs says about a node. Each call reads the files anew (NodeFacts
// keeps what they gave); errors are
// Win32 codes: ERROR_DEVICE_NOT_CONNECTED when the node is gone,
// ERROR_INVALID_PARAMETER for a string the device does not have.
struct HidIdentity {
    unsigned Bus = 0; // BUS_USB 3, BUS_BLUETOOTH 5, BUS_I2C 0x18...
    USHORT VendorID = 0;
    USHORT ProductID = 0;
};
DWORD ReadHidIdentity(const HidrawNode& node, HidIdentity& out);
// The hid device's uevent file, and what the readers take from it.
DWORD ReadHidUeventText(const HidrawNode& node, std::string& text);
DWORD HidIdentityFrom(std::string_view uevent, HidIdentity& out);
// HID_NAME, HID_UNIQ...: ERROR_INVALID_PARAMETER when absent or empty.
DWORD HidStringFrom(std::string_view uevent, const char* key, WideString& out);
// bcdDevice of the USB parent; 0 for other buses or when unreadable.
USHORT ReadVersionNumber(const HidrawNode& node);
// The same, empty for other buses or when unreadable.
std::optional<USHORT> ReadBcdDevice(const HidrawNode& node);
DWORD ReadSysfsReportDescriptor(const HidrawNode& node, std::vector<BYTE>& out);

enum class NodeString { Manufacturer, Product, Serial };
// USB: the usb device's manufacturer / product / serial attribute. Other
// buses: no manufacturer, HID_NAME as the product, HID_UNIQ (when not empty)
// as the serial.
DWORD ReadNodeString(const HidrawNode& node, NodeString which, WideString& out);
// Whether the node has any of the three strings (for the language list).
bool HasAnyString(const HidrawNode& node);
// The hid device's uevent value (HID_NAME, HID_UNIQ, HID_PHYS...); empty when
// absent.
std::optional<std::string> ReadHidProperty(const HidrawNode& node, const char* key);

// The driver bound to the device at dir: the name its driver link points to,
// else the DRIVER its uevent announces ahead of any device string; empty
// when none is bound.
std::string ReadDriver(const std::string& dir);

// The usbfs node of the node's USB device (/dev/bus/usb/BBB/DDD, from its
// DEVNAME), for string descriptors; empty when there is none.
std::string ReadUsbDevnode(const HidrawNode& node);

// The string-descriptor indices of the USB device descriptor (sysfs
// "descriptors": iManufacturer, iProduct, iSerialNumber); 0 when unknown.
struct StringIndices {
    BYTE Manufacturer = 0;
    BYTE Product = 0;
    BYTE Serial = 0;
};
StringIndices ReadStringIndices(const HidrawNode& node);

// ERROR_DEVICE_NOT_CONNECTED when the node's sysfs directory is gone, else
// absentError (for an attribute the device lacks).
DWORD AbsentOrGone(const HidrawNode& node, DWORD absentError);

} // namespace kplat::hidraw
