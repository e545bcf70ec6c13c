#include "platform/linux/nodefacts.h"

#include "platform/linux/sysfs.h"

namespace kplat::hidraw {

// The kept value in slot, else read() outside the lock, kept when it gives
// one. Two threads may both read; the first to finish is kept.
template <class T, class Read> T NodeFacts::Kept(std::optional<T>& slot, Read&& read) const {
    {
        std::lock_guard guard(FLock);
        if (slot)
            return *slot;
    }
    std::optional<T> value = read();
    if (!value)
        return T{};
    std::lock_guard guard(FLock);
    if (!slot)
        slot = std::move(value);
    return *slot;
}

DWORD NodeFacts::Confirmed() const {
    return SysfsDirectoryExists(FNode.syspath) ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD NodeFacts::HidUevent(std::string& out) const {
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
    return HidIdentityFrom(uevent, out);
}

USHORT NodeFacts::Version() const {
    if (!FNode.IsUsb())
        return 0;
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
    out = Kept(FStrings[static_cast<int>(which)], [&]() -> std::optional<WideString> {
        WideString text;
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

} // namespace kplat::hidraw
