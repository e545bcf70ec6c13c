// The device path and plug-and-play registry properties of one HID device
// interface, read once while the device collection holds the device
// information set open. The object keeps no handle and never changes, so the
// device's read thread may read it without a lock.
#pragma once

#include "platform/setupapitypes.h"
#include "platform/win32types.h"

#include <vector>

class THidPnPInfo {
public:
    // APnPHandle, ADevData and ADevicePath need to be valid only during the
    // call: the data is copied and the path kept as a copy.
    THidPnPInfo(HDEVINFO APnPHandle, SP_DEVINFO_DATA ADevData, LPCWSTR ADevicePath);

    DWORD DeviceID() const { return FDeviceID; }
    const WideString& DevicePath() const { return FDevicePath; }
    DWORD Capabilities() const { return FCapabilities; }
    const WideString& ClassDescr() const { return FClassDescr; }
    const WideString& ClassGUID() const { return FClassGUID; }
    const std::vector<WideString>& CompatibleIDs() const { return FCompatibleIDs; }
    DWORD ConfigFlags() const { return FConfigFlags; }
    const WideString& DeviceDescr() const { return FDeviceDescr; }
    const WideString& Driver() const { return FDriver; }
    const WideString& FriendlyName() const { return FFriendlyName; }
    const std::vector<WideString>& HardwareID() const { return FHardwareID; }
    const std::vector<WideString>& LowerFilters() const { return FLowerFilters; }
    const WideString& Mfg() const { return FMfg; }
    const std::vector<WideString>& UpperFilters() const { return FUpperFilters; }
    const WideString& Address() const { return FAddress; }
    DWORD BusNumber() const { return FBusNumber; }
    const WideString& BusType() const { return FBusType; }
    const WideString& Characteristics() const { return FCharacteristics; }
    DWORD DevType() const { return FDevType; }
    const WideString& EnumeratorName() const { return FEnumeratorName; }
    DWORD Exclusive() const { return FExclusive; }
    DWORD LegacyBusType() const { return FLegacyBusType; }
    const WideString& LocationInfo() const { return FLocationInfo; }
    // The location paths: on Windows the device's path through the buses
    // when the system gives one, on Linux the USB port's sysfs name.
    const std::vector<WideString>& LocationPaths() const { return FLocationPaths; }
    // Where the device is plugged in, the same after unplugging it and
    // plugging it in again into the same port: the first location path,
    // else (no location known) the device path, which is stable only for as
    // long as the device stays plugged in.
    const WideString& PortPath() const;
    const WideString& PhysDevObjName() const { return FPhysDevObjName; }
    const WideString& SecuritySDS() const { return FSecuritySDS; }
    const WideString& Service() const { return FService; }
    DWORD UINumber() const { return FUINumber; }
    const WideString& UINumberFormat() const { return FUINumberFormat; }

private:
    static WideString ReadTextProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData,
                                       DWORD Property);
    static std::vector<WideString> ReadListProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData,
                                                    DWORD Property);
    static DWORD ReadNumberProperty(HDEVINFO PnPHandle, PSP_DEVINFO_DATA DevData, DWORD Property);

    DWORD FDeviceID;
    WideString FDevicePath;
    DWORD FCapabilities;
    WideString FClassDescr;
    WideString FClassGUID;
    std::vector<WideString> FCompatibleIDs;
    DWORD FConfigFlags;
    WideString FDeviceDescr;
    WideString FDriver;
    WideString FFriendlyName;
    std::vector<WideString> FHardwareID;
    std::vector<WideString> FLowerFilters;
    WideString FMfg;
    std::vector<WideString> FUpperFilters;
    WideString FAddress;
    DWORD FBusNumber;
    WideString FBusType;
    WideString FCharacteristics;
    DWORD FDevType;
    WideString FEnumeratorName;
    DWORD FExclusive;
    DWORD FLegacyBusType;
    WideString FLocationInfo;
    std::vector<WideString> FLocationPaths;
    WideString FPhysDevObjName;
    WideString FSecuritySDS;
    WideString FService;
    DWORD FUINumber;
    WideString FUINumberFormat;
};
