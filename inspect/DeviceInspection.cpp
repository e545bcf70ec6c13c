/*
 * Inspects one HID device path without taking it from whoever holds it. InspectDevice opens the
 * path query-only, then ReadIdentity, ReadParsed and the report-descriptor read fill one
 * DeviceInspection through that single handle, which HandleCloser closes on every return. Each
 * read goes through a service pointer that may be unbound; an unbound or failing one leaves its
 * fields at their defaults instead of ending the inspection. ProbeAccess runs first, when asked,
 * and uses its own short-lived handles. Utf8, ErrorText and IsDeviceGoneError turn the results
 * into text for display.
 */
#include "inspect/DeviceInspection.h"

#include "platform/reportdescriptor.h"
#include "platform/services/hidservices.h"
#include "platform/win32api.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#ifndef ERROR_INVALID_DATA
// Defined only when the platform headers lack the name, so that ErrorText can still name this
// case.
#define ERROR_INVALID_DATA 13u
#endif

namespace kinspect {

namespace {

// As the device object asks: 254 characters, the longest USB string.
constexpr ULONG kStringUnits = 254;
// A word that still holds this value after the call was not written by the device.
constexpr WCHAR kUnwritten = 0xFFFF;

// Closes the handle when it goes.
class HandleCloser {
public:
    // INVALID_HANDLE_VALUE is accepted and never closed, so any handle can be wrapped. Copying is
    // deleted so that each handle is closed only once.
    explicit HandleCloser(HANDLE handle) : FHandle(handle) {}
    ~HandleCloser() {
        if (FHandle != INVALID_HANDLE_VALUE)
            CloseHandle(FHandle);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    HANDLE FHandle;
};

HANDLE OpenPath(const WideString& path, DWORD access) {
    // Access 0 opens for queries only. Sharing both read and write lets this open coexist with
    // another holder's read-write handle.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The buffer is zero-filled, so a string that fills all 254 units without a terminator still ends
// at the buffer's end. A device that writes "ABC", 0 gives "ABC".
std::optional<WideString> ReadString(HANDLE handle, PFN_HidD_GetString fetch) {
    if (fetch == nullptr)
        return std::nullopt;
    std::vector<WCHAR> buffer(kStringUnits, 0);
    if (!fetch(handle, buffer.data(), kStringUnits * sizeof(WCHAR)))
        return std::nullopt;
    const auto end = std::find(buffer.begin(), buffer.end(), WCHAR{0});
    return WideString(buffer.begin(), end);
}

// String index 0: the language identifiers, in a buffer preset to 0xFFFF so
// that the words the device wrote can be told from the rest.
std::vector<LANGID> ReadLanguageIds(HANDLE handle) {
    if (HidD_GetIndexedString == nullptr)
        return {};
    std::vector<WCHAR> buffer(kStringUnits, kUnwritten);
    if (!HidD_GetIndexedString(handle, 0, buffer.data(), kStringUnits * sizeof(WCHAR)))
        return {};
    std::size_t n = 0;
    // Scans back to the last written word. If that word is 0, it is a terminator and is left out.
    // For example, 0x0409 then 0 gives n = 1, and a buffer left untouched gives an empty list.
    for (std::size_t i = buffer.size(); i-- > 0;) {
        if (buffer[i] != kUnwritten) {
            n = buffer[i] == 0 ? i : i + 1;
            break;
        }
    }
    return std::vector<LANGID>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

WideString LanguageName(LANGID id) {
    WCHAR name[256] = {};
    // The language ID is passed where a locale ID is expected. When no name comes back, "%.4X"
    // gives at least four uppercase hex digits, so 0x1234 reads "Unknown Locale ID $1234".
    if (GetLocaleInfoW(id, LOCALE_SLANGUAGE, name, 256) > 0 && name[0] != 0)
        return WideString(name);
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "Unknown Locale ID $%.4X", unsigned{id});
    return WideString(fallback, fallback + std::char_traits<char>::length(fallback));
}

// True when the serial's first units equal the language IDs in order, with units past the serial's
// end counting as 0. A longer serial with a matching prefix also counts. With languages {0x0409},
// a serial holding the single unit 0x0409 repeats the list.
bool RepeatsLanguages(const WideString& serial, const std::vector<LANGID>& languages) {
    if (languages.empty())
        return true; // cannot be checked: no serial number, as the device object decides
    for (std::size_t i = 0; i < languages.size(); ++i) {
        const WCHAR unit = i < serial.size() ? serial[i] : WCHAR{0};
        if (unit != static_cast<WCHAR>(languages[i]))
            return false;
    }
    return true;
}

template <class Caps, class Fetch>
std::vector<Caps> ReadCaps(PHIDP_PREPARSED_DATA data, HIDP_REPORT_TYPE type, USHORT count,
                           Fetch fetch) {
    // Zero for usage page, link collection and usage asks for every cap of the report type. The
    // length passes in the room and comes back as the count given. Trimming to the smaller of the
    // two keeps the vector within what was allocated.
    if (fetch == nullptr || count == 0)
        return {};
    std::vector<Caps> caps(count);
    USHORT length = count;
    if (fetch(type, 0, 0, 0, caps.data(), &length, data) != HIDP_STATUS_SUCCESS)
        return {};
    caps.resize(std::min(length, count));
    return caps;
}

void ReadParsed(HANDLE handle, DeviceInspection& out) {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (HidD_GetPreparsedData == nullptr || !HidD_GetPreparsedData(handle, &data) ||
        data == nullptr)
        return;
    HIDP_CAPS caps{};
    if (HidP_GetCaps != nullptr && HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
        out.hasCaps = true;
        out.caps = caps;
        const USHORT buttons[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps,
                                   caps.NumberFeatureButtonCaps};
        const USHORT values[3] = {caps.NumberInputValueCaps, caps.NumberOutputValueCaps,
                                  caps.NumberFeatureValueCaps};
        // The loop index is the HIDP_REPORT_TYPE value, which must run 0 to 2 for the two local
        // arrays and the three-element arrays in DeviceInspection.
        for (int type = HidP_Input; type <= HidP_Feature; ++type) {
            const auto reportType = static_cast<HIDP_REPORT_TYPE>(type);
            out.buttonCaps[type] = ReadCaps<HIDP_BUTTON_CAPS>(data, reportType, buttons[type],
                                                              HidP_GetSpecificButtonCaps);
            out.valueCaps[type] = ReadCaps<HIDP_VALUE_CAPS>(data, reportType, values[type],
                                                            HidP_GetSpecificValueCaps);
        }
        if (HidP_GetLinkCollectionNodes != nullptr && caps.NumberLinkCollectionNodes > 0) {
            std::vector<HIDP_LINK_COLLECTION_NODE> nodes(caps.NumberLinkCollectionNodes);
            ULONG length = caps.NumberLinkCollectionNodes;
            if (HidP_GetLinkCollectionNodes(nodes.data(), &length, data) == HIDP_STATUS_SUCCESS) {
                nodes.resize(std::min<std::size_t>(length, nodes.size()));
                out.linkCollections = std::move(nodes);
            }
        }
    }
    // Reached whether or not the caps were read, so the preparsed data is freed after any
    // successful get, provided the free entry is bound.
    if (HidD_FreePreparsedData != nullptr)
        HidD_FreePreparsedData(data);
}

void ReadIdentity(HANDLE handle, DeviceInspection& out) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(HIDD_ATTRIBUTES);
    // The structure's Size must be set before the call.
    if (HidD_GetAttributes != nullptr && HidD_GetAttributes(handle, &attributes)) {
        out.hasAttributes = true;
        out.attributes = attributes;
    }
    out.manufacturer = ReadString(handle, HidD_GetManufacturerString);
    out.product = ReadString(handle, HidD_GetProductString);
    // The language IDs are read before the serial number because the serial is checked against
    // them.
    const std::vector<LANGID> ids = ReadLanguageIds(handle);
    for (LANGID id : ids)
        out.languages.push_back(LanguageEntry{id, LanguageName(id)});
    std::optional<WideString> serial = ReadString(handle, HidD_GetSerialNumberString);
    if (serial && !RepeatsLanguages(*serial, ids))
        out.serialNumber = std::move(serial);
}

} // namespace

// Read-write is tried first. For example, ERROR_ACCESS_DENIED there, followed by a successful
// query-only open, gives QueryOnly with readWriteError set and queryError left at ERROR_SUCCESS.
AccessProbe ProbeAccess(const WideString& path) {
    AccessProbe probe;
    HANDLE handle = OpenPath(path, GENERIC_READ | GENERIC_WRITE);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        probe.access = Access::ReadWrite;
        return probe;
    }
    probe.readWriteError = GetLastError();
    handle = OpenPath(path, 0);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        probe.access = Access::QueryOnly;
        return probe;
    }
    probe.queryError = GetLastError();
    probe.access = Access::None;
    return probe;
}

// The probe's handles are closed before this open. A probe result of None does not stop the
// query-only open from being tried.
DeviceInspection InspectDevice(const WideString& path, const InspectOptions& options) {
    DeviceInspection out;
    out.path = path;
    if (options.probeAccess)
        out.access = ProbeAccess(path);
    const HANDLE handle = OpenPath(path, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        // On failure only path, access and openError carry information, and every other field
        // keeps its default.
        out.openError = GetLastError();
        return out;
    }
    HandleCloser closer(handle);
    out.opened = true;
    ReadIdentity(handle, out);
    ReadParsed(handle, out);
    out.hasDescriptor = kplat::GetReportDescriptorOfHandle(handle, out.reportDescriptor);
    if (!out.hasDescriptor)
        out.descriptorError = GetLastError();
    return out;
}

std::string Utf8(const WideString& text) {
    std::string out;
    out.reserve(text.size());
    // Encodes one code point in 1 to 4 bytes, depending on its range. For example, U+00E9 becomes
    // 0xC3 0xA9.
    auto put = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<std::uint16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const auto next = static_cast<std::uint16_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // A high surrogate followed by a low one forms one code point. For example, D83D
                // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                put(0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) + (next - 0xDC00u));
                ++i;
                continue;
            }
        }
        // Reached by any surrogate that is not part of a pair, including a high surrogate in the
        // last position.
        put(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

// Several codes share one message, and any code not listed gets the generic one. The decimal code
// is always appended, so the exact error stays visible.
std::string ErrorText(DWORD error) {
    const char* text = nullptr;
    switch (error) {
    case ERROR_ACCESS_DENIED:
        text = "accès refusé";
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        text = "périphérique introuvable";
        break;
    case ERROR_DEVICE_NOT_CONNECTED:
        text = "périphérique débranché";
        break;
    case ERROR_GEN_FAILURE:
        text = "le périphérique ne répond pas";
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        text = "périphérique occupé par un autre programme";
        break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        text = "opération non prise en charge par le périphérique";
        break;
    case ERROR_INVALID_PARAMETER:
        text = "rapport refusé par le périphérique";
        break;
    case ERROR_INVALID_USER_BUFFER:
        text = "longueur de rapport refusée";
        break;
    case ERROR_INVALID_DATA:
        text = "données du périphérique invalides";
        break;
    case ERROR_SEM_TIMEOUT:
        text = "délai dépassé";
        break;
    case ERROR_OPERATION_ABORTED:
        text = "opération annulée";
        break;
    default:
        text = "erreur du système";
        break;
    }
    return std::string(text) + " (erreur " + std::to_string(error) + ")";
}

// The same set of codes covers both "not found" and "no longer connected", so callers treat them
// alike.
bool IsDeviceGoneError(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_PATH_NOT_FOUND || error == ERROR_GEN_FAILURE;
}

} // namespace kinspect
