// Run-time binding of the HID class services ("HID.dll") and the device-setup
// services ("SetupApi.dll"). Neither is linked at build time: the controller
// binds both when it is created and releases them when it is destroyed, and
// every other caller goes through the entries looked up here. The same code
// runs on every system; on POSIX the modules are the substitutes registered
// with platform/services/modules.h.
//
// Binding and unbinding run on the user-interface thread; in between any
// thread reads the entries without a lock.
#pragma once

#include "platform/hidtypes.h"
#include "platform/setupapitypes.h"
#include "platform/win32types.h"

// HID class services. Empty while unbound.
extern PFN_HidD_Hello HidD_Hello;
extern PFN_HidD_GetHidGuid HidD_GetHidGuid;
extern PFN_HidD_GetPreparsedData HidD_GetPreparsedData;
extern PFN_HidD_FreePreparsedData HidD_FreePreparsedData;
extern PFN_HidD_GetConfiguration HidD_GetConfiguration;
extern PFN_HidD_SetConfiguration HidD_SetConfiguration;
extern PFN_HidD_FlushQueue HidD_FlushQueue;
extern PFN_HidD_GetFeature HidD_GetFeature;
extern PFN_HidD_SetFeature HidD_SetFeature;
extern PFN_HidD_GetNumInputBuffers HidD_GetNumInputBuffers;
extern PFN_HidD_SetNumInputBuffers HidD_SetNumInputBuffers;
extern PFN_HidD_GetAttributes HidD_GetAttributes;
extern PFN_HidD_GetManufacturerString HidD_GetManufacturerString;
extern PFN_HidD_GetProductString HidD_GetProductString;
extern PFN_HidD_GetSerialNumberString HidD_GetSerialNumberString;
extern PFN_HidD_GetPhysicalDescriptor HidD_GetPhysicalDescriptor;
extern PFN_HidD_GetIndexedString HidD_GetIndexedString;
// Gated: bound only on NT 5.1 and later; callers test for an empty entry.
extern PFN_HidD_GetInputReport HidD_GetInputReport;
extern PFN_HidD_SetOutputReport HidD_SetOutputReport;

extern PFN_HidP_GetCaps HidP_GetCaps;
extern PFN_HidP_GetLinkCollectionNodes HidP_GetLinkCollectionNodes;
extern PFN_HidP_GetSpecificButtonCaps HidP_GetSpecificButtonCaps;
extern PFN_HidP_GetButtonCaps HidP_GetButtonCaps;
extern PFN_HidP_GetSpecificValueCaps HidP_GetSpecificValueCaps;
extern PFN_HidP_GetValueCaps HidP_GetValueCaps;
extern PFN_HidP_GetData HidP_GetData;
extern PFN_HidP_SetData HidP_SetData;
extern PFN_HidP_MaxDataListLength HidP_MaxDataListLength;
extern PFN_HidP_GetUsages HidP_GetUsages;
extern PFN_HidP_SetUsages HidP_SetUsages;
extern PFN_HidP_UnsetUsages HidP_UnsetUsages;
extern PFN_HidP_GetUsagesEx HidP_GetUsagesEx;
extern PFN_HidP_GetUsageValue HidP_GetUsageValue;
extern PFN_HidP_GetScaledUsageValue HidP_GetScaledUsageValue;
extern PFN_HidP_SetUsageValue HidP_SetUsageValue;
extern PFN_HidP_SetScaledUsageValue HidP_SetScaledUsageValue;
extern PFN_HidP_GetUsageValueArray HidP_GetUsageValueArray;
extern PFN_HidP_SetUsageValueArray HidP_SetUsageValueArray;
extern PFN_HidP_MaxUsageListLength HidP_MaxUsageListLength;
extern PFN_HidP_UsageListDifference HidP_UsageListDifference;
extern PFN_HidP_TranslateUsagesToI8042ScanCodes HidP_TranslateUsagesToI8042ScanCodes;
// Button entries, looked up under the exported names of their usage
// counterparts ("HidP_GetUsages", "HidP_SetUsages", "HidP_UnsetUsages",
// "HidP_GetUsagesEx", "HidP_MaxUsageListLength").
extern PFN_HidP_GetUsages HidP_GetButtons;
extern PFN_HidP_SetUsages HidP_SetButtons;
extern PFN_HidP_UnsetUsages HidP_UnsetButtons;
extern PFN_HidP_GetUsagesEx HidP_GetButtonsEx;
extern PFN_HidP_MaxUsageListLength HidP_MaxButtonListLength;
// Gated: bound only on NT 5.0 and later; callers test for an empty entry.
extern PFN_HidP_GetExtendedAttributes HidP_GetExtendedAttributes;
extern PFN_HidP_InitializeReportForID HidP_InitializeReportForID;

// Device-setup services. Empty while unbound.
extern PFN_SetupDiGetClassDevsW SetupDiGetClassDevsW;
extern PFN_SetupDiEnumDeviceInterfaces SetupDiEnumDeviceInterfaces;
extern PFN_SetupDiGetDeviceInterfaceDetailW SetupDiGetDeviceInterfaceDetailW;
extern PFN_SetupDiGetDeviceRegistryPropertyW SetupDiGetDeviceRegistryPropertyW;
extern PFN_SetupDiDestroyDeviceInfoList SetupDiDestroyDeviceInfoList;

// Loads "HID.dll" and looks every entry up; a missing required entry unbinds
// again and gives false.
bool BindHidServices();
void UnbindHidServices();
// Whether the HID class library is held.
bool HidServicesBound();
// Counted: only the first of several binds loads "SetupApi.dll", and only the
// unbind that brings the count to 0 (or below) releases it. A failed bind
// leaves the count as it was.
bool BindSetupServices();
void UnbindSetupServices();

// Loads fileName into an empty cell, with SEM_NOOPENFILEERRORBOX in force so a
// missing file shows no system message box, and restores the error mode and
// the floating-point environment afterwards (a library's start-up code may
// change them). Answers whether the cell holds a handle.
bool OpenServiceLibrary(HMODULE& cell, LPCWSTR fileName);
// Frees the library and empties the cell.
void CloseServiceLibrary(HMODULE& cell);
// Looks name up when module is not empty; clears found when nothing was
// found, never sets it.
FARPROC ResolveServiceEntry(HMODULE module, const char* name, bool& found);
