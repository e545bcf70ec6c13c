// The registry properties of a hidraw node, in the form Windows gives a HID
// collection, taken from the hid device and its USB parent:
//
//  code  property                           type          value on Linux
//  0x00  SPDRP_DEVICEDESC                   REG_SZ        the product string (USB `product`, else
//                                                         HID_NAME); absent without one
//  0x01  SPDRP_HARDWAREID                   REG_MULTI_SZ  HID\VID_vvvv&PID_pppp&REV_rrrr (USB only:
//                                                         rrrr is bcdDevice),
//                                                         HID\VID_vvvv&PID_pppp,
//                                                         HID\VID_vvvv&UP:uuuu_U:nnnn
//  0x02  SPDRP_COMPATIBLEIDS                REG_MULTI_SZ  HID_DEVICE_UP:uuuu_U:nnnn,
//                                                         HID_DEVICE_UP:uuuu, HID_DEVICE
//  0x04  SPDRP_SERVICE                      REG_SZ        the transport's driver (usbhid,
//                                                         i2c_hid_acpi...); absent when none
//  0x07  SPDRP_CLASS                        REG_SZ        "HIDClass"
//  0x08  SPDRP_CLASSGUID                    REG_SZ        "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"
//  0x09  SPDRP_DRIVER                       REG_SZ        the hid device's driver (hid-generic,
//                                                         hid-multitouch...); absent when unbound
//  0x0A  SPDRP_CONFIGFLAGS                  REG_DWORD     0
//  0x0B  SPDRP_MFG                          REG_SZ        USB `manufacturer`; absent on other buses
//  0x0C  SPDRP_FRIENDLYNAME                 REG_SZ        the product string, as SPDRP_DEVICEDESC
//  0x0D  SPDRP_LOCATION_INFORMATION         REG_SZ        USB: "Port_#pppp.Hub_#hhhh" (the port the
//                                                         device sits on, the hub's device number;
//                                                         ".Hub_#" left out without a hub), other
//                                                         buses: HID_PHYS; absent when unknown
//  0x0E  SPDRP_PHYSICAL_DEVICE_OBJECT_NAME  REG_SZ        the hidraw node's sysfs path
//  0x0F  SPDRP_CAPABILITIES                 REG_DWORD     0xA0 (silent install, surprise removal
//                                                         OK), plus 0x10 (unique ID) with a serial
//  0x10  SPDRP_UI_NUMBER                    absent
//  0x11  SPDRP_UPPERFILTERS                 absent
//  0x12  SPDRP_LOWERFILTERS                 absent
//  0x13  SPDRP_BUSTYPEGUID                  REG_BINARY    GUID_BUS_TYPE_HID, 16 bytes
//  0x14  SPDRP_LEGACYBUSTYPE                REG_DWORD     15 (PNPBus)
//  0x15  SPDRP_BUSNUMBER                    REG_DWORD     USB `busnum`; absent on other buses
//  0x16  SPDRP_ENUMERATOR_NAME              REG_SZ        "HID" (the HID class enumerates the
//                                                         collection, whatever the transport)
//  0x18  SPDRP_SECURITY_SDS                 absent
//  0x19  SPDRP_DEVTYPE                      absent
//  0x1A  SPDRP_EXCLUSIVE                    absent
//  0x1B  SPDRP_CHARACTERISTICS              REG_DWORD     0x100 (secure open)
//  0x1C  SPDRP_ADDRESS                      REG_DWORD     USB: the interface's bInterfaceNumber;
//                                                         absent on other buses
//  0x1E  SPDRP_UI_NUMBER_FORMAT             absent
//  0x23  SPDRP_LOCATION_PATHS               REG_MULTI_SZ  USB: the USB device's sysfs name
//  ("1-1.4":
//                                                         bus 1, port 4 of the hub on port 1), the
//                                                         same for every device plugged into that
//                                                         port; absent on other buses
//
// vvvv and pppp come from HID_ID, uuuu and nnnn (usage page and usage of the
// top-level collection) from the report descriptor in sysfs; the UP forms are
// left out when it cannot be read. All hex digits are upper case. Every text
// from the device is decoded as untrusted UTF-8 and bounded.
//
// Each property is worked out when it is first asked for, from the node's
// facts (which read each sysfs value once), and kept with the table: a
// device-information set answers the same for as long as it lives.
#include "platform/linux/nodefacts.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/udevsource.h"
#include "platform/setupapitypes.h"
#include "platform/substitute/hidguids.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kplat::hidraw {

namespace {

// Sysfs paths and HID_PHYS fit easily; the bound only keeps a hostile
// value from growing the record.
constexpr std::size_t kPathTextMaxUnits = 1023;

WideString FromSystem(const std::string& text) {
    return DecodeUtf8(text, kPathTextMaxUnits);
}

std::optional<WideString> Location(const NodeFacts& facts) {
    if (!facts.Node().IsUsb()) {
        auto phys = facts.HidProperty("HID_PHYS");
        return phys && !phys->empty() ? std::optional(FromSystem(*phys)) : std::nullopt;
    }
    const auto port = facts.UsbPort();
    if (!port)
        return std::nullopt;
    const auto hub = facts.HubDeviceNumber();
    return hub ? FormatText("Port_#%04lu.Hub_#%04lu", *port, *hub)
               : FormatText("Port_#%04lu", *port);
}

// The port the USB device sits on, as the kernel names its device: stable
// across unplugging and plugging again into the same port.
std::optional<RegistryProperty> PortPaths(const HidrawNode& node) {
    if (!node.IsUsb())
        return std::nullopt;
    const std::size_t slash = node.usbDeviceSyspath.rfind('/');
    const std::string name =
        node.usbDeviceSyspath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty())
        return std::nullopt;
    return MultiTextProperty({FromSystem(name)});
}

std::optional<RegistryProperty> Text(std::optional<WideString> text) {
    return text ? std::optional(TextProperty(*text)) : std::nullopt;
}

std::optional<RegistryProperty> DeviceString(const NodeFacts& facts, NodeString which) {
    WideString text;
    return facts.String(which, text) == ERROR_SUCCESS ? std::optional(TextProperty(text))
                                                      : std::nullopt;
}

std::optional<RegistryProperty> DriverText(const std::string& driver) {
    return driver.empty() ? std::nullopt : std::optional(TextProperty(FromSystem(driver)));
}

// SPDRP_HARDWAREID and SPDRP_COMPATIBLEIDS, worked out together; none when
// the device cannot be identified.
std::map<DWORD, RegistryProperty> CollectionIds(const NodeFacts& facts) {
    std::map<DWORD, RegistryProperty> ids;
    HidIdentity identity;
    if (facts.Identity(identity) != ERROR_SUCCESS)
        return ids;
    AddHidCollectionIds(identity.VendorID, identity.ProductID,
                        facts.Node().IsUsb() ? std::optional<USHORT>(facts.Version())
                                             : std::nullopt,
                        facts.TopLevelUsage(), ids);
    return ids;
}

bool IsCollectionId(DWORD code) {
    return code == SPDRP_HARDWAREID || code == SPDRP_COMPATIBLEIDS;
}

std::optional<RegistryProperty> Capabilities(const NodeFacts& facts) {
    DWORD capabilities = 0xA0;
    WideString serial;
    if (facts.String(NodeString::Serial, serial) == ERROR_SUCCESS && !serial.empty())
        capabilities |= 0x10;
    return NumberProperty(capabilities);
}

std::optional<RegistryProperty> Number(std::optional<unsigned long> number) {
    if (!number || *number > 0xFFFFFFFFul)
        return std::nullopt;
    return NumberProperty(static_cast<DWORD>(*number));
}

std::optional<RegistryProperty> WorkOut(const NodeFacts& facts, DWORD code) {
    const HidrawNode& node = facts.Node();
    switch (code) {
    case SPDRP_DEVICEDESC:
    case SPDRP_FRIENDLYNAME:
        return DeviceString(facts, NodeString::Product);
    case SPDRP_SERVICE:
        return DriverText(facts.TransportDriver());
    case SPDRP_CLASS:
        return TextProperty(u"HIDClass");
    case SPDRP_CLASSGUID:
        return TextProperty(GuidToRegistryString(kHidClassGuid));
    case SPDRP_DRIVER:
        return DriverText(facts.HidDriver());
    case SPDRP_CONFIGFLAGS:
        return NumberProperty(0);
    case SPDRP_MFG:
        return DeviceString(facts, NodeString::Manufacturer);
    case SPDRP_LOCATION_INFORMATION:
        return Text(Location(facts));
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME:
        return TextProperty(FromSystem(node.syspath));
    case SPDRP_CAPABILITIES:
        return Capabilities(facts);
    case SPDRP_BUSTYPEGUID:
        return GuidProperty(kHidBusTypeGuid);
    case SPDRP_LEGACYBUSTYPE:
        return NumberProperty(15);
    case SPDRP_BUSNUMBER:
        return Number(facts.UsbBusNumber());
    case SPDRP_ENUMERATOR_NAME:
        return TextProperty(u"HID");
    case SPDRP_CHARACTERISTICS:
        return NumberProperty(0x100);
    case SPDRP_ADDRESS:
        return Number(facts.InterfaceNumber());
    case SPDRP_LOCATION_PATHS:
        return PortPaths(node);
    default:
        return std::nullopt;
    }
}

class NodeProperties final : public RegistryProperties {
public:
    explicit NodeProperties(std::shared_ptr<const NodeFacts> facts) : FFacts(std::move(facts)) {}

    const RegistryProperty* Find(DWORD code) const override {
        {
            std::lock_guard guard(FLock);
            auto it = FDone.find(code);
            if (it != FDone.end())
                return it->second ? &*it->second : nullptr;
        }
        // Worked out outside the lock: it reads files. A property worked out
        // twice at once is kept as it came first.
        std::map<DWORD, RegistryProperty> ids;
        std::optional<RegistryProperty> value;
        if (IsCollectionId(code))
            ids = CollectionIds(*FFacts);
        else
            value = WorkOut(*FFacts, code);
        std::lock_guard guard(FLock);
        if (IsCollectionId(code)) {
            for (DWORD id : {SPDRP_HARDWAREID, SPDRP_COMPATIBLEIDS}) {
                auto it = ids.find(id);
                FDone.emplace(id, it == ids.end() ? std::nullopt : std::optional(it->second));
            }
            const auto& kept = FDone.at(code);
            return kept ? &*kept : nullptr;
        }
        const auto& kept = FDone.emplace(code, std::move(value)).first->second;
        return kept ? &*kept : nullptr;
    }

private:
    const std::shared_ptr<const NodeFacts> FFacts;
    mutable std::mutex FLock;
    // Never erased: what Find handed out stays where it is.
    mutable std::map<DWORD, std::optional<RegistryProperty>> FDone;
};

} // namespace

std::shared_ptr<const RegistryProperties>
RegistryPropertiesOf(std::shared_ptr<const NodeFacts> facts) {
    return std::make_shared<NodeProperties>(std::move(facts));
}

} // namespace kplat::hidraw
