// The present hidraw nodes as the device-setup substitute's device source.
//
// Instance numbers (DevInst) are handed out per device, keyed by the node's
// sysfs path together with udev's initialisation time (USEC_INITIALIZED):
// the same while the device stays plugged in, new when it is plugged in
// again, even if it gets the same hidrawN (minors are reused). A node that
// udev has not finished yet has no initialisation time; when it gets one it
// stays the same device, so a scan that raced udev never renumbers it. A
// device that the hot-plug monitor saw removed, or that an enumeration no
// longer finds, is forgotten, so it also gets a new number where udev keeps
// no initialisation time.
//
// A node that fails as an unplugged one does before its remove event came
// can be hidden: the source stops listing that device (its instance number)
// until the node goes or comes back as a new device.
//
// The source keeps the facts of every node it listed (NodeFacts: udev's
// description and the sysfs values read so far), for the handles opened on
// the node and for the next listing, which describes again only what is new:
// a node it finds under the same syspath, device node and non-empty
// initialisation time is the same device. Its hot-plug events drop the
// facts of the nodes they name.
#pragma once

#include "platform/linux/hidrawnode.h"
#include "platform/linux/nodefacts.h"
#include "platform/substitute/devicesource.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kplat::hidraw {

// The registry properties of a node, each worked out at its first request
// (the table is in udevproperties.cpp).
std::shared_ptr<const RegistryProperties>
RegistryPropertiesOf(std::shared_ptr<const NodeFacts> facts);

class UdevDeviceSource final : public DeviceSource {
public:
    explicit UdevDeviceSource(std::shared_ptr<const UdevApi> api) : FApi(std::move(api)) {}

    // Ordered by instance number, so devices keep their places and new ones
    // come last.
    std::vector<DeviceInterface> PresentInterfaces() override;

    // The node at syspath was removed: its next appearance is a new device.
    void Forget(const std::string& syspath);
    // A node was added at syspath: whatever was known of a node there before
    // is out of date (its instance number stays: udev may have finished a
    // node that a listing found before it).
    void Added(const std::string& syspath);

    // The facts of the node at devnode as the last listing found it (or an
    // open since), if that node is still there; else null.
    std::shared_ptr<NodeFacts> FactsOf(const std::string& devnode);
    // Keeps the facts of a node that an open had to look up itself.
    void Remember(const std::shared_ptr<NodeFacts>& facts);

    // Stops listing the device that node stands for; true when it was listed
    // and is hidden now (false when it was hidden already or is unknown).
    bool Hide(const HidrawNode& node);

private:
    struct Known {
        std::string initialized; // USEC_INITIALIZED when last seen, may be empty
        DWORD instance;
    };
    DWORD InstanceOf(const HidrawNode& node);
    void ForgetHiddenOfUnknown();
    const HidrawNode* Described(const HidrawNode& listed) const;
    void DropFacts(const std::string& syspath);

    std::shared_ptr<const UdevApi> FApi;
    std::mutex FLock;
    std::map<std::string, Known> FKnown; // by the node's sysfs path
    std::set<DWORD> FHidden;             // instance numbers of hidden devices
    DWORD FNextInstance = 1;
    // By device node: the facts of the nodes last listed or opened.
    std::map<std::string, std::shared_ptr<NodeFacts>> FFacts;
};

} // namespace kplat::hidraw
