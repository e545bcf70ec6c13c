// Interface detection state shared by the main window's handlers.
#pragma once

// True while the 256-channel interface counts as detected. It drives the state
// label, the enabling of the command buttons, the writing of the output report
// and the taking of input reports.
extern bool DeviceDetected;
