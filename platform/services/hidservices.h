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

// The entries of platform/serviceentries.h, empty while unbound. Gated ones
// (HidD_GetInputReport, HidD_SetOutputReport from NT 5.1 on;
// HidP_GetExtendedAttributes, HidP_InitializeReportForID from NT 5.0 on) stay
// empty on older systems: callers test them first. The button entries
// (HidP_GetButtons...) hold the export of their usage counterpart.
#define KPLAT_EXTERN_ENTRY(name, ...) extern PFN_##name name;
#define KPLAT_EXTERN_BUTTON_ENTRY(name, exportName) extern PFN_##exportName name;
KPLAT_HID_ENTRIES(KPLAT_EXTERN_ENTRY)
KPLAT_HIDP_BUTTON_ENTRIES(KPLAT_EXTERN_BUTTON_ENTRY)
KPLAT_SETUP_ENTRIES(KPLAT_EXTERN_ENTRY)
#undef KPLAT_EXTERN_ENTRY
#undef KPLAT_EXTERN_BUTTON_ENTRY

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
