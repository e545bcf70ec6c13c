// The simulated bus as tests and the demo drive it: plugging and pulling out
// devices, injecting input reports, reading the output reports back, and the
// faults of reads and writes.
#include "platform/sim/simbus.h"

#include "platform/messages.h"
#include "platform/posix/errnomap.h"
#include "platform/sim/simstate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/socket.h>

namespace kplat::sim {

using detail::SimDevice;

namespace {

// Instance numbers are never reused, not even by a later bus.
std::atomic<SimDeviceId> gNextInstance{1};

// The errno that a read fails with to give error, or 0 when none does.
bool ErrnoForReadError(DWORD error, int& err) {
    if (error == ERROR_SUCCESS) {
        err = 0;
        return true;
    }
    static constexpr int kCandidates[] = {EIO,    ENODEV,    EACCES, EINVAL,  ENOMEM,
                                          EBUSY,  ECANCELED, EBADF,  EFAULT,  ETIMEDOUT,
                                          ENOTTY, ENOENT,    EMFILE, ENOTDIR, ENAMETOOLONG};
    for (int candidate : kCandidates)
        if (Win32ErrorFromErrno(candidate) == error) {
            err = candidate;
            return true;
        }
    return false;
}

} // namespace

SimBus::SimBus() : FState(std::make_shared<State>()) {
    FSource = detail::MakeSimSource(FState);
    FBackend = detail::MakeSimBackend(FState);
    // The service thread holds a raw pointer; the destructor joins it before FState can go away.
    FState->service = std::thread([state = FState.get()] { state->Run(); });
}

// Stops the service thread first, then, with only each device lock held, marks every kept device
// pulled out. Shutting down the bus ends ends pending reads of files still open, and notifying
// wakes WaitForOutputReport.
SimBus::~SimBus() {
    {
        std::lock_guard guard(FState->lock);
        FState->stopping = true;
        FState->plugged.clear();
        FState->timers.clear();
    }
    FState->Wake();
    FState->service.join();
    // Files still open see their device removed.
    std::vector<std::shared_ptr<SimDevice>> devices;
    {
        std::lock_guard guard(FState->lock);
        for (const auto& entry : FState->devices)
            devices.push_back(entry.second);
    }
    for (const auto& entry : devices) {
        SimDevice& device = *entry;
        std::lock_guard guard(device.lock);
        device.plugged = false;
        for (auto& channel : device.channels)
            if (channel->busFd >= 0)
                ::shutdown(channel->busFd, SHUT_RDWR);
        device.outputArrived.notify_all();
    }
}

SimDeviceId SimBus::Plug(SimDeviceModel model) {
    // The counter is process-wide, so ids stay unique across buses.
    const SimDeviceId id = gNextInstance.fetch_add(1);
    auto device = std::make_shared<SimDevice>(id, std::move(model));
    {
        std::lock_guard guard(FState->lock);
        FState->ForgetReleasedDevices();
        FState->devices.emplace(id, std::move(device));
        FState->plugged.push_back(id);
    }
    // The change is broadcast after the bus lock is released.
    BroadcastDeviceChange();
    return id;
}

bool SimBus::Unplug(SimDeviceId id) {
    std::shared_ptr<SimDevice> device;
    {
        std::lock_guard guard(FState->lock);
        auto it = std::find(FState->plugged.begin(), FState->plugged.end(), id);
        // Pulling out a device that is not plugged, including one already pulled out, returns
        // false.
        if (it == FState->plugged.end())
            return false;
        FState->plugged.erase(it);
        device = FState->devices.at(id);
        // Timers of this device must not fire after it is gone.
        std::erase_if(FState->timers, [&](const State::Timer& t) { return t.device == device; });
    }
    {
        std::lock_guard guard(device->lock);
        device->plugged = false;
        // Both ends see the removal: pending reads end, writes fail from now
        // on, the bus closes its end.
        for (auto& channel : device->channels)
            if (channel->busFd >= 0)
                ::shutdown(channel->busFd, SHUT_RDWR);
        device->outputArrived.notify_all();
    }
    {
        // A write that succeeded has reached the device, as on the system:
        // the reports still queued in the channels (they stay readable after
        // the shutdown) are taken now.
        std::lock_guard take(device->takeLock);
        // takeLock is taken before the device lock.
        std::lock_guard guard(device->lock);
        for (auto& channel : device->channels)
            if (channel->busFd >= 0)
                device->TakeWrittenReports(*channel);
    }
    FState->Wake();
    BroadcastDeviceChange();
    return true;
}

bool SimBus::IsPlugged(SimDeviceId id) const {
    std::lock_guard guard(FState->lock);
    return std::find(FState->plugged.begin(), FState->plugged.end(), id) != FState->plugged.end();
}

std::vector<SimDeviceId> SimBus::PluggedDevices() const {
    std::lock_guard guard(FState->lock);
    return FState->plugged;
}

WideString SimBus::DevicePath(SimDeviceId id) const {
    auto device = FState->Find(id);
    return device ? device->path : WideString();
}

bool SimBus::InjectInputReport(SimDeviceId id, std::vector<BYTE> report) {
    auto device = FState->Find(id);
    return device && device->InjectInput(std::move(report));
}

std::vector<std::vector<BYTE>> SimBus::OutputReports(SimDeviceId id) const {
    auto device = FState->Find(id);
    if (!device)
        return {};
    std::lock_guard guard(device->lock);
    return device->outputs;
}

std::optional<std::vector<BYTE>> SimBus::WaitForOutputReport(SimDeviceId id,
                                                             std::chrono::milliseconds timeout) {
    auto device = FState->Find(id);
    if (!device)
        return std::nullopt;
    std::unique_lock guard(device->lock);
    // Reports come out in order, each once, through outputCursor. Reports queued before a pull-out
    // are still returned; after a timeout or a pull-out with none left, the result is nullopt.
    device->outputArrived.wait_for(guard, timeout, [&] {
        return device->outputCursor < device->outputs.size() || !device->plugged;
    });
    if (device->outputCursor >= device->outputs.size())
        return std::nullopt;
    return device->outputs[device->outputCursor++];
}

bool SimBus::FailReads(SimDeviceId id, DWORD error) {
    int err = 0;
    auto device = FState->Find(id);
    if (!device || !ErrnoForReadError(error, err))
        return false;
    std::lock_guard guard(device->lock);
    device->readErrno = err;
    // A nonzero errno wakes waiting readers so pending reads fail now; 0 just stops further
    // failures.
    if (err)
        device->WakeReaders();
    return true;
}

bool SimBus::RefuseReadStarts(SimDeviceId id, DWORD error, std::size_t count) {
    auto device = FState->Find(id);
    // ERROR_IO_PENDING is refused; ERROR_SUCCESS sets the count to 0, so no further starts are
    // refused.
    if (!device || error == ERROR_IO_PENDING)
        return false;
    std::lock_guard guard(device->lock);
    device->readStartError = error;
    device->readStartsToRefuse = error == ERROR_SUCCESS ? 0 : count;
    return true;
}

bool SimBus::DelayWrites(SimDeviceId id, std::chrono::milliseconds delay) {
    auto device = FState->Find(id);
    if (!device)
        return false;
    {
        std::lock_guard guard(device->lock);
        // Negative delays are clamped to 0.
        device->writeDelay = std::max(delay, std::chrono::milliseconds{0});
    }
    // A delay ended lets the writes waiting now go too.
    device->outputArrived.notify_all();
    return true;
}

std::optional<std::vector<BYTE>> SimBus::FeatureReport(SimDeviceId id, UCHAR reportId) const {
    auto device = FState->Find(id);
    if (!device)
        return std::nullopt;
    std::lock_guard guard(device->lock);
    // Only a report ID the device has stored answers.
    auto it = device->features.find(reportId);
    if (it == device->features.end())
        return std::nullopt;
    return it->second;
}

int SimBus::OpenHandleCount(SimDeviceId id) const {
    auto device = FState->Find(id);
    if (!device)
        return 0;
    std::lock_guard guard(device->lock);
    return device->openFiles;
}

std::size_t SimBus::KeptDeviceCount() const {
    std::lock_guard guard(FState->lock);
    // Includes pulled-out devices the bus still keeps.
    return FState->devices.size();
}

std::shared_ptr<DeviceSource> SimBus::Source() const {
    return FSource;
}

std::shared_ptr<DeviceFileBackend> SimBus::Backend() const {
    return FBackend;
}

} // namespace kplat::sim
