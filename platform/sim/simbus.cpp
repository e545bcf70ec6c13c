// The simulated bus: its devices, its service thread, its device source and
// device-file backend, and the one call that selects it.
#include "platform/sim/simbus.h"

#include "platform/hidparse/hidparse.h"
#include "platform/messages.h"
#include "platform/posix/errnomap.h"
#include "platform/sim/simdevice.h"
#include "platform/substitute/devicesource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kplat::sim {

using detail::Channel;
using detail::SimDevice;
using Clock = std::chrono::steady_clock;

namespace {

// Instance numbers are never reused, not even by a later bus.
std::atomic<SimDeviceId> gNextInstance{1};

// The largest output report a handle can write (the parser's bound).
constexpr std::size_t kMaxReportBytes = 8192;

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

namespace detail {

SimDevice::SimDevice(SimDeviceId deviceId, SimDeviceModel deviceModel)
    : id(deviceId), path(SimDevicePath(deviceId, deviceModel.VendorID, deviceModel.ProductID)),
      model(std::move(deviceModel)) {
    if (!model.ReportDescriptor.empty())
        parsed = hidparse::ParseReportDescriptor(model.ReportDescriptor.data(),
                                                 model.ReportDescriptor.size());
    if (parsed) {
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(parsed, &caps);
        inputLength = caps.InputReportByteLength;
        outputLength = caps.OutputReportByteLength;
        featureLength = caps.FeatureReportByteLength;
    }
    std::map<DWORD, RegistryProperty> table;
    if (model.DefaultProperties)
        table = DefaultRegistryProperties(model, id);
    for (const auto& [code, value] : model.Properties)
        table[code] = value;
    for (DWORD code : model.OmittedProperties)
        table.erase(code);
    properties = FixedProperties(std::move(table));
    features = model.FeatureReports;
}

SimDevice::~SimDevice() {
    for (auto& channel : channels)
        if (channel->busFd >= 0)
            ::close(channel->busFd);
    if (parsed)
        hidparse::FreePreparsedData(parsed);
}

bool SimDevice::HasReport(HIDP_REPORT_TYPE type, UCHAR reportId) const {
    if (!parsed)
        return false;
    HIDP_CAPS caps{};
    hidparse::HidP_GetCaps(parsed, &caps);
    const USHORT length = hidparse::ReportByteLength(caps, type);
    if (length == 0)
        return false;
    std::vector<char> scratch(length);
    return hidparse::HidP_InitializeReportForID(type, reportId, parsed, scratch.data(), length) ==
           HIDP_STATUS_SUCCESS;
}

void SimDevice::SendToReaders(const std::vector<BYTE>& frame, bool countsAsReport) {
    for (auto& channel : channels) {
        if (!channel->readable || channel->busFd < 0)
            continue;
        // A handle whose socket is full loses the report, as hidraw drops
        // reports when its queue is full.
        const ssize_t sent =
            ::send(channel->busFd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0 && countsAsReport) {
            ++channel->queued;
            channel->Recount();
        }
    }
}

void SimDevice::WakeReaders() {
    SendToReaders({kFrameWake}, false);
}

void SimDevice::RecordOutput(const std::vector<BYTE>& report) {
    outputs.push_back(report);
    outputArrived.notify_all();
}

void SimDevice::TakeWrittenReports(const Channel& channel) {
    std::vector<BYTE> buffer(kMaxReportBytes + 1);
    for (;;) {
        const ssize_t n =
            ::recv(channel.busFd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n <= 0)
            return;
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
        RecordOutput(std::vector<BYTE>(buffer.begin(), buffer.begin() + length));
    }
}

WideString SimDevicePath(SimDeviceId id, USHORT vendorId, USHORT productId) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "\\\\?\\hid#vid_%04x&pid_%04x#ksim&0&%08x#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  vendorId, productId, static_cast<unsigned>(id));
    return WideString(text, text + std::char_traits<char>::length(text));
}

bool ParseSimDevicePath(const WideString& path, SimDeviceId& id) {
    static constexpr char16_t kPrefix[] = u"\\\\?\\hid#";
    static constexpr char16_t kMarker[] = u"#ksim&0&";
    auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; };
    WideString folded(path);
    std::transform(folded.begin(), folded.end(), folded.begin(), lower);
    if (folded.rfind(kPrefix, 0) != 0)
        return false;
    const auto marker = folded.find(kMarker);
    if (marker == WideString::npos)
        return false;
    const auto digits = marker + std::char_traits<char16_t>::length(kMarker);
    if (digits + 8 > folded.size())
        return false;
    SimDeviceId value = 0;
    for (std::size_t i = digits; i < digits + 8; ++i) {
        const WCHAR c = folded[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            return false;
        value = (value << 4) | digit;
    }
    id = value;
    return true;
}

} // namespace detail

struct SimBus::State {
    struct Timer {
        Clock::time_point due;
        std::uint64_t order;
        std::shared_ptr<SimDevice> device;
        std::vector<BYTE> report;
    };
    struct Written {
        std::shared_ptr<SimDevice> device;
        std::vector<BYTE> report;
    };

    mutable std::mutex lock;
    std::map<SimDeviceId, std::shared_ptr<SimDevice>> devices; // every device of this bus
    std::vector<SimDeviceId> plugged;                          // in plugging order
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

    std::shared_ptr<SimDevice> Find(SimDeviceId id) const {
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
            const SimDevice& device = *entry.second;
            std::lock_guard guard(device.lock);
            return !device.plugged && device.openFiles == 0;
        });
    }

    void Run();
    void Respond(const std::shared_ptr<SimDevice>& device, std::vector<BYTE> report);
    int NextTimeoutMs();
    void FireDueTimers();
    static void CloseChannel(SimDevice& device, const std::shared_ptr<Channel>& channel);
};

namespace {

bool Inject(SimDevice& device, std::vector<BYTE> report) {
    std::lock_guard guard(device.lock);
    if (!device.plugged || device.inputLength == 0)
        return false;
    // The driver hands out whole reports of the caps length.
    report.resize(device.inputLength, 0);
    device.lastInput[report[0]] = report;
    std::vector<BYTE> frame;
    frame.reserve(report.size() + 1);
    frame.push_back(detail::kFrameReport);
    frame.insert(frame.end(), report.begin(), report.end());
    device.SendToReaders(frame, true);
    return true;
}

} // namespace

void SimBus::State::Respond(const std::shared_ptr<SimDevice>& device, std::vector<BYTE> report) {
    {
        std::lock_guard guard(device->lock);
        if (!device->plugged)
            return;
    }
    if (!device->model.OnOutputReport)
        return;
    for (auto& response : device->model.OnOutputReport(report)) {
        if (response.Delay.count() <= 0) {
            Inject(*device, std::move(response.Report));
            continue;
        }
        std::lock_guard guard(lock);
        timers.push_back(
            Timer{Clock::now() + response.Delay, timerOrder++, device, std::move(response.Report)});
    }
}

int SimBus::State::NextTimeoutMs() {
    std::lock_guard guard(lock);
    if (timers.empty())
        return -1;
    auto first = std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    const auto left = first->due - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so the timer is due when poll() returns.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void SimBus::State::FireDueTimers() {
    std::vector<Timer> due;
    {
        std::lock_guard guard(lock);
        const auto now = Clock::now();
        auto split = std::stable_partition(timers.begin(), timers.end(),
                                           [&](const Timer& t) { return t.due > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(timers.end()));
        timers.erase(split, timers.end());
    }
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    for (auto& t : due)
        Inject(*t.device, std::move(t.report));
}

void SimBus::State::CloseChannel(SimDevice& device, const std::shared_ptr<Channel>& channel) {
    std::lock_guard take(device.takeLock);
    std::lock_guard guard(device.lock);
    if (channel->busFd >= 0)
        ::close(channel->busFd);
    channel->busFd = -1;
    std::erase(device.channels, channel);
}

void SimBus::State::Run() {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::shared_ptr<SimDevice>, std::shared_ptr<Channel>>> owners;
    std::vector<BYTE> buffer(kMaxReportBytes + 1);
    for (;;) {
        std::vector<std::shared_ptr<SimDevice>> snapshot;
        std::deque<Written> outputs;
        {
            std::lock_guard guard(lock);
            if (stopping)
                return;
            for (const auto& entry : devices)
                snapshot.push_back(entry.second);
            outputs.swap(written);
        }
        for (auto& w : outputs)
            Respond(w.device, std::move(w.report));

        fds.assign(1, pollfd{wakeFd, POLLIN, 0});
        owners.clear();
        for (const auto& device : snapshot) {
            std::lock_guard guard(device->lock);
            for (const auto& channel : device->channels)
                if (channel->busFd >= 0) {
                    fds.push_back(pollfd{channel->busFd, POLLIN, 0});
                    owners.emplace_back(device, channel);
                }
        }
        const int polled = ::poll(fds.data(), fds.size(), NextTimeoutMs());
        if (polled < 0 && errno != EINTR)
            return;
        if (polled > 0 && fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
        }
        for (std::size_t k = 1; polled > 0 && k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            auto& [device, channel] = owners[k - 1];
            if (fds[k].revents & POLLIN) {
                std::vector<BYTE> report;
                ssize_t n;
                {
                    // Taken and recorded in one step, as Unplug takes what is
                    // left: the order stays as written.
                    std::lock_guard take(device->takeLock);
                    n = ::recv(fds[k].fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
                    if (n > 0) {
                        const auto length =
                            std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
                        report.assign(buffer.begin(), buffer.begin() + length);
                        std::lock_guard guard(device->lock);
                        device->RecordOutput(report);
                    }
                }
                if (n > 0) {
                    Respond(device, std::move(report));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
            }
            // The handle was closed, or its device pulled out.
            CloseChannel(*device, channel);
        }
        FireDueTimers();
    }
}

namespace {

class SimSource final : public DeviceSource {
public:
    explicit SimSource(std::shared_ptr<SimBus::State> state) : FState(std::move(state)) {}

    std::vector<DeviceInterface> PresentInterfaces() override {
        std::lock_guard guard(FState->lock);
        std::vector<DeviceInterface> result;
        for (SimDeviceId id : FState->plugged) {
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
    static bool IsPlugged(const SimDevice& device) {
        std::lock_guard guard(device.lock);
        return device.plugged;
    }

    std::shared_ptr<SimBus::State> FState;
};

} // namespace

namespace detail {

void DeliverOutputReport(const std::shared_ptr<SimBus::State>& bus,
                         const std::shared_ptr<SimDevice>& dev, std::vector<BYTE> report) {
    {
        std::lock_guard guard(dev->lock);
        if (!dev->plugged)
            return;
        dev->RecordOutput(report);
    }
    {
        std::lock_guard guard(bus->lock);
        if (bus->stopping)
            return;
        bus->written.push_back(SimBus::State::Written{dev, std::move(report)});
    }
    bus->Wake();
}

void WakeService(const std::shared_ptr<SimBus::State>& bus) {
    bus->Wake();
}

} // namespace detail

SimBus::SimBus() : FState(std::make_shared<State>()) {
    FSource = std::make_shared<SimSource>(FState);
    FBackend = std::make_shared<SimBackend>(FState);
    FState->service = std::thread([state = FState.get()] { state->Run(); });
}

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
    const SimDeviceId id = gNextInstance.fetch_add(1);
    auto device = std::make_shared<SimDevice>(id, std::move(model));
    {
        std::lock_guard guard(FState->lock);
        FState->ForgetReleasedDevices();
        FState->devices.emplace(id, std::move(device));
        FState->plugged.push_back(id);
    }
    BroadcastDeviceChange();
    return id;
}

bool SimBus::Unplug(SimDeviceId id) {
    std::shared_ptr<SimDevice> device;
    {
        std::lock_guard guard(FState->lock);
        auto it = std::find(FState->plugged.begin(), FState->plugged.end(), id);
        if (it == FState->plugged.end())
            return false;
        FState->plugged.erase(it);
        device = FState->devices.at(id);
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
    return device && Inject(*device, std::move(report));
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
    if (err)
        device->WakeReaders();
    return true;
}

bool SimBus::RefuseReadStarts(SimDeviceId id, DWORD error, std::size_t count) {
    auto device = FState->Find(id);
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
    return FState->devices.size();
}

std::shared_ptr<DeviceSource> SimBus::Source() const {
    return FSource;
}

std::shared_ptr<DeviceFileBackend> SimBus::Backend() const {
    return FBackend;
}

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
