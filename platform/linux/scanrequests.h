// The scans that the Linux services start by themselves, each by
// broadcasting a device change as the system does:
// - the hot-plug events of a burst make one scan: after an event the
//   broadcast waits kBurstQuiet for more, never longer than kBurstMax after
//   the burst's first event;
// - a node that could not be opened or identified is tried again by later
//   scans, kRetries times over about 16 s, the pause doubling from
//   kFirstRetry up to kLongestRetry (its own event may come before the node
//   answers, and some devices take seconds to start); a node that still
//   failed when its retries ran out stays missed, and Recheck tries every
//   missed node again at once;
// - a node that keeps failing as an unplugged one does while no remove event
//   came (a crashed device, a late event) is taken out of the device source
//   at once, and the scan that follows runs the usual unplug events.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kplat::hidraw {

class UdevDeviceSource;
struct HidrawNode;

class ScanRequests {
public:
    static constexpr std::chrono::milliseconds kBurstQuiet{20};
    static constexpr std::chrono::milliseconds kBurstMax{50};
    static constexpr int kRetries = 8;
    static constexpr std::chrono::milliseconds kFirstRetry{125}; // doubled each time
    static constexpr std::chrono::milliseconds kLongestRetry{4000};

    explicit ScanRequests(std::shared_ptr<UdevDeviceSource> source);
    // Stop must have run on the user-interface thread before the last
    // reference goes (which may be on another thread).
    ~ScanRequests();
    ScanRequests(const ScanRequests&) = delete;
    ScanRequests& operator=(const ScanRequests&) = delete;

    // On the user-interface thread, once its QCoreApplication exists; false
    // without one: hot-plug events are then broadcast at once and nothing is
    // retried.
    bool Start();
    // On the user-interface thread: no scan is started by a timer any more.
    void Stop();

    // On the user-interface thread: the hot-plug monitor saw devnode added
    // or removed. The node's retries start afresh.
    void HotplugEvent(const std::string& devnode);

    // Any thread: what opening and identifying a node gave.
    void IdentificationFailed(const std::string& devnode);
    void Identified(const std::string& devnode);
    // Any thread: the node fails as an unplugged one does.
    void NodeGone(const HidrawNode& node);

    // On the user-interface thread: tries every missed node again at once
    // with answers (which opens and identifies a node as a scan does, and so
    // reports back here), and broadcasts a device change when one answers.
    void Recheck(const std::function<bool(const std::string& devnode)>& answers);

private:
    struct Timers;
    void ArmBurst();
    void ArmRetry();
    void RetryNow();
    static std::chrono::milliseconds RetryPause(int retriesUsed);

    const std::shared_ptr<UdevDeviceSource> FSource;
    std::mutex FLock;
    std::unique_ptr<Timers> FTimers;         // used on the user-interface thread only
    std::map<std::string, int> FRetriesUsed; // by devnode
    std::set<std::string> FFailed;           // failed since the last retry
    std::set<std::string> FMissed;           // last identification failed
};

} // namespace kplat::hidraw
