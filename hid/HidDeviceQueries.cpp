// THidDevice: serial number, language list, physical descriptor,
// configuration and the input-buffer counts. Each fetch opens the synchronous
// handle on demand, keeps its first success and closes the handle again.
#include "hid/HidDevice.h"

#include "platform/services/hidservices.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr std::size_t kStringUnits = 254; // 508 bytes
constexpr std::size_t kMaxPhysicalDescriptorWords = 2048;
constexpr int kLocaleNameUnits = 256;

using LanguageIds = std::array<WORD, kStringUnits>;

// The language list, index 0 of the device's strings, into a buffer preset
// to 0xFFFF so that the words the device wrote can be told apart.
bool FetchLanguageIds(HANDLE handle, LanguageIds& ids) {
    ids.fill(0xFFFF);
    return HidD_GetIndexedString(handle, 0, ids.data(), sizeof ids) != FALSE;
}

WideString UnknownLocaleText(WORD id) {
    char text[32];
    std::snprintf(text, sizeof text, "Unknown Locale ID $%.4X", static_cast<unsigned>(id));
    return WideString(text, text + std::char_traits<char>::length(text));
}

} // namespace

// The last word the device wrote ends the list when it is the terminating
// zero, and is its last identifier otherwise.
DWORD THidDevice::LanguageListLength(const WORD* Ids) {
    for (std::size_t i = kStringUnits; i-- > 0;) {
        if (Ids[i] != 0xFFFF)
            return static_cast<DWORD>(Ids[i] == 0 ? i : i + 1);
    }
    return 0;
}

void THidDevice::SetNumInputBuffers(std::int32_t Value) {
    if (Value == FNumInputBuffers || !OpenFile())
        return;
    HidD_SetNumInputBuffers(FHidFileHandle, static_cast<ULONG>(Value));
    ULONG count = 0;
    if (HidD_GetNumInputBuffers(FHidFileHandle, &count))
        FNumInputBuffers = static_cast<std::int32_t>(count);
}

void THidDevice::SetNumOverlappedBuffers(std::int32_t Value) {
    if (Value == FNumOverlappedBuffers.load() || !OpenFileEx(omhRead))
        return;
    const HANDLE handle = FHidOverlappedRead.load();
    HidD_SetNumInputBuffers(handle, static_cast<ULONG>(Value));
    ULONG count = 0;
    if (HidD_GetNumInputBuffers(handle, &count))
        FNumOverlappedBuffers = static_cast<std::int32_t>(count);
}

// A serial-number answer that repeats the language list, or that cannot be
// checked against one, is no serial number.
WideString THidDevice::SerialNumber() {
    if (FSerialNumber.empty() && OpenFile()) {
        std::array<WCHAR, kStringUnits> serial{};
        if (HidD_GetSerialNumberString(FHidFileHandle, serial.data(), sizeof serial)) {
            LanguageIds ids;
            FetchLanguageIds(FHidFileHandle, ids); // judged by what it wrote
            const DWORD n = LanguageListLength(ids.data());
            const bool differs =
                !std::equal(serial.begin(), serial.begin() + n, ids.begin(),
                            [](WCHAR unit, WORD id) { return static_cast<WORD>(unit) == id; });
            if (n >= 1 && differs)
                FSerialNumber.assign(serial.data(),
                                     std::find(serial.begin(), serial.end(), WCHAR{0}));
        }
        CloseFile();
    }
    return FSerialNumber;
}

const std::vector<WideString>& THidDevice::LanguageStrings() {
    if (FLanguageStrings.empty() && OpenFile()) {
        LanguageIds ids;
        const DWORD n = FetchLanguageIds(FHidFileHandle, ids) ? LanguageListLength(ids.data()) : 0;
        for (DWORD i = 0; i < n; ++i) {
            std::array<WCHAR, kLocaleNameUnits> name{};
            if (GetLocaleInfoW(ids[i], LOCALE_SLANGUAGE, name.data(), kLocaleNameUnits) > 0)
                FLanguageStrings.emplace_back(name.data(),
                                              std::find(name.begin(), name.end(), WCHAR{0}));
            else
                FLanguageStrings.push_back(UnknownLocaleText(ids[i]));
        }
        CloseFile();
    }
    return FLanguageStrings;
}

// The service tells no length: grow the request a word at a time until it
// fits, the error is other than a short buffer, or 2048 words were tried.
THidPhysicalDescriptor THidDevice::PhysicalDescriptor() {
    if (FPhysicalDescriptor.empty() && OpenFile()) {
        FPhysicalDescriptor.SetLength(kMaxPhysicalDescriptorWords);
        std::size_t k = 0;
        while (!HidD_GetPhysicalDescriptor(FHidFileHandle, FPhysicalDescriptor.data(),
                                           static_cast<ULONG>(2 * k))) {
            ++k;
            if (k > kMaxPhysicalDescriptorWords || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                k = 0;
                break;
            }
        }
        FPhysicalDescriptor.SetLength(k);
        CloseFile();
    }
    return FPhysicalDescriptor;
}

// Neither direction reports the driver's answer, and both leave the
// synchronous handle open.
HIDD_CONFIGURATION THidDevice::Configuration() {
    HIDD_CONFIGURATION configuration{};
    if (OpenFile())
        HidD_GetConfiguration(FHidFileHandle, &configuration, sizeof configuration);
    return configuration;
}

void THidDevice::SetConfiguration(const HIDD_CONFIGURATION& Value) {
    if (!OpenFile())
        return;
    HIDD_CONFIGURATION configuration = Value;
    HidD_SetConfiguration(FHidFileHandle, &configuration, sizeof configuration);
}
