// The operating system's HID and device-setup services, for the real program.
//
// On Windows, HID.dll and SetupApi.dll are the system's own and the binding
// loads them by name: there is nothing to install. On Linux the substitute
// services run over hidraw and libudev: InstallSystemServices loads libudev
// at run time ("libudev.so.1", every entry required), registers the hidraw
// device files, the substitute "SetupApi.dll" and "HID.dll" over the udev
// device source, and starts the hot-plug monitor. Without libudev it
// registers nothing, and the program runs and finds no devices, as on a
// Windows without SetupApi.dll.
//
// Tests and the demo never call it: they select the simulated bus.
#pragma once

namespace kplat {

// Once, on the user-interface thread, after the application object exists
// and before the first controller is created. True when the services are in
// place (also on Windows, and on a second call); false when libudev is
// missing or incomplete.
bool InstallSystemServices();

// Stops the hot-plug monitor and unregisters what InstallSystemServices
// registered (tests). On the user-interface thread.
void UninstallSystemServices();

} // namespace kplat
