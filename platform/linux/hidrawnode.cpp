#include "platform/linux/hidrawnode.h"

#include "platform/linux/sysfs.h"
#include "platform/posix/errnomap.h"
#include "platform/trace.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace kplat::hidraw {

namespace {

std::string Text(const char* value) {
    return value ? std::string(value) : std::string();
}

// One ancestor directory of a node in sysfs that is a device (it has a
// uevent file), with its subsystem: the name its subsystem link points to.
struct SysfsDevice {
    std::string syspath;
    std::string subsystem;
};

std::string ParentDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The last part of what the link dir/name points to ("usb" for
// dir/subsystem, the driver's name for dir/driver); empty without the link.
std::string LinkTargetName(const std::string& dir, const char* name) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((dir + '/' + name).c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string_view link(target, static_cast<std::size_t>(n));
    const std::size_t slash = link.rfind('/');
    return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

// The devices above syspath, nearest first, up to /sys/devices: what udev's
// parent walk finds, from the directories themselves. A directory without a
// uevent file (a class folder such as "hidraw", or "virtual") is no device.
std::vector<SysfsDevice> AncestorDevices(const std::string& syspath) {
    std::vector<SysfsDevice> devices;
    for (std::string dir = ParentDirectory(syspath); dir.size() > std::strlen("/sys/devices");
         dir = ParentDirectory(dir)) {
        if (::access((dir + "/uevent").c_str(), F_OK) != 0)
            continue;
        devices.push_back({dir, LinkTargetName(dir, "subsystem")});
    }
    return devices;
}

// usb_device or usb_interface: the DEVTYPE of a usb device's uevent.
std::string UsbDevtype(const std::string& dir) {
    std::vector<BYTE> raw;
    if (ReadSysfsAttribute(dir, "uevent", raw) != 0)
        return {};
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    return UeventValueAhead(text, "DEVTYPE").value_or(std::string());
}

// The USB interface, device and hub above a node, when it has a USB parent:
// the nearest usb_interface below the nearest usb_device, and the next
// usb_device above that one.
void DescribeUsbParents(const std::vector<SysfsDevice>& ancestors, HidrawNode& node) {
    std::string iface;
    for (const SysfsDevice& ancestor : ancestors) {
        if (ancestor.subsystem != "usb")
            continue;
        const std::string devtype = UsbDevtype(ancestor.syspath);
        if (devtype == "usb_interface" && iface.empty() && !node.IsUsb()) {
            iface = ancestor.syspath;
        } else if (devtype == "usb_device" && !node.IsUsb()) {
            node.usbDeviceSyspath = ancestor.syspath;
            node.usbInterfaceSyspath = iface;
        } else if (devtype == "usb_device") {
            node.usbHubSyspath = ancestor.syspath;
            return;
        }
    }
}

// What a listing learns of every node before it knows whether it has seen
// it already.
bool DescribeListed(const UdevApi& api, udev_device* device, HidrawNode& node) {
    node = HidrawNode{};
    node.devnode = Text(api.udev_device_get_devnode(device));
    node.syspath = Text(api.udev_device_get_syspath(device));
    if (node.devnode.empty() || node.syspath.empty())
        return false;
    node.sysname = Text(api.udev_device_get_sysname(device));
    node.initialized = Text(api.udev_device_get_property_value(device, "USEC_INITIALIZED"));
    return true;
}

void DescribeParents(HidrawNode& node) {
    const std::vector<SysfsDevice> ancestors = AncestorDevices(node.syspath);
    for (std::size_t i = 0; i < ancestors.size(); ++i) {
        if (ancestors[i].subsystem != "hid")
            continue;
        node.hidSyspath = ancestors[i].syspath;
        if (i + 1 < ancestors.size())
            node.transportSyspath = ancestors[i + 1].syspath;
        break;
    }
    DescribeUsbParents(ancestors, node);
}

DWORD ReadHidUevent(const HidrawNode& node, std::map<std::string, std::string>& values) {
    std::string text;
    if (DWORD error = ReadHidUeventText(node, text))
        return error;
    values = ParseUevent(text);
    return ERROR_SUCCESS;
}

DWORD ReadUsbString(const HidrawNode& node, const char* attribute, WideString& out) {
    std::vector<BYTE> raw;
    if (int err = ReadSysfsAttribute(node.usbDeviceSyspath, attribute, raw))
        return err == ENOENT ? AbsentOrGone(node, ERROR_INVALID_PARAMETER)
                             : Win32ErrorFromErrno(err);
    out = SysfsText(raw);
    return ERROR_SUCCESS;
}

DWORD ReadHidString(const HidrawNode& node, const char* key, WideString& out) {
    std::string text;
    if (DWORD error = ReadHidUeventText(node, text))
        return error;
    return HidStringFrom(text, key, out);
}

} // namespace

DWORD ReadHidUeventText(const HidrawNode& node, std::string& text) {
    std::vector<BYTE> raw;
    if (int err = ReadSysfsAttribute(node.hidSyspath, "uevent", raw))
        return err == ENOENT ? AbsentOrGone(node, ERROR_INVALID_FUNCTION)
                             : Win32ErrorFromErrno(err);
    text.assign(raw.begin(), raw.end());
    return ERROR_SUCCESS;
}

DWORD HidIdentityFrom(std::string_view uevent, HidIdentity& out) {
    // Never from a line that a device string could have added.
    const std::optional<std::string> id = UeventHidId(uevent);
    if (!id || !ParseHidId(*id, out.Bus, out.VendorID, out.ProductID))
        return ERROR_INVALID_FUNCTION; // not a HID device we can identify
    return ERROR_SUCCESS;
}

DWORD HidStringFrom(std::string_view uevent, const char* key, WideString& out) {
    const std::map<std::string, std::string> values = ParseUevent(uevent);
    auto it = values.find(key);
    // The kernel leaves HID_UNIQ empty for a device without one.
    if (it == values.end() || it->second.empty())
        return ERROR_INVALID_PARAMETER;
    out = DecodeUtf8(it->second, kDeviceStringMaxUnits);
    return ERROR_SUCCESS;
}

bool DescribeNode(const UdevApi& api, udev_device* device, HidrawNode& node) {
    if (!DescribeListed(api, device, node))
        return false;
    DescribeParents(node);
    return true;
}

// The nodes come from sysfs's own list of the class, not from udev's
// enumeration: that one makes and matches a device object for every entry,
// which cost more than all the rest of a scan of known devices.
std::vector<HidrawNode> ListNodes(const UdevApi& api, const DescribedNode& described) {
    std::vector<HidrawNode> nodes;
    UdevContext context(api);
    if (!context.Get())
        return nodes;
    for (const std::string& syspath : ClassDevicePaths("hidraw")) {
        // A node that vanished since the listing simply gives no device.
        UdevDeviceRef device(api, api.udev_device_new_from_syspath(context.Get(), syspath.c_str()));
        HidrawNode node;
        if (!device.Get() || !DescribeListed(api, device.Get(), node)) {
            KPLAT_TRACE("udev", "scan skips \"%s\": %s", syspath.c_str(),
                        device.Get() ? "no device node" : "gone since the listing");
            continue;
        }
        if (const HidrawNode* known = described ? described(node) : nullptr)
            node = *known;
        else
            DescribeParents(node);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

bool FindNode(const UdevApi& api, const std::string& devnode, HidrawNode& node) {
    const std::size_t slash = devnode.rfind('/');
    const std::string sysname = devnode.substr(slash == std::string::npos ? 0 : slash + 1);
    if (sysname.rfind("hidraw", 0) != 0)
        return false;
    UdevContext context(api);
    if (!context.Get())
        return false;
    UdevDeviceRef device(
        api, api.udev_device_new_from_subsystem_sysname(context.Get(), "hidraw", sysname.c_str()));
    return device.Get() && DescribeNode(api, device.Get(), node) && node.devnode == devnode;
}

DWORD AbsentOrGone(const HidrawNode& node, DWORD absentError) {
    return SysfsDirectoryExists(node.syspath) ? absentError : ERROR_DEVICE_NOT_CONNECTED;
}

std::string ReadDriver(const std::string& dir) {
    if (dir.empty())
        return {};
    if (std::string driver = LinkTargetName(dir, "driver"); !driver.empty())
        return driver;
    std::vector<BYTE> raw;
    if (ReadSysfsAttribute(dir, "uevent", raw) != 0)
        return {};
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    return UeventValueAhead(text, "DRIVER").value_or(std::string());
}

std::string ReadUsbDevnode(const HidrawNode& node) {
    std::vector<BYTE> raw;
    if (!node.IsUsb() || ReadSysfsAttribute(node.usbDeviceSyspath, "uevent", raw) != 0)
        return {};
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::optional<std::string> name = UeventValueAhead(text, "DEVNAME");
    if (!name || name->empty())
        return {};
    return name->front() == '/' ? *name : "/dev/" + *name;
}

DWORD ReadHidIdentity(const HidrawNode& node, HidIdentity& out) {
    std::string text;
    if (DWORD error = ReadHidUeventText(node, text))
        return error;
    return HidIdentityFrom(text, out);
}

std::optional<USHORT> ReadBcdDevice(const HidrawNode& node) {
    std::vector<BYTE> raw;
    unsigned long value = 0;
    if (!node.IsUsb() || ReadSysfsAttribute(node.usbDeviceSyspath, "bcdDevice", raw, 16) != 0 ||
        !ParseHexAttribute(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()),
                           value) ||
        value > 0xFFFF)
        return std::nullopt;
    return static_cast<USHORT>(value);
}

USHORT ReadVersionNumber(const HidrawNode& node) {
    return ReadBcdDevice(node).value_or(0);
}

DWORD ReadSysfsReportDescriptor(const HidrawNode& node, std::vector<BYTE>& out) {
    // The kernel caps report descriptors at 4096 bytes (HID_MAX_DESCRIPTOR_SIZE).
    if (int err = ReadSysfsAttribute(node.hidSyspath, "report_descriptor", out, 4096))
        return err == ENOENT ? AbsentOrGone(node, ERROR_NOT_SUPPORTED) : Win32ErrorFromErrno(err);
    return ERROR_SUCCESS;
}

DWORD ReadNodeString(const HidrawNode& node, NodeString which, WideString& out) {
    if (node.IsUsb()) {
        static constexpr const char* kAttributes[] = {"manufacturer", "product", "serial"};
        return ReadUsbString(node, kAttributes[static_cast<int>(which)], out);
    }
    switch (which) {
    case NodeString::Manufacturer:
        // HID_NAME carries the maker and the product in one text.
        return AbsentOrGone(node, ERROR_INVALID_PARAMETER);
    case NodeString::Product:
        return ReadHidString(node, "HID_NAME", out);
    case NodeString::Serial:
        return ReadHidString(node, "HID_UNIQ", out);
    }
    return ERROR_INVALID_PARAMETER;
}

bool HasAnyString(const HidrawNode& node) {
    WideString ignored;
    for (NodeString which : {NodeString::Manufacturer, NodeString::Product, NodeString::Serial})
        if (ReadNodeString(node, which, ignored) == ERROR_SUCCESS)
            return true;
    return false;
}

std::optional<std::string> ReadHidProperty(const HidrawNode& node, const char* key) {
    std::map<std::string, std::string> values;
    if (ReadHidUevent(node, values) != ERROR_SUCCESS)
        return std::nullopt;
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

StringIndices ReadStringIndices(const HidrawNode& node) {
    StringIndices indices;
    std::vector<BYTE> raw;
    // The device descriptor comes first: 18 bytes, type 1.
    if (!node.IsUsb() || ReadSysfsAttribute(node.usbDeviceSyspath, "descriptors", raw, 18) != 0 ||
        raw.size() < 18 || raw[0] != 18 || raw[1] != 1)
        return indices;
    indices.Manufacturer = raw[14];
    indices.Product = raw[15];
    indices.Serial = raw[16];
    return indices;
}

} // namespace kplat::hidraw
