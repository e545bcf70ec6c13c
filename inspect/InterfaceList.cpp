/*
 * Lists the HID device interfaces present through the device-setup API. For each one it reads the
 * path, the device instance and, when the hardware IDs carry them, the vendor and product IDs.
 * PresentInterfaces walks the interface set and hands each member to ReadInterface. ReadInterface
 * sizes and fetches the interface detail, then reads the hardware ID list through HardwareIds and
 * parses it with IdsFromHardwareIds. An interface whose detail cannot be read is skipped; one
 * without IDs is kept with hasIds false.
 */
#include "inspect/InterfaceList.h"

#include "platform/services/hidservices.h"
#include "platform/setupapitypes.h"
#include "platform/win32api.h"

#include <algorithm>
#include <cstddef>

namespace kinspect {

namespace {

// Enough for the hardware IDs of any HID collection.
constexpr DWORD kPropertyBytes = 4096;

std::vector<WideString> HardwareIds(HDEVINFO set, SP_DEVINFO_DATA& devData) {
    // The call is given kPropertyBytes, but the buffer has two more zero units. The list therefore
    // stays terminated even when the property fills all the bytes allowed, and the scan below
    // always stops.
    std::vector<WCHAR> buffer(kPropertyBytes / sizeof(WCHAR) + 2, 0);
    DWORD type = 0;
    DWORD required = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &devData, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<PBYTE>(buffer.data()), kPropertyBytes,
                                           &required))
        return {};
    std::vector<WideString> ids;
    auto at = buffer.begin();
    // Splits the zero-separated list: each ID ends at a zero, and an empty entry ends the list. A
    // failed read gives no IDs at all.
    while (at != buffer.end() && *at != 0) {
        const auto end = std::find(at, buffer.end(), WCHAR{0});
        ids.emplace_back(at, end);
        at = end == buffer.end() ? end : end + 1;
    }
    return ids;
}

bool HexDigits(const WideString& text, std::size_t at, USHORT& value) {
    // Reads exactly four hex digits in either case, for example "12aB" as 0x12AB. It never reads
    // past the end. value may already be overwritten when a later digit fails.
    if (at + 4 > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const WCHAR c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        value = static_cast<USHORT>(value * 16 + digit);
    }
    return true;
}

WideString Wide(const char* text) {
    // Widens unit by unit, so it is only meant for plain ASCII text.
    return WideString(text, text + std::char_traits<char>::length(text));
}

bool ReadInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData, PresentInterface& out) {
    SP_DEVINFO_DATA devData{};
    devData.cbSize = sizeof devData;
    DWORD required = 0;
    // This first call, with no buffer, only learns the size. It must fail with
    // ERROR_INSUFFICIENT_BUFFER; anything else means the interface cannot be read.
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, &devData);
    if (required == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    constexpr DWORD kFixedPart = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // The DWORD buffer keeps the structure aligned and at least its fixed size. cbSize must be
    // that fixed size, not the buffer's length.
    const std::size_t bytes = std::max<std::size_t>(required, kFixedPart);
    std::vector<DWORD> buffer((bytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = kFixedPart;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, &devData))
        return false;
    constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // The path can run to the end of the reported size, so the zero search stays within it even if
    // no terminator is there.
    const std::size_t pathUnits =
        required > kPathOffset ? (required - kPathOffset) / sizeof(WCHAR) : 0;
    const WCHAR* path = detail->DevicePath;
    out.path.assign(path, std::find(path, path + pathUnits, WCHAR{0}));
    out.deviceId = devData.DevInst;
    out.hasIds = IdsFromHardwareIds(HardwareIds(set, devData), out.vendorId, out.productId);
    return true;
}

} // namespace

std::vector<PresentInterface> PresentInterfaces(const GUID& hidGuid) {
    std::vector<PresentInterface> found;
    // The function is bound at run time; a null pointer means the services are missing.
    if (SetupDiGetClassDevsW == nullptr)
        return found;
    GUID guid = hidGuid;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    // Enumeration stops at the first index the call rejects, which normally means there are no
    // more interfaces.
    for (DWORD member = 0;; ++member) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, member, &interfaceData))
            break;
        PresentInterface present;
        if (ReadInterface(set, interfaceData, present))
            found.push_back(std::move(present));
    }
    // The set is freed on every path after it was created.
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

bool IdsFromHardwareIds(const std::vector<WideString>& hardwareIds, USHORT& vendorId,
                        USHORT& productId) {
    const WideString vidMark = Wide("VID_");
    const WideString pidMark = Wide("&PID_");
    for (const WideString& id : hardwareIds) {
        WideString upper = id;
        // Only ASCII letters are upper-cased, so "vid_" and "VID_" match alike.
        for (WCHAR& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<WCHAR>(c - 'a' + 'A');
        const std::size_t vid = upper.find(vidMark);
        if (vid == WideString::npos)
            continue;
        // The PID mark must follow right after the four VID digits: in "VID_1234&PID_0001" it
        // starts 8 units after "VID_". The size check keeps both the compare and the digit reads
        // inside the string.
        const std::size_t pid = vid + vidMark.size() + 4;
        if (pid + pidMark.size() + 4 > upper.size() ||
            upper.compare(pid, pidMark.size(), pidMark) != 0)
            continue;
        // An ID whose digits are not hex is skipped and the next one tried; the first valid one
        // wins. After a failure vendorId may still have been overwritten.
        if (HexDigits(upper, vid + vidMark.size(), vendorId) &&
            HexDigits(upper, pid + pidMark.size(), productId))
            return true;
    }
    return false;
}

} // namespace kinspect
