// The simulated bus's service thread: takes the output reports written
// through the handles, records them, runs each device's responder and sends
// its answers, at once or when their delay is due.
#include "platform/sim/simstate.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace kplat::sim {

using detail::Channel;
using detail::kMaxReportBytes;
using detail::SimDevice;

// Respond checks under the device lock that the device is still plugged, then calls its responder
// without that lock. Answers whose delay is zero or negative go to the device's input at once, in
// the order the responder returns them. Later answers become timers. Nothing is done for an
// unplugged device or one without a responder.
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
            device->InjectInput(std::move(response.Report));
            continue;
        }
        // The bus lock is taken for each delayed answer. timerOrder numbers the timers in the
        // order they are queued, so answers due at the same instant still fire in that order.
        std::lock_guard guard(lock);
        timers.push_back(
            Timer{Clock::now() + response.Delay, timerOrder++, device, std::move(response.Report)});
    }
}

// Returns the poll() timeout for the earliest timer. It is -1 when no timer is queued, so poll
// waits only for a descriptor. It is 0 when a timer is already overdue. Otherwise the time left is
// rounded up to whole milliseconds, so 2.3 ms left gives 3.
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

// Moves every timer that is due out of the queue under the bus lock, then injects their reports
// without it. stable_partition keeps the timers not yet due at the front and leaves the due ones
// in the tail. The sort puts those in due-time order, with ties broken by queue order: two timers
// due together with orders 5 and 7 fire 5 first.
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
        t.device->InjectInput(std::move(t.report));
}

// Takes takeLock, then the device lock, in the same order as Run's receive path. Setting busFd to
// -1 keeps later passes from polling or closing the descriptor again.
void SimBus::State::CloseChannel(SimDevice& device, const std::shared_ptr<Channel>& channel) {
    std::lock_guard take(device.takeLock);
    std::lock_guard guard(device.lock);
    if (channel->busFd >= 0)
        ::close(channel->busFd);
    channel->busFd = -1;
    std::erase(device.channels, channel);
}

// Each pass works in this order. It copies the devices and takes the queued outputs under the bus
// lock, then answers those outputs. It polls the wake descriptor and every open channel, with the
// timeout of the earliest timer. Then it reads the ready channels and fires the due timers. The
// loop returns once stopping is set, or when poll fails for a reason other than EINTR.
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
            // The swap takes every queued output in one step and leaves written empty for
            // DeliverOutputReport.
            outputs.swap(written);
        }
        for (auto& w : outputs)
            Respond(w.device, std::move(w.report));

        // Slot 0 is always the wake descriptor, so owners[k - 1] belongs to fds[k].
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
        // Reading the eventfd resets its counter, so the next poll blocks again until Wake writes
        // to it.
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
                    // MSG_TRUNC can make n larger than the buffer, so the length below is clamped
                    // to the buffer's size.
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
                // EAGAIN or EINTR means nothing was read, so the channel is kept. A zero return,
                // any other error, or revents without POLLIN closes the channel.
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
            }
            // The handle was closed, or its device pulled out.
            CloseChannel(*device, channel);
        }
        // Timers are checked after every pass, including one that ended because poll timed out.
        FireDueTimers();
    }
}

namespace detail {

// Records the report under the device lock, then queues it for the service thread, which runs the
// responder. The report is dropped if the device is unplugged or the bus is stopping. The wake
// makes the service thread's poll return so it sees the new output.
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

} // namespace kplat::sim
