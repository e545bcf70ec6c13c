/*
 * Converts device text between QString and the seam's WideString, UTF-16 unit for unit, and makes
 * the displayed form through kinspect::DeviceText.
 */
#include "app/uDeviceText.h"

#include "inspect/DeviceText.h"

QString DeviceText(QStringView raw) {
    // The pointer casts here and in ToWide rely on WCHAR having char16_t's size.
    static_assert(sizeof(WCHAR) == sizeof(char16_t));
    const WideString shown = kinspect::DeviceText(
        {reinterpret_cast<const WCHAR*>(raw.utf16()), static_cast<std::size_t>(raw.size())});
    // Not QString::fromUtf16, which would take a leading U+FEFF for a byte
    // order mark and drop it.
    return QStringView(reinterpret_cast<const char16_t*>(shown.data()),
                       static_cast<qsizetype>(shown.size()))
        .toString();
}

QString ShownDeviceText(const WideString& raw) {
    return DeviceText(FromWide(raw));
}

QString FromWide(const WideString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Copies the UTF-16 units one for one, with no conversion.
WideString ToWide(const QString& text) {
    return WideString(reinterpret_cast<const WCHAR*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
}
