// The Linux system services: libudev at run time, the hidraw device files,
// the substitute services over the udev device source, the hot-plug monitor.
#include "platform/systemservices.h"

#include "platform/devicefile.h"
#include "platform/linux/hidrawfile.h"
#include "platform/linux/hotplug.h"
#include "platform/linux/linuxservices.h"
#include "platform/linux/scanrequests.h"
#include "platform/linux/udevapi.h"
#include "platform/linux/udevsource.h"
#include "platform/recheck.h"
#include "platform/substitute/devicesource.h"
#include "platform/trace.h"

#include <memory>

namespace kplat {

namespace {

struct Installed {
    std::shared_ptr<const hidraw::UdevApi> api;
    std::shared_ptr<hidraw::HidrawBackend> backend;
    std::shared_ptr<hidraw::UdevDeviceSource> source;
    std::shared_ptr<hidraw::ScanRequests> requests;
    std::unique_ptr<hidraw::HotplugMonitor> monitor;
};

// Touched on the user-interface thread only. Kept past the end of main: the
// process may still open handles while it exits.
std::unique_ptr<Installed>& Current() {
    static auto* installed = new std::unique_ptr<Installed>;
    return *installed;
}

} // namespace

namespace hidraw {

bool InstallSystemServicesFrom(const char* udevLibrary) {
    if (Current())
        return true;
    auto api = LoadUdevApi(udevLibrary);
    if (!api)
        return false;
    auto installed = std::make_unique<Installed>();
    installed->api = api;
    installed->source = std::make_shared<UdevDeviceSource>(api);
    installed->requests = std::make_shared<ScanRequests>(installed->source);
    installed->backend =
        std::make_shared<HidrawBackend>(api, installed->requests, installed->source);
    RegisterDeviceFileBackend(installed->backend);
    RegisterSubstituteServices(installed->source);
    // Without a monitor the devices are still listed, only not followed live.
    installed->monitor = HotplugMonitor::Start(api, installed->source, installed->requests);
    if (installed->monitor)
        installed->requests->Start();
    else
        KPLAT_TRACE("udev", "no hot-plug monitor: devices are listed at each scan, not followed");
    SetMissedDevicesCheck([requests = installed->requests, backend = installed->backend] {
        requests->Recheck([&](const std::string& devnode) { return backend->Answers(devnode); });
    });
    Current() = std::move(installed);
    return true;
}

} // namespace hidraw

bool InstallSystemServices() {
    return hidraw::InstallSystemServicesFrom("libudev.so.1");
}

void UninstallSystemServices() {
    std::unique_ptr<Installed> installed = std::move(Current());
    if (!installed)
        return;
    SetMissedDevicesCheck({});
    installed->monitor.reset();
    // Files still open keep the requests; no timer of them may outlive this.
    installed->requests->Stop();
    UnregisterSubstituteServices();
    UnregisterDeviceFileBackend(installed->backend);
}

} // namespace kplat
