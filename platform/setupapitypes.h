// Records, flags and entry signatures of the device-setup services, with the
// documented layouts. Our own declarations on every system.
#pragma once

#include "platform/serviceentries.h"
#include "platform/win32types.h"

using HDEVINFO = PVOID;
using PCWSTR = const WCHAR*;
using PBYTE = BYTE*;
using PDWORD = DWORD*;

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

// Registry value types of device properties (<windows.h> has them).
#ifndef _WIN32
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#endif

// Device registry property codes.
#define SPDRP_DEVICEDESC 0x00u
#define SPDRP_HARDWAREID 0x01u
#define SPDRP_COMPATIBLEIDS 0x02u
#define SPDRP_SERVICE 0x04u
#define SPDRP_CLASS 0x07u
#define SPDRP_CLASSGUID 0x08u
#define SPDRP_DRIVER 0x09u
#define SPDRP_CONFIGFLAGS 0x0Au
#define SPDRP_MFG 0x0Bu
#define SPDRP_FRIENDLYNAME 0x0Cu
#define SPDRP_LOCATION_INFORMATION 0x0Du
#define SPDRP_PHYSICAL_DEVICE_OBJECT_NAME 0x0Eu
#define SPDRP_CAPABILITIES 0x0Fu
#define SPDRP_UI_NUMBER 0x10u
#define SPDRP_UPPERFILTERS 0x11u
#define SPDRP_LOWERFILTERS 0x12u
#define SPDRP_BUSTYPEGUID 0x13u
#define SPDRP_LEGACYBUSTYPE 0x14u
#define SPDRP_BUSNUMBER 0x15u
#define SPDRP_ENUMERATOR_NAME 0x16u
#define SPDRP_SECURITY_SDS 0x18u
#define SPDRP_DEVTYPE 0x19u
#define SPDRP_EXCLUSIVE 0x1Au
#define SPDRP_CHARACTERISTICS 0x1Bu
#define SPDRP_ADDRESS 0x1Cu
#define SPDRP_UI_NUMBER_DESC_FORMAT 0x1Du
#define SPDRP_UI_NUMBER_FORMAT 0x1Eu
#define SPDRP_LOCATION_PATHS 0x23u

// 32-bit Windows lays the setup records out byte-packed.
#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(push, 1)
#else
#pragma pack(push, 8)
#endif

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst; // device instance number
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize; // size of the fixed part only
    WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

#pragma pack(pop)

static_assert(sizeof(SP_DEVINFO_DATA) == 24 + sizeof(void*));
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 24 + sizeof(void*));

// Entry types of "SetupApi.dll", from the table of service entries.
KPLAT_SETUP_ENTRIES(KPLAT_ENTRY_TYPE)
