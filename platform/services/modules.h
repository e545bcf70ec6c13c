// The module registry behind LoadLibraryW, GetModuleHandleW, GetProcAddress
// and FreeLibrary on systems without loadable "HID.dll" and "SetupApi.dll":
// a module is a name and a table of exported entries. The substitute
// services register themselves here; tests register fake modules.
//
// Names compare case-insensitively (ASCII), a name without an extension gets
// ".dll" as on Windows, and a leading folder is ignored. "kernel32.dll" is
// always registered and loaded, and exports "CancelIo".
#pragma once

#include "platform/win32api.h"

#include <functional>
#include <vector>

namespace kplat {

struct ModuleExport {
    const char* name;
    FARPROC proc;
};

// Registers (or replaces) a module; a replacement of "kernel32.dll" is
// loaded at once and stays loaded, like the original. onLoad, when given, runs each time the
// module is loaded from a load count of 0, outside every lock; returning
// false fails that LoadLibraryW with ERROR_DLL_INIT_FAILED, like a failing
// initialisation routine.
void RegisterModule(const WideString& name, std::vector<ModuleExport> exports,
                    std::function<bool()> onLoad = {});
// Removes a module; handles still held become invalid.
void UnregisterModule(const WideString& name);
// The module's LoadLibraryW count (0 when not loaded or not registered).
int ModuleLoadCount(const WideString& name);

} // namespace kplat

#ifndef _WIN32
#define ERROR_DLL_INIT_FAILED 1114u
#endif
