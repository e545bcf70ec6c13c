// The registry properties a simulated device has by default: those of a HID
// collection on Windows, with the device's IDs and usage.
//
//  code  property                           type          simulated value
//  0x00  SPDRP_DEVICEDESC                   REG_SZ        "Périphérique conforme HID"
//  0x01  SPDRP_HARDWAREID                   REG_MULTI_SZ  HID\VID_vvvv&PID_pppp&REV_rrrr,
//                                                         HID\VID_vvvv&PID_pppp,
//                                                         HID\VID_vvvv&UP:uuuu_U:nnnn
//  0x02  SPDRP_COMPATIBLEIDS                REG_MULTI_SZ  HID_DEVICE_UP:uuuu_U:nnnn,
//                                                         HID_DEVICE_UP:uuuu, HID_DEVICE
//  0x04  SPDRP_SERVICE                      absent (no function driver on a vendor page)
//  0x07  SPDRP_CLASS                        REG_SZ        "HIDClass"
//  0x08  SPDRP_CLASSGUID                    REG_SZ        "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"
//  0x09  SPDRP_DRIVER                       REG_SZ        "{745a17a0-...-00a0c90f57da}\NNNN"
//                                                         (NNNN: instance number, 4 digits)
//  0x0A  SPDRP_CONFIGFLAGS                  REG_DWORD     0
//  0x0B  SPDRP_MFG                          REG_SZ        "(Périphériques système standard)"
//  0x0C  SPDRP_FRIENDLYNAME                 absent
//  0x0D  SPDRP_LOCATION_INFORMATION         absent
//  0x0E  SPDRP_PHYSICAL_DEVICE_OBJECT_NAME  REG_SZ        "\Device\xxxxxxxx" (instance, hex)
//  0x0F  SPDRP_CAPABILITIES                 REG_DWORD     0xA0 (silent install,
//                                                         surprise removal OK)
//  0x10  SPDRP_UI_NUMBER                    absent
//  0x11  SPDRP_UPPERFILTERS                 absent
//  0x12  SPDRP_LOWERFILTERS                 absent
//  0x13  SPDRP_BUSTYPEGUID                  REG_BINARY    GUID_BUS_TYPE_HID, 16 bytes
//  0x14  SPDRP_LEGACYBUSTYPE                REG_DWORD     15 (PNPBus)
//  0x15  SPDRP_BUSNUMBER                    REG_DWORD     0
//  0x16  SPDRP_ENUMERATOR_NAME              REG_SZ        "HID"
//  0x18  SPDRP_SECURITY_SDS                 absent
//  0x19  SPDRP_DEVTYPE                      absent
//  0x1A  SPDRP_EXCLUSIVE                    absent
//  0x1B  SPDRP_CHARACTERISTICS              REG_DWORD     0x100 (secure open)
//  0x1C  SPDRP_ADDRESS                      absent
//  0x1E  SPDRP_UI_NUMBER_FORMAT             absent
//  0x23  SPDRP_LOCATION_PATHS               absent (a test that needs a port gives one)
//
// The usage page and usage (uuuu, nnnn) are those of the top-level
// collection; without a readable report descriptor the UP forms are left out.
#include "platform/setupapitypes.h"
#include "platform/sim/simbus.h"
#include "platform/substitute/hidguids.h"

namespace kplat::sim {

std::map<DWORD, RegistryProperty> DefaultRegistryProperties(const SimDeviceModel& model,
                                                            SimDeviceId instance) {
    const WideString classGuid = GuidToRegistryString(kHidClassGuid);
    const auto number = static_cast<unsigned>(instance);
    std::map<DWORD, RegistryProperty> properties{
        {SPDRP_DEVICEDESC, TextProperty(u"Périphérique conforme HID")},
        {SPDRP_CLASS, TextProperty(u"HIDClass")},
        {SPDRP_CLASSGUID, TextProperty(classGuid)},
        {SPDRP_DRIVER, TextProperty(classGuid + FormatText("\\%04u", number))},
        {SPDRP_CONFIGFLAGS, NumberProperty(0)},
        {SPDRP_MFG, TextProperty(u"(Périphériques système standard)")},
        {SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, TextProperty(FormatText("\\Device\\%08x", number))},
        {SPDRP_CAPABILITIES, NumberProperty(0xA0)},
        {SPDRP_BUSTYPEGUID, GuidProperty(kHidBusTypeGuid)},
        {SPDRP_LEGACYBUSTYPE, NumberProperty(15)},
        {SPDRP_BUSNUMBER, NumberProperty(0)},
        {SPDRP_ENUMERATOR_NAME, TextProperty(u"HID")},
        {SPDRP_CHARACTERISTICS, NumberProperty(0x100)},
    };
    AddHidCollectionIds(model.VendorID, model.ProductID, model.VersionNumber,
                        model.ReportDescriptor, properties);
    return properties;
}

} // namespace kplat::sim
