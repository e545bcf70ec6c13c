// Devices that the system has found but that could not be opened or
// identified yet (a node not ready when its plug event came) are tried again
// by the backend on its own schedule. When the user asks for the devices to
// be listed again, RecheckMissedDevices tries them at once.
#pragma once

#include <functional>

namespace kplat {

// On the user-interface thread: runs the backend's check of the devices it
// missed, which broadcasts a device change when one of them answers now, so
// the controllers scan and find it. Does nothing where no backend set a check
// (Windows finds its devices itself; the simulated bus misses none).
void RecheckMissedDevices();

// On the user-interface thread: set by a backend while it is installed, and
// cleared with an empty function when it goes.
void SetMissedDevicesCheck(std::function<void()> check);

} // namespace kplat
