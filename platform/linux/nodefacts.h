// One hidraw node as a listing described it, and what sysfs said about it.
//
// A node's sysfs values never change while it stays the same device: a
// device plugged in again is a new hid device, under a new syspath (its name
// carries a new sequence number) and with a new udev initialisation time.
// So each value is read once, at its first request, and shared by the setup
// walk's registry properties and by every handle opened on the node; the
// device source keeps the facts of a node from one listing to the next while
// it stays the same device, and drops them on its hot-plug events.
//
// Only successful reads are kept: a value that could not be read (the node
// not ready yet, or gone) is read again at the next request. A kept value
// says nothing about whether the node is still there; a handle asks
// Confirmed() first, so that it fails as the device files do once the
// device has gone.
#pragma once

#include "platform/linux/hidrawnode.h"
#include "platform/substitute/devicesource.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kplat::hidraw {

// The texts the kernel gives through an open node (HIDIOCGRAWNAME,
// HIDIOCGRAWUNIQ): the uevent file shows them only up to a line break.
enum class KernelText { Name, Uniq };

class NodeFacts {
public:
    explicit NodeFacts(HidrawNode node) : FNode(std::move(node)) {}
    NodeFacts(const NodeFacts&) = delete;
    NodeFacts& operator=(const NodeFacts&) = delete;

    const HidrawNode& Node() const { return FNode; }

    // ERROR_DEVICE_NOT_CONNECTED once the node's sysfs directory is gone,
    // else ERROR_SUCCESS.
    DWORD Confirmed() const;

    // Which rights (GENERIC_READ, GENERIC_WRITE) opening the node gave: an
    // open that succeeded grants its rights; one refused (EACCES, EPERM), or
    // a node that could not be identified, withdraws them, so the next open
    // asks the node again. Granted holds when every right of access was
    // granted and not withdrawn since.
    void Grant(DWORD access);
    void Withdraw(DWORD access);
    bool Granted(DWORD access) const;

    // As the readers of hidrawnode.h answer, each kept after its first success.
    DWORD Identity(HidIdentity& out) const;
    USHORT Version() const;
    DWORD ReportDescriptor(std::vector<BYTE>& out) const;
    DWORD String(NodeString which, WideString& out) const;
    // The top-level collection's usage page and usage; none when the report
    // descriptor cannot be read or parsed.
    std::optional<CollectionUsage> TopLevelUsage() const;
    std::string HidDriver() const;
    std::string TransportDriver() const;
    std::string UsbDevnode() const;
    // A value of the hid device's uevent (HID_PHYS...).
    std::optional<std::string> HidProperty(const char* key) const;
    // The USB device's port on its hub (the last number of its devpath), bus
    // number, its hub's device number, and the interface's number.
    std::optional<unsigned long> UsbPort() const;
    std::optional<unsigned long> UsbBusNumber() const;
    std::optional<unsigned long> HubDeviceNumber() const;
    std::optional<unsigned long> InterfaceNumber() const;
    // A kernel text an open node gave, kept for the handles that have not
    // opened it; none until one did.
    std::optional<std::string> KernelTextOf(KernelText which) const;
    void KeepKernelText(KernelText which, std::string text) const;

private:
    template <class T, class Read>
    std::optional<T> Found(std::optional<T>& slot, Read&& read) const;
    template <class T, class Read> T Kept(std::optional<T>& slot, Read&& read) const;
    DWORD HidUevent(std::string& out) const;

    const HidrawNode FNode;
    mutable std::mutex FLock; // guards the kept values below
    mutable std::optional<std::string> FHidUevent;
    mutable std::optional<USHORT> FVersion;
    mutable std::optional<std::vector<BYTE>> FDescriptor;
    mutable std::optional<WideString> FStrings[3]; // by NodeString
    mutable std::optional<std::optional<CollectionUsage>> FUsage;
    mutable std::optional<std::string> FHidDriver;
    mutable std::optional<std::string> FTransportDriver;
    mutable std::optional<std::string> FUsbDevnode;
    mutable std::optional<unsigned long> FUsbPort;
    mutable std::optional<unsigned long> FUsbBusNumber;
    mutable std::optional<unsigned long> FHubDeviceNumber;
    mutable std::optional<unsigned long> FInterfaceNumber;
    mutable std::optional<std::string> FKernelTexts[2]; // by KernelText
    DWORD FGranted = 0;                                 // guarded by FLock
};

} // namespace kplat::hidraw
