#include "hid/HidPnPInfo.h"

#include "platform/services/hidservices.h"

#include <algorithm>
#include <memory>

namespace {

constexpr DWORD kTextBufferBytes = 2048;
constexpr DWORD kListBufferBytes = 32768;

// One call of the registry-property service; the data type is not needed,
// and a failed call leaves the buffer as preset. Gives the bytes the call
// placed in the buffer: the required size when it succeeded, else 0.
DWORD QueryProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData, DWORD Property, void* Buffer,
                    DWORD BufferBytes) {
    if (!SetupDiGetDeviceRegistryPropertyW)
        return 0; // unbound services: the property reads as absent
    DWORD dataType = 0;
    DWORD requiredSize = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(PnPHandle, DevData, Property, &dataType,
                                           static_cast<PBYTE>(Buffer), BufferBytes, &requiredSize))
        return 0;
    return std::min(requiredSize, BufferBytes);
}

// The units up to the first zero unit, at most count of them.
WideString UpToZero(const WCHAR* units, std::size_t count) {
    return WideString(units, std::find(units, units + count, WCHAR{0}));
}

} // namespace

THidPnPInfo::THidPnPInfo(HDEVINFO APnPHandle, SP_DEVINFO_DATA ADevData, LPCWSTR ADevicePath)
    : FDeviceID(ADevData.DevInst), FDevicePath(ADevicePath ? ADevicePath : KW("")) {
    PSP_DEVINFO_DATA data = &ADevData;
    FCapabilities = ReadNumberProperty(APnPHandle, data, SPDRP_CAPABILITIES);
    FClassDescr = ReadTextProperty(APnPHandle, data, SPDRP_CLASS);
    FClassGUID = ReadTextProperty(APnPHandle, data, SPDRP_CLASSGUID);
    FCompatibleIDs = ReadListProperty(APnPHandle, data, SPDRP_COMPATIBLEIDS);
    FConfigFlags = ReadNumberProperty(APnPHandle, data, SPDRP_CONFIGFLAGS);
    FDeviceDescr = ReadTextProperty(APnPHandle, data, SPDRP_DEVICEDESC);
    FDriver = ReadTextProperty(APnPHandle, data, SPDRP_DRIVER);
    FFriendlyName = ReadTextProperty(APnPHandle, data, SPDRP_FRIENDLYNAME);
    FHardwareID = ReadListProperty(APnPHandle, data, SPDRP_HARDWAREID);
    FLowerFilters = ReadListProperty(APnPHandle, data, SPDRP_LOWERFILTERS);
    FMfg = ReadTextProperty(APnPHandle, data, SPDRP_MFG);
    FUpperFilters = ReadListProperty(APnPHandle, data, SPDRP_UPPERFILTERS);
    FAddress = ReadTextProperty(APnPHandle, data, SPDRP_ADDRESS);
    FBusNumber = ReadNumberProperty(APnPHandle, data, SPDRP_BUSNUMBER);
    FBusType = ReadTextProperty(APnPHandle, data, SPDRP_BUSTYPEGUID);
    FCharacteristics = ReadTextProperty(APnPHandle, data, SPDRP_CHARACTERISTICS);
    FDevType = ReadNumberProperty(APnPHandle, data, SPDRP_DEVTYPE);
    FEnumeratorName = ReadTextProperty(APnPHandle, data, SPDRP_ENUMERATOR_NAME);
    FExclusive = ReadNumberProperty(APnPHandle, data, SPDRP_EXCLUSIVE);
    FLegacyBusType = ReadNumberProperty(APnPHandle, data, SPDRP_LEGACYBUSTYPE);
    FLocationInfo = ReadTextProperty(APnPHandle, data, SPDRP_LOCATION_INFORMATION);
    FLocationPaths = ReadListProperty(APnPHandle, data, SPDRP_LOCATION_PATHS);
    FPhysDevObjName = ReadTextProperty(APnPHandle, data, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
    FSecuritySDS = ReadTextProperty(APnPHandle, data, SPDRP_SECURITY_SDS);
    FService = ReadTextProperty(APnPHandle, data, SPDRP_SERVICE);
    FUINumber = ReadNumberProperty(APnPHandle, data, SPDRP_UI_NUMBER);
    FUINumberFormat = ReadTextProperty(APnPHandle, data, SPDRP_UI_NUMBER_FORMAT);
}

const WideString& THidPnPInfo::PortPath() const {
    for (const WideString& path : FLocationPaths)
        if (!path.empty())
            return path;
    return FDevicePath;
}

// Whatever the service leaves in the buffer is taken as UTF-16 up to the
// first zero unit, whatever the property's stored type.
WideString THidPnPInfo::ReadTextProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData,
                                         DWORD Property) {
    WCHAR buffer[kTextBufferBytes / sizeof(WCHAR)] = {};
    QueryProperty(PnPHandle, DevData, Property, buffer, kTextBufferBytes);
    return UpToZero(buffer, std::size(buffer));
}

// A multi-string: zero-terminated strings until an empty one or the end of
// the buffer. Duplicates are kept.
std::vector<WideString> THidPnPInfo::ReadListProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData,
                                                      DWORD Property) {
    // Only the first unit is preset: clearing the whole buffer for every list
    // of every device showed in a first scan. The walk ends where the data
    // the call placed ends, never in bytes nobody wrote; a failed call gives
    // an empty list.
    auto buffer = std::make_unique_for_overwrite<WCHAR[]>(kListBufferBytes / sizeof(WCHAR));
    buffer[0] = 0;
    const DWORD placed =
        QueryProperty(PnPHandle, DevData, Property, buffer.get(), kListBufferBytes);
    const std::size_t units = placed / sizeof(WCHAR);

    std::vector<WideString> list;
    std::size_t pos = 0;
    while (pos < units) {
        WideString item = UpToZero(buffer.get() + pos, units - pos);
        if (item.empty())
            break;
        pos += item.size() + 1;
        list.push_back(std::move(item));
    }
    return list;
}

DWORD THidPnPInfo::ReadNumberProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData,
                                      DWORD Property) {
    DWORD value = 0;
    QueryProperty(PnPHandle, DevData, Property, &value, sizeof value);
    return value;
}
