#include "platform/linux/hotplug.h"

#include "platform/messages.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cstring>

namespace kplat::hidraw {

namespace {

// Events handled per wake-up, so a burst never holds the user-interface
// thread for long; the notifier fires again for the rest.
constexpr int kEventsPerWake = 64;

bool IsAction(const char* action, const char* name) {
    return action && std::strcmp(action, name) == 0;
}

} // namespace

// The notifier lives on the user-interface thread as a child of the
// application, so it also goes away with an application that ends first.
struct HotplugMonitor::Watcher {
    QPointer<QSocketNotifier> notifier;
    ~Watcher() { delete notifier.data(); }
};

HotplugMonitor::HotplugMonitor(std::shared_ptr<const UdevApi> api,
                               std::shared_ptr<UdevDeviceSource> source,
                               std::shared_ptr<ScanRequests> requests)
    : FApi(std::move(api)), FSource(std::move(source)), FRequests(std::move(requests)),
      FWatcher(std::make_unique<Watcher>()) {}

HotplugMonitor::~HotplugMonitor() {
    FWatcher.reset(); // no wake-up may reach a monitor being closed
    if (FMonitor)
        FApi->udev_monitor_unref(FMonitor);
    if (FUdev)
        FApi->udev_unref(FUdev);
}

std::unique_ptr<HotplugMonitor> HotplugMonitor::Start(std::shared_ptr<const UdevApi> api,
                                                      std::shared_ptr<UdevDeviceSource> source,
                                                      std::shared_ptr<ScanRequests> requests) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!api || !source || !requests || !app || !IsUiThread())
        return nullptr;
    std::unique_ptr<HotplugMonitor> monitor(
        new HotplugMonitor(std::move(api), std::move(source), std::move(requests)));
    if (!monitor->Open())
        return nullptr;
    const int fd = monitor->FApi->udev_monitor_get_fd(monitor->FMonitor);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    HotplugMonitor* self = monitor.get();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [self] { self->Drain(); });
    monitor->FWatcher->notifier = notifier;
    return monitor;
}

bool HotplugMonitor::Open() {
    FUdev = FApi->udev_new();
    if (!FUdev)
        return false;
    // "udev" events come after udev has made the node and set its
    // permissions, so a rescan can open what it finds.
    FMonitor = FApi->udev_monitor_new_from_netlink(FUdev, "udev");
    return FMonitor &&
           FApi->udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "hidraw", nullptr) >=
               0 &&
           FApi->udev_monitor_enable_receiving(FMonitor) >= 0 &&
           FApi->udev_monitor_get_fd(FMonitor) >= 0;
}

void HotplugMonitor::Drain() {
    for (int i = 0; i < kEventsPerWake; ++i) {
        udev_device* device = FApi->udev_monitor_receive_device(FMonitor);
        if (!device)
            return;
        UdevDeviceRef ref(*FApi, device);
        const char* action = FApi->udev_device_get_action(device);
        const char* syspath = FApi->udev_device_get_syspath(device);
        const char* devnode = FApi->udev_device_get_devnode(device);
        KPLAT_TRACE("udev", "event %s \"%s\" (%s)", action ? action : "(none)",
                    devnode ? devnode : "", syspath ? syspath : "");
        const bool removed = IsAction(action, "remove");
        const bool added = IsAction(action, "add");
        if (syspath) {
            if (removed)
                FSource->Forget(syspath);
            else if (added)
                FSource->Added(syspath);
        }
        if (removed || added)
            FRequests->HotplugEvent(devnode ? devnode : "");
    }
}

} // namespace kplat::hidraw
