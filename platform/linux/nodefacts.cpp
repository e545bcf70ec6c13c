/*
 * Keeps what sysfs says about one hidraw node. Each reader passes its sysfs read to Found or Kept,
 * which return the value already kept in the field, or run the read and keep it only when it
 * succeeds. Identity, HidProperty and the non-USB strings all parse the one kept uevent text, so
 * the uevent file is read at most once per success. Grant, Withdraw and Granted track open rights
 * in FGranted under the same lock. Handles store kernel texts with KeepKernelText, and the first
 * text stored wins.
 */
#include "platform/linux/nodefacts.h"

#include "platform/linux/sysfs.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace kplat::hidraw {

namespace {

// Sysfs attributes end with a line break, so "1.4\n" becomes "1.4".
std::string TrimmedText(const std::vector<BYTE>& raw) {
    std::string text(raw.begin(), raw.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Only text that is wholly a number counts: "12" gives 12, while "12x" and "" give none.
std::optional<unsigned long> Decimal(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' ? std::optional(value) : std::nullopt;
}

// A short numeric attribute of dir, decimal or hex.
std::optional<unsigned long> NumberAttribute(const std::string& dir, const char* name, bool hex) {
    std::vector<BYTE> raw;
    // An empty dir, such as the USB paths of a node without a USB parent, gives none without
    // touching sysfs.
    if (dir.empty() || ReadSysfsAttribute(dir, name, raw, 32) != 0)
        return std::nullopt;
    const std::string text = TrimmedText(raw);
    if (!hex)
        return Decimal(text);
    unsigned long value = 0;
    return ParseHexAttribute(text, value) ? std::optional(value) : std::nullopt;
}

} // namespace

// The kept value in slot, else read() outside the lock, kept when it gives
// one. Two threads may both read; the first to finish is kept.
template <class T, class Read>
std::optional<T> NodeFacts::Found(std::optional<T>& slot, Read&& read) const {
    {
        // The first check returns a kept value without reading.
        std::lock_guard guard(FLock);
        if (slot)
            return slot;
    }
    // The read runs outside the lock, so a slow sysfs read blocks no other reader, and a reader
    // may itself call another kept reader without locking FLock twice.
    std::optional<T> value = read();
    // A failed read keeps nothing, so the next request reads again.
    if (!value)
        return std::nullopt;
    std::lock_guard guard(FLock);
    // When another thread kept a value meanwhile, that value stays and this read is dropped.
    if (!slot)
        slot = std::move(value);
    return slot;
}

// Found, or T{} when nothing could be read.
template <class T, class Read> T NodeFacts::Kept(std::optional<T>& slot, Read&& read) const {
    return Found(slot, std::forward<Read>(read)).value_or(T{});
}

DWORD NodeFacts::Confirmed() const {
    return SysfsDirectoryExists(FNode.syspath) ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

namespace {

constexpr DWORD kRights = GENERIC_READ | GENERIC_WRITE;

} // namespace

void NodeFacts::Grant(DWORD access) {
    std::lock_guard guard(FLock);
    // Bits other than GENERIC_READ and GENERIC_WRITE are never stored.
    FGranted |= access & kRights;
}

void NodeFacts::Withdraw(DWORD access) {
    std::lock_guard guard(FLock);
    FGranted &= ~(access & kRights);
}

bool NodeFacts::Granted(DWORD access) const {
    std::lock_guard guard(FLock);
    const DWORD wanted = access & kRights;
    // Asking for READ|WRITE with only READ granted gives false; asking for no right at all also
    // gives false.
    return wanted != 0 && (FGranted & wanted) == wanted;
}

DWORD NodeFacts::HidUevent(std::string& out) const {
    // Stays ERROR_SUCCESS when the text was already kept, because the read is then never run.
    DWORD error = ERROR_SUCCESS;
    out = Kept(FHidUevent, [&]() -> std::optional<std::string> {
        std::string text;
        error = ReadHidUeventText(FNode, text);
        return error == ERROR_SUCCESS ? std::optional(std::move(text)) : std::nullopt;
    });
    return error;
}

DWORD NodeFacts::Identity(HidIdentity& out) const {
    std::string uevent;
    if (DWORD error = HidUevent(uevent))
        return error;
    // The identity is parsed from the kept text at each call, not kept itself.
    return HidIdentityFrom(uevent, out);
}

USHORT NodeFacts::Version() const {
    if (!FNode.IsUsb())
        return 0;
    // An unreadable bcdDevice gives 0 this time and is read again at the next call.
    return Kept(FVersion, [&] { return ReadBcdDevice(FNode); });
}

DWORD NodeFacts::ReportDescriptor(std::vector<BYTE>& out) const {
    DWORD error = ERROR_SUCCESS;
    out = Kept(FDescriptor, [&]() -> std::optional<std::vector<BYTE>> {
        std::vector<BYTE> bytes;
        error = ReadSysfsReportDescriptor(FNode, bytes);
        return error == ERROR_SUCCESS ? std::optional(std::move(bytes)) : std::nullopt;
    });
    return error;
}

DWORD NodeFacts::String(NodeString which, WideString& out) const {
    DWORD error = ERROR_SUCCESS;
    // Each NodeString has its own slot, indexed by the enum's value.
    out = Kept(FStrings[static_cast<int>(which)], [&]() -> std::optional<WideString> {
        WideString text;
        // On other buses, Product is read from HID_NAME and Serial from HID_UNIQ. Manufacturer
        // still goes to ReadNodeString, which has none for these buses.
        if (!FNode.IsUsb() && which != NodeString::Manufacturer) {
            // HID_NAME and HID_UNIQ come from the uevent, kept already.
            std::string uevent;
            error = HidUevent(uevent);
            if (error == ERROR_SUCCESS)
                error = HidStringFrom(uevent,
                                      which == NodeString::Product ? "HID_NAME" : "HID_UNIQ", text);
        } else {
            error = ReadNodeString(FNode, which, text);
        }
        return error == ERROR_SUCCESS ? std::optional(std::move(text)) : std::nullopt;
    });
    return error;
}

std::optional<CollectionUsage> NodeFacts::TopLevelUsage() const {
    // Worked out only from a descriptor that could be read, so a parse that
    // fails is as final as the descriptor.
    return Kept(FUsage, [&]() -> std::optional<std::optional<CollectionUsage>> {
        // The outer optional marks a result as worked out; an inner none is a parse that failed,
        // and it is kept like a success.
        std::vector<BYTE> descriptor;
        if (ReportDescriptor(descriptor) != ERROR_SUCCESS)
            return std::nullopt;
        return std::optional<std::optional<CollectionUsage>>(std::in_place,
                                                             kplat::TopLevelUsage(descriptor));
    });
}

std::string NodeFacts::HidDriver() const {
    return Kept(FHidDriver, [&]() -> std::optional<std::string> {
        std::string driver = ReadDriver(FNode.hidSyspath);
        // An empty driver is not kept, so a driver bound later is still found.
        return driver.empty() ? std::nullopt : std::optional(std::move(driver));
    });
}

std::string NodeFacts::TransportDriver() const {
    return Kept(FTransportDriver, [&]() -> std::optional<std::string> {
        std::string driver = ReadDriver(FNode.transportSyspath);
        return driver.empty() ? std::nullopt : std::optional(std::move(driver));
    });
}

std::string NodeFacts::UsbDevnode() const {
    return Kept(FUsbDevnode, [&]() -> std::optional<std::string> {
        std::string devnode = ReadUsbDevnode(FNode);
        return devnode.empty() ? std::nullopt : std::optional(std::move(devnode));
    });
}

std::optional<std::string> NodeFacts::HidProperty(const char* key) const {
    std::string uevent;
    if (HidUevent(uevent) != ERROR_SUCCESS)
        return std::nullopt;
    // The kept text is parsed again at each call; a key it lacks gives none.
    const std::map<std::string, std::string> values = ParseUevent(uevent);
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
}

std::optional<unsigned long> NodeFacts::UsbPort() const {
    if (!FNode.IsUsb())
        return std::nullopt;
    // Found, not Kept, so an unreadable port gives none rather than 0.
    return Found(FUsbPort, [&]() -> std::optional<unsigned long> {
        std::vector<BYTE> raw;
        if (ReadSysfsAttribute(FNode.usbDeviceSyspath, "devpath", raw, 64) != 0)
            return std::nullopt;
        const std::string devpath = TrimmedText(raw); // "1.4": port 4 of hub 1
        // Without a dot, the whole devpath is the port: "3" gives 3, and "1.4" gives 4.
        const std::size_t dot = devpath.rfind('.');
        return Decimal(devpath.substr(dot == std::string::npos ? 0 : dot + 1));
    });
}

std::optional<unsigned long> NodeFacts::UsbBusNumber() const {
    // For a node without a USB parent the path is empty, so the answer is none.
    return Found(FUsbBusNumber,
                 [&] { return NumberAttribute(FNode.usbDeviceSyspath, "busnum", false); });
}

std::optional<unsigned long> NodeFacts::HubDeviceNumber() const {
    return Found(FHubDeviceNumber,
                 [&] { return NumberAttribute(FNode.usbHubSyspath, "devnum", false); });
}

std::optional<unsigned long> NodeFacts::InterfaceNumber() const {
    return Found(FInterfaceNumber, [&] {
        // bInterfaceNumber is hex in sysfs, so "0a" gives 10.
        return NumberAttribute(FNode.usbInterfaceSyspath, "bInterfaceNumber", true);
    });
}

std::optional<std::string> NodeFacts::KernelTextOf(KernelText which) const {
    std::lock_guard guard(FLock);
    return FKernelTexts[static_cast<int>(which)];
}

void NodeFacts::KeepKernelText(KernelText which, std::string text) const {
    std::lock_guard guard(FLock);
    auto& slot = FKernelTexts[static_cast<int>(which)];
    // The first text kept stays; later texts are dropped.
    if (!slot)
        slot = std::move(text);
}

} // namespace kplat::hidraw
