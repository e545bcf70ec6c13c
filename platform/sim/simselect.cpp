// Selecting the simulated bus: the one bus of the process, made on first use
// and registered as a device-file backend and the substitute services' source.
#include "platform/sim/simbus.h"

#include "platform/devicefile.h"
#include "platform/substitute/devicesource.h"

#include <memory>
#include <mutex>

namespace kplat::sim {

namespace {

struct SelectedBus {
    std::mutex lock;
    std::unique_ptr<SimBus> bus;
};

SelectedBus& Selected() {
    static auto* selected = new SelectedBus;
    return *selected;
}

} // namespace

SimBus& UseSimulatedBus() {
    SelectedBus& selected = Selected();
    std::lock_guard guard(selected.lock);
    if (!selected.bus) {
        selected.bus = std::make_unique<SimBus>();
        RegisterDeviceFileBackend(selected.bus->Backend());
        RegisterSubstituteServices(selected.bus->Source());
    }
    return *selected.bus;
}

void ReleaseSimulatedBus() {
    SelectedBus& selected = Selected();
    std::lock_guard guard(selected.lock);
    if (!selected.bus)
        return;
    for (SimDeviceId id : selected.bus->PluggedDevices())
        selected.bus->Unplug(id);
    UnregisterDeviceFileBackend(selected.bus->Backend());
    UnregisterSubstituteServices();
    selected.bus.reset();
}

} // namespace kplat::sim
