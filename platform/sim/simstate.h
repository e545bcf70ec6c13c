// Inside the simulated bus: the state the bus object, its service thread, its
// device source and its device-file backend share. Not for use outside
// platform/sim.
#pragma once

#include "platform/sim/simbus.h"
#include "platform/sim/simdevice.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kplat::sim {

struct SimBus::State {
    using Clock = std::chrono::steady_clock;

    struct Timer {
        Clock::time_point due;
        std::uint64_t order;
        std::shared_ptr<detail::SimDevice> device;
        std::vector<BYTE> report;
    };
    struct Written {
        std::shared_ptr<detail::SimDevice> device;
        std::vector<BYTE> report;
    };

    mutable std::mutex lock;
    std::map<SimDeviceId, std::shared_ptr<detail::SimDevice>> devices; // every device of this bus
    std::vector<SimDeviceId> plugged;                                  // in plugging order
    std::vector<Timer> timers;
    std::deque<Written> written; // through HidD_SetOutputReport, for the service thread
    std::uint64_t timerOrder = 0;
    bool stopping = false;
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::thread service;

    ~State() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    std::shared_ptr<detail::SimDevice> Find(SimDeviceId id) const {
        std::lock_guard guard(lock);
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : it->second;
    }

    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // With lock held: drops the devices that are unplugged and no longer
    // open, so a bus plugged again and again keeps what is in use only.
    void ForgetReleasedDevices() {
        std::erase_if(devices, [](const auto& entry) {
            const detail::SimDevice& device = *entry.second;
            std::lock_guard guard(device.lock);
            return !device.plugged && device.openFiles == 0;
        });
    }

    void Run();
    void Respond(const std::shared_ptr<detail::SimDevice>& device, std::vector<BYTE> report);
    int NextTimeoutMs();
    void FireDueTimers();
    static void CloseChannel(detail::SimDevice& device,
                             const std::shared_ptr<detail::Channel>& channel);
};

namespace detail {

// The bus as the substitute services' device source and as the device-file
// backend that opens its paths.
std::shared_ptr<DeviceSource> MakeSimSource(std::shared_ptr<SimBus::State> state);
std::shared_ptr<DeviceFileBackend> MakeSimBackend(std::shared_ptr<SimBus::State> state);

} // namespace detail

} // namespace kplat::sim
