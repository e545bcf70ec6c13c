// One hidraw node and the devices above it, as udev describes them, and what
// sysfs tells about it. The udev work happens once (enumeration, open); the
// answers afterwards read sysfs files by path, never through the descriptor
// (fstat of an open node says nothing reliable about which device it is).
#pragma once

#include "platform/linux/udevapi.h"
#include "platform/win32types.h"

#include <optional>
#include <string>
#include <vector>

namespace kplat::hidraw {

struct HidrawNode {
    std::string devnode;         // /dev/hidraw0: the interface path
    std::string syspath;         // the hidraw node's sysfs directory
    std::string sysname;         // hidraw0
    std::string initialized;     // udev's USEC_INITIALIZED, empty when udev has none
    std::string hidSyspath;      // the hid device (report_descriptor, uevent)
    std::string hidDriver;       // hid-generic, hid-multitouch...
    std::string transportDriver; // driver of the hid device's parent (usbhid, i2c_hid_acpi...)
    // Empty for a node without a USB parent (Bluetooth, I2C, uhid...).
    std::string usbDeviceSyspath;    // manufacturer, product, serial, bcdDevice, busnum
    std::string usbInterfaceSyspath; // bInterfaceNumber
    std::string usbDevnode;          // /dev/bus/usb/BBB/DDD, for string descriptors
    std::string usbHubSyspath;       // the hub the device is plugged into, if any

    bool IsUsb() const { return !usbDeviceSyspath.empty(); }
};

// Fills node from a hidraw udev device; false when it has no device node.
bool DescribeNode(const UdevApi& api, udev_device* device, HidrawNode& node);

// The present hidraw nodes, in udev's order.
std::vector<HidrawNode> ListNodes(const UdevApi& api);

// The node whose device path is devnode ("/dev/hidrawN"); false when no such
// node is present.
bool FindNode(const UdevApi& api, const std::string& devnode, HidrawNode& node);

// What sysfs says about a node. Each call reads the files anew; errors are
// Win32 codes: ERROR_DEVICE_NOT_CONNECTED when the node is gone,
// ERROR_INVALID_PARAMETER for a string the device does not have.
struct HidIdentity {
    unsigned Bus = 0; // BUS_USB 3, BUS_BLUETOOTH 5, BUS_I2C 0x18...
    USHORT VendorID = 0;
    USHORT ProductID = 0;
};
DWORD ReadHidIdentity(const HidrawNode& node, HidIdentity& out);
// bcdDevice of the USB parent; 0 for other buses or when unreadable.
USHORT ReadVersionNumber(const HidrawNode& node);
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
