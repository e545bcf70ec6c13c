#include "platform/linux/udevsource.h"

#include <algorithm>
#include <set>

namespace kplat::hidraw {

namespace {

WideString Widen(const std::string& ascii) {
    return WideString(ascii.begin(), ascii.end());
}

} // namespace

std::vector<DeviceInterface> UdevDeviceSource::PresentInterfaces() {
    std::vector<DeviceInterface> interfaces;
    // One lock over the listing and the numbering, so an older listing never
    // forgets a device that a newer one has just numbered.
    std::lock_guard guard(FLock);
    std::set<std::string> present;
    for (const HidrawNode& node : ListNodes(*FApi)) {
        present.insert(node.syspath);
        DeviceInterface iface;
        iface.InstanceNumber = InstanceOf(node);
        iface.Path = Widen(node.devnode);
        iface.Properties = RegistryPropertiesOf(node);
        interfaces.push_back(std::move(iface));
    }
    std::erase_if(FKnown, [&](const auto& entry) { return !present.count(entry.first); });
    std::sort(interfaces.begin(), interfaces.end(),
              [](const auto& a, const auto& b) { return a.InstanceNumber < b.InstanceNumber; });
    return interfaces;
}

// Under FLock.
DWORD UdevDeviceSource::InstanceOf(const HidrawNode& node) {
    auto it = FKnown.find(node.syspath);
    if (it != FKnown.end()) {
        Known& known = it->second;
        // Another initialisation time on the same path: plugged in again.
        const bool replugged = !known.initialized.empty() && !node.initialized.empty() &&
                               known.initialized != node.initialized;
        if (!replugged) {
            if (!node.initialized.empty())
                known.initialized = node.initialized;
            return known.instance;
        }
    }
    const DWORD instance = FNextInstance++;
    FKnown[node.syspath] = Known{node.initialized, instance};
    return instance;
}

void UdevDeviceSource::Forget(const std::string& syspath) {
    std::lock_guard guard(FLock);
    FKnown.erase(syspath);
}

} // namespace kplat::hidraw
