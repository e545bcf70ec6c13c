// The simulated bus as the rest of the platform sees it: a device source for
// the substitute device-setup services, and a device-file backend that opens
// its devices' paths.
#include "platform/sim/simstate.h"

namespace kplat::sim {

using detail::SimDevice;

namespace {

// The setup services see one interface per device in the bus's plugged list, in plug order.
class SimSource final : public DeviceSource {
public:
    explicit SimSource(std::shared_ptr<SimBus::State> state) : FState(std::move(state)) {}

    std::vector<DeviceInterface> PresentInterfaces() override {
        std::lock_guard guard(FState->lock);
        std::vector<DeviceInterface> result;
        for (SimDeviceId id : FState->plugged) {
            // Plug always adds to devices before plugged, so at() finds every plugged id.
            const SimDevice& device = *FState->devices.at(id);
            result.push_back(DeviceInterface{id, device.path, device.properties});
        }
        return result;
    }

private:
    std::shared_ptr<SimBus::State> FState;
};

class SimBackend final : public DeviceFileBackend {
public:
    explicit SimBackend(std::shared_ptr<SimBus::State> state) : FState(std::move(state)) {}

    // True for any device the bus still keeps, even one pulled out; Open then answers
    // ERROR_FILE_NOT_FOUND.
    bool Claims(const WideString& path) override {
        SimDeviceId id;
        return detail::ParseSimDevicePath(path, id) && FState->Find(id) != nullptr;
    }

    DWORD Open(const WideString& path, DWORD access, std::unique_ptr<DeviceFile>& out) override {
        SimDeviceId id;
        std::shared_ptr<SimDevice> device;
        if (detail::ParseSimDevicePath(path, id))
            device = FState->Find(id);
        if (!device || !IsPlugged(*device))
            return ERROR_FILE_NOT_FOUND;
        // Query-only devices open only with access 0; unopenable ones never open.
        switch (device->model.Access) {
        case SimAccess::Unopenable:
            return ERROR_ACCESS_DENIED;
        case SimAccess::QueryOnly:
            if (access != 0)
                return ERROR_ACCESS_DENIED;
            break;
        case SimAccess::ReadWrite:
        case SimAccess::Unidentifiable:
            break;
        }
        return detail::OpenSimDeviceFile(device, FState, access, out);
    }

private:
    // Reads the device's own flag under the device lock, not the bus's plugged list.
    static bool IsPlugged(const SimDevice& device) {
        std::lock_guard guard(device.lock);
        return device.plugged;
    }

    std::shared_ptr<SimBus::State> FState;
};

} // namespace

namespace detail {

std::shared_ptr<DeviceSource> MakeSimSource(std::shared_ptr<SimBus::State> state) {
    return std::make_shared<SimSource>(std::move(state));
}

std::shared_ptr<DeviceFileBackend> MakeSimBackend(std::shared_ptr<SimBus::State> state) {
    return std::make_shared<SimBackend>(std::move(state));
}

} // namespace detail

} // namespace kplat::sim
