#include "platform/linux/udevsource.h"

#include <algorithm>
#include <set>

namespace kplat::hidraw {

namespace {

// The key ends with a separator that no sysfs path holds, so Forget can
// match a path without matching a longer one.
std::string KeyPrefix(const std::string& syspath) {
    return syspath + '\n';
}

std::string DeviceKey(const HidrawNode& node) {
    return KeyPrefix(node.syspath) + node.initialized;
}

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
        const std::string key = DeviceKey(node);
        auto [it, added] = FInstances.try_emplace(key, FNextInstance);
        if (added)
            ++FNextInstance;
        present.insert(key);
        DeviceInterface iface;
        iface.InstanceNumber = it->second;
        iface.Path = Widen(node.devnode);
        iface.Properties = RegistryPropertiesOf(node);
        interfaces.push_back(std::move(iface));
    }
    std::erase_if(FInstances, [&](const auto& entry) { return !present.count(entry.first); });
    std::sort(interfaces.begin(), interfaces.end(),
              [](const auto& a, const auto& b) { return a.InstanceNumber < b.InstanceNumber; });
    return interfaces;
}

void UdevDeviceSource::Forget(const std::string& syspath) {
    const std::string prefix = KeyPrefix(syspath);
    std::lock_guard guard(FLock);
    std::erase_if(FInstances, [&](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
}

} // namespace kplat::hidraw
