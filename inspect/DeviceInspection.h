// What a HID device says about itself: attributes, strings, languages,
// capabilities, button and value caps, link collections and its report
// descriptor. The window's device properties and kestrine256-cli's "info"
// show the same inspection.
//
// An inspection opens its own query-only handle on the device path, through
// the HID class services that a live controller keeps bound: it never checks
// a device out, reads no report and takes nothing from the holder of the
// device, which may keep reading and writing meanwhile. No Qt.
#pragma once

#include "platform/hidtypes.h"
#include "platform/win32types.h"

#include <optional>
#include <string>
#include <vector>

namespace kinspect {

enum class Access {
    ReadWrite, // reports can be read and written
    QueryOnly, // the device answers queries, but its reports are refused
    None,      // the device cannot be opened at all
};

struct AccessProbe {
    Access access = Access::None;
    // Why the read-write open failed (ERROR_SUCCESS for ReadWrite), and why
    // the query-only one did (for None).
    DWORD readWriteError = ERROR_SUCCESS;
    DWORD queryError = ERROR_SUCCESS;
};

// Opens the path read-write, else query-only, as a device object does, and
// closes it again at once.
AccessProbe ProbeAccess(const WideString& path);

struct LanguageEntry {
    LANGID id = 0;
    WideString name; // the system's name, or "Unknown Locale ID $xxxx"
};

struct DeviceInspection {
    WideString path;
    // The query-only open; nothing else is known when it failed.
    bool opened = false;
    DWORD openError = ERROR_SUCCESS;
    std::optional<AccessProbe> access; // when asked for

    bool hasAttributes = false;
    HIDD_ATTRIBUTES attributes{};
    // Absent when the device gave no such string.
    std::optional<WideString> manufacturer;
    std::optional<WideString> product;
    // A serial-number answer that repeats the language list is no serial
    // number (some devices answer so when they have none).
    std::optional<WideString> serialNumber;
    std::vector<LanguageEntry> languages;

    // From the preparsed data; false when the device gave none.
    bool hasCaps = false;
    HIDP_CAPS caps{};
    // Indexed by HIDP_REPORT_TYPE: input, output, feature.
    std::vector<HIDP_BUTTON_CAPS> buttonCaps[3];
    std::vector<HIDP_VALUE_CAPS> valueCaps[3];
    std::vector<HIDP_LINK_COLLECTION_NODE> linkCollections;

    bool hasDescriptor = false;
    DWORD descriptorError = ERROR_SUCCESS;
    std::vector<BYTE> reportDescriptor;
};

struct InspectOptions {
    bool probeAccess = false;
};

// Needs the HID class services bound (a live controller). Runs on any
// thread; never throws.
DeviceInspection InspectDevice(const WideString& path, const InspectOptions& options = {});

// UTF-16 as UTF-8, with U+FFFD in place of a lone surrogate.
std::string Utf8(const WideString& text);

// A Win32 error code for people, in French: "accès refusé (erreur 5)".
std::string ErrorText(DWORD error);
// Whether an error means the device is gone.
bool IsDeviceGoneError(DWORD error);

} // namespace kinspect
