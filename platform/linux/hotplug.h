// Hot-plug: a udev monitor on the "hidraw" subsystem, watched by the
// user-interface thread's event loop. Nodes added or removed are broadcast
// as WM_DEVICECHANGE / DBT_DEVNODES_CHANGED to every notification window, as
// Windows broadcasts a device-node change, one broadcast for a burst of
// events (ScanRequests); the controller then rescans.
#pragma once

#include "platform/linux/scanrequests.h"
#include "platform/linux/udevapi.h"
#include "platform/linux/udevsource.h"

#include <memory>

namespace kplat::hidraw {

class HotplugMonitor {
public:
    // On the user-interface thread, once its QCoreApplication exists. Empty
    // when no monitor can be made (no application object, no netlink socket):
    // devices are then still listed, only not followed live.
    static std::unique_ptr<HotplugMonitor> Start(std::shared_ptr<const UdevApi> api,
                                                 std::shared_ptr<UdevDeviceSource> source,
                                                 std::shared_ptr<ScanRequests> requests);
    // On the user-interface thread.
    ~HotplugMonitor();
    HotplugMonitor(const HotplugMonitor&) = delete;
    HotplugMonitor& operator=(const HotplugMonitor&) = delete;

private:
    HotplugMonitor(std::shared_ptr<const UdevApi> api, std::shared_ptr<UdevDeviceSource> source,
                   std::shared_ptr<ScanRequests> requests);
    bool Open();
    void Drain();

    struct Watcher;
    std::shared_ptr<const UdevApi> FApi;
    std::shared_ptr<UdevDeviceSource> FSource;
    std::shared_ptr<ScanRequests> FRequests;
    udev* FUdev = nullptr;
    udev_monitor* FMonitor = nullptr;
    std::unique_ptr<Watcher> FWatcher;
};

} // namespace kplat::hidraw
