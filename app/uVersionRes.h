// The program's own version information.
#pragma once

#include "platform/win32types.h"

#include <vector>

// The version block of the program: French (040C), code page 1252.
std::vector<BYTE> ProgramVersionBlock();

// Makes ProgramVersionBlock the version information of the running program
// file, where the system has no version resources (on Windows the program
// carries the same values as a real resource and this does nothing).
void RegisterProgramVersion();
