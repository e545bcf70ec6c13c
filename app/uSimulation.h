// Whether a device is simulated, for the program built over the simulated
// bus (the demo, tests). The application never links that bus: whoever puts
// it in place says how to recognise its devices and read their faults, and
// the real program, which says nothing, has none.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class THidDevice;

// The faults injected into a simulated device, in the command line's words
// (empty: a sound one); none for a device that is not simulated.
using TSimulatedFaults = std::function<std::optional<std::vector<QString>>(THidDevice& device)>;

// Replaces the previous rule; an empty function: no device is simulated.
void SetSimulation(TSimulatedFaults faults);
std::optional<std::vector<QString>> SimulatedFaults(THidDevice& device);
