#include "platform/linux/udevsource.h"

#include "platform/trace.h"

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
    std::map<std::string, std::shared_ptr<NodeFacts>> facts;
    for (HidrawNode& node :
         ListNodes(*FApi, [this](const HidrawNode& listed) { return Described(listed); })) {
        present.insert(node.syspath);
        const DWORD instance = InstanceOf(node);
        auto known = FFacts.find(node.devnode);
        std::shared_ptr<NodeFacts>& kept = facts[node.devnode];
        if (known != FFacts.end() && Described(node) == &known->second->Node())
            kept = known->second;
        else
            kept = std::make_shared<NodeFacts>(std::move(node));
        if (FHidden.count(instance)) {
            KPLAT_TRACE("udev",
                        "scan skips \"%s\" (instance %lu): it failed as an unplugged "
                        "node and stays hidden until it goes",
                        kept->Node().devnode.c_str(), static_cast<unsigned long>(instance));
            continue;
        }
        DeviceInterface iface;
        iface.InstanceNumber = instance;
        iface.Path = Widen(kept->Node().devnode);
        iface.Properties = RegistryPropertiesOf(kept);
        interfaces.push_back(std::move(iface));
    }
    FFacts = std::move(facts);
    std::erase_if(FKnown, [&](const auto& entry) { return !present.count(entry.first); });
    ForgetHiddenOfUnknown();
    std::sort(interfaces.begin(), interfaces.end(),
              [](const auto& a, const auto& b) { return a.InstanceNumber < b.InstanceNumber; });
    return interfaces;
}

// Under FLock: the description kept for the node a listing found, when it
// is the same device (same syspath and device node, and an initialisation
// time that udev had given it then already and still gives).
const HidrawNode* UdevDeviceSource::Described(const HidrawNode& listed) const {
    auto it = FFacts.find(listed.devnode);
    if (it == FFacts.end())
        return nullptr;
    const HidrawNode& kept = it->second->Node();
    if (kept.syspath != listed.syspath || kept.initialized.empty() ||
        kept.initialized != listed.initialized)
        return nullptr;
    return &kept;
}

std::shared_ptr<NodeFacts> UdevDeviceSource::FactsOf(const std::string& devnode) {
    std::shared_ptr<NodeFacts> facts;
    {
        std::lock_guard guard(FLock);
        auto it = FFacts.find(devnode);
        if (it == FFacts.end())
            return nullptr;
        facts = it->second;
    }
    // A node plugged in again has another syspath: the old one is gone.
    return facts->Confirmed() == ERROR_SUCCESS ? facts : nullptr;
}

void UdevDeviceSource::Remember(const std::shared_ptr<NodeFacts>& facts) {
    std::lock_guard guard(FLock);
    FFacts[facts->Node().devnode] = facts;
}

// Under FLock.
void UdevDeviceSource::DropFacts(const std::string& syspath) {
    std::erase_if(FFacts,
                  [&](const auto& entry) { return entry.second->Node().syspath == syspath; });
}

void UdevDeviceSource::Added(const std::string& syspath) {
    std::lock_guard guard(FLock);
    DropFacts(syspath);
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
    KPLAT_TRACE("udev", "\"%s\" (%s) is a new device: instance %lu%s", node.devnode.c_str(),
                node.syspath.c_str(), static_cast<unsigned long>(instance),
                it != FKnown.end() ? ", plugged in again (another USEC_INITIALIZED)" : "");
    FKnown[node.syspath] = Known{node.initialized, instance};
    return instance;
}

void UdevDeviceSource::Forget(const std::string& syspath) {
    std::lock_guard guard(FLock);
    FKnown.erase(syspath);
    DropFacts(syspath);
    ForgetHiddenOfUnknown();
}

bool UdevDeviceSource::Hide(const HidrawNode& node) {
    std::lock_guard guard(FLock);
    auto it = FKnown.find(node.syspath);
    if (it == FKnown.end())
        return false;
    // Another initialisation time: the node is already another device.
    const Known& known = it->second;
    if (!known.initialized.empty() && !node.initialized.empty() &&
        known.initialized != node.initialized)
        return false;
    return FHidden.insert(known.instance).second;
}

// Under FLock: a device that is no longer known is no longer hidden either.
void UdevDeviceSource::ForgetHiddenOfUnknown() {
    std::erase_if(FHidden, [&](DWORD instance) {
        return std::none_of(FKnown.begin(), FKnown.end(),
                            [&](const auto& entry) { return entry.second.instance == instance; });
    });
}

} // namespace kplat::hidraw
