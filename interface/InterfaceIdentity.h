// The 256-channel interface's identity and the rule that picks one among
// several: the one place the window, the qualification, the command line and
// the device properties learn what "the interface" is. No Qt, no device
// access: the callers read the IDs and the product string themselves.
#pragma once

#include "platform/win32types.h"

#include <cstddef>
#include <optional>

inline constexpr USHORT kInterfaceVendorId = 0x1234;
inline constexpr USHORT kInterfaceProductId = 0x0001;
// Found in the product string once its letters A to Z are lowered.
inline constexpr WCHAR kInterfaceWord[] = {'q', 'u', 'i', 'v', 'a', 'n', 'e', 0};

// The interface's vendor and product IDs, whatever the product string says.
constexpr bool HasInterfaceIds(USHORT vendorId, USHORT productId) {
    return vendorId == kInterfaceVendorId && productId == kInterfaceProductId;
}

// The interface: its IDs, and a product string that contains "quivane" once
// its letters A to Z are lowered (no other character is changed, so a
// look-alike letter never passes for one of the word's).
inline bool HasInterfaceWord(const WideString& product) {
    WideString lowered = product;
    for (WCHAR& c : lowered)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<WCHAR>(c - u'A' + u'a');
    return lowered.find(kInterfaceWord) != WideString::npos;
}

inline bool IsInterfaceIdentity(USHORT vendorId, USHORT productId, const WideString& product) {
    return HasInterfaceIds(vendorId, productId) && HasInterfaceWord(product);
}

// Which interface is meant when several are present: the last recognised one
// in the controller's list order, that is the one found most recently. The
// main window's enumeration takes each recognised device in turn and so ends
// holding that one; the command line's "interface" names the same device, so
// that what a script drives is what the window would show. Devices with the
// IDs alone are never picked here (the window's arrival fallback is its own).
// isInterface(i) tells whether entry i of count is a recognised interface.
template <typename IsInterfaceAt>
std::optional<std::size_t> SelectInterface(std::size_t count, IsInterfaceAt isInterface) {
    for (std::size_t i = count; i-- > 0;)
        if (isInterface(i))
            return i;
    return std::nullopt;
}
