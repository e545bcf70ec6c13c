#include "platform/linux/scanrequests.h"

#include "platform/linux/udevsource.h"
#include "platform/messages.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace kplat::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

int CeilMs(Clock::duration d) {
    return static_cast<int>(
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

} // namespace

// Qt objects of the user-interface thread. Other threads reach it only by
// posting a call to context, under FLock, so it cannot go away meanwhile;
// the calls still waiting when it goes are dropped with it.
struct ScanRequests::Timers {
    QObject context;
    QTimer burst;
    QTimer retry;
    Clock::time_point burstStart;
    bool burstPending = false;
};

ScanRequests::ScanRequests(std::shared_ptr<UdevDeviceSource> source) : FSource(std::move(source)) {}

ScanRequests::~ScanRequests() = default;

bool ScanRequests::Start() {
    if (!QCoreApplication::instance() || !IsUiThread())
        return false;
    auto timers = std::make_unique<Timers>();
    timers->burst.setSingleShot(true);
    timers->retry.setSingleShot(true);
    QObject::connect(&timers->burst, &QTimer::timeout, &timers->context, [this] {
        FTimers->burstPending = false;
        BroadcastDeviceChange();
    });
    QObject::connect(&timers->retry, &QTimer::timeout, &timers->context, [this] { RetryNow(); });
    std::lock_guard guard(FLock);
    FTimers = std::move(timers);
    return true;
}

void ScanRequests::Stop() {
    std::unique_ptr<Timers> timers;
    {
        std::lock_guard guard(FLock);
        timers = std::move(FTimers);
    }
    // Destroyed outside the lock, on this thread: nothing posts to it now.
}

void ScanRequests::HotplugEvent(const std::string& devnode) {
    {
        std::lock_guard guard(FLock);
        FRetriesUsed.erase(devnode);
        FFailed.erase(devnode);
        FMissed.erase(devnode);
    }
    if (FTimers)
        ArmBurst();
    else
        BroadcastDeviceChange();
}

// On the user-interface thread.
void ScanRequests::ArmBurst() {
    Timers& t = *FTimers;
    const auto now = Clock::now();
    if (!t.burstPending) {
        t.burstPending = true;
        t.burstStart = now;
    }
    const auto due = std::min(now + kBurstQuiet, t.burstStart + kBurstMax);
    t.burst.start(CeilMs(due - now));
}

void ScanRequests::IdentificationFailed(const std::string& devnode) {
    std::lock_guard guard(FLock);
    FMissed.insert(devnode);
    const int used = FRetriesUsed[devnode];
    if (used >= kRetries) {
        KPLAT_TRACE("udev",
                    "\"%s\" not opened or identified: no retry left (%d used); "
                    "\"Forcer énumération USB\" tries it again",
                    devnode.c_str(), used);
        return;
    }
    KPLAT_TRACE("udev", "\"%s\" not opened or identified: a later scan retries (%d of %d)",
                devnode.c_str(), used + 1, kRetries);
    FFailed.insert(devnode);
    if (!FTimers)
        return;
    if (IsUiThread())
        ArmRetry();
    else
        QMetaObject::invokeMethod(
            &FTimers->context,
            [this] {
                std::lock_guard later(FLock);
                ArmRetry();
            },
            Qt::QueuedConnection);
}

// The pause before a node's next retry: it doubles with each retry the node
// has had, up to kLongestRetry.
std::chrono::milliseconds ScanRequests::RetryPause(int retriesUsed) {
    std::chrono::milliseconds pause = kFirstRetry;
    for (int i = 0; i < retriesUsed && pause < kLongestRetry; ++i)
        pause *= 2;
    return std::min(pause, kLongestRetry);
}

// On the user-interface thread, under FLock.
void ScanRequests::ArmRetry() {
    if (!FTimers || FTimers->retry.isActive() || FFailed.empty())
        return;
    int fewest = kRetries;
    for (const std::string& devnode : FFailed)
        fewest = std::min(fewest, FRetriesUsed[devnode]);
    FTimers->retry.start(static_cast<int>(RetryPause(fewest).count()));
}

// On the user-interface thread.
void ScanRequests::RetryNow() {
    {
        std::lock_guard guard(FLock);
        if (FFailed.empty())
            return;
        for (const std::string& devnode : FFailed)
            ++FRetriesUsed[devnode];
        FFailed.clear();
    }
    BroadcastDeviceChange();
}

void ScanRequests::Identified(const std::string& devnode) {
    std::lock_guard guard(FLock);
    FRetriesUsed.erase(devnode);
    FFailed.erase(devnode);
    FMissed.erase(devnode);
}

void ScanRequests::Recheck(const std::function<bool(const std::string& devnode)>& answers) {
    std::set<std::string> missed;
    {
        std::lock_guard guard(FLock);
        missed = FMissed;
    }
    // Outside the lock: answers reports back through Identified and
    // IdentificationFailed.
    bool found = false;
    for (const std::string& devnode : missed) {
        std::error_code ec;
        if (!std::filesystem::exists(devnode, ec) && !ec) {
            // Gone while its remove event raced a scan: nothing to find.
            std::lock_guard guard(FLock);
            FMissed.erase(devnode);
            continue;
        }
        const bool answered = answers(devnode);
        KPLAT_TRACE("udev", "missed node \"%s\" checked again: %s", devnode.c_str(),
                    answered ? "it answers now, rescanning" : "still no answer");
        found = found || answered;
    }
    if (found)
        BroadcastDeviceChange();
}

void ScanRequests::NodeGone(const HidrawNode& node) {
    if (FSource && FSource->Hide(node)) {
        KPLAT_TRACE("udev",
                    "\"%s\" fails as an unplugged node with no remove event: hidden, "
                    "rescanning",
                    node.devnode.c_str());
        BroadcastDeviceChange();
    }
}

} // namespace kplat::hidraw
