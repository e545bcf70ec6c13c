#include "app/uDeviceText.h"

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters that change the direction of the text around them, or break the
// line, without showing anything themselves.
bool IsInvisibleFormatting(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C || c == 0x2028 || c == 0x2029;
}

QString Hex(char16_t c, int digits) {
    return QStringLiteral("%1").arg(uint{c}, digits, 16, QLatin1Char('0')).toUpper();
}

QString ControlEscape(char16_t c) {
    switch (c) {
    case u'\t':
        return QStringLiteral("\\t");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    default:
        return QStringLiteral("\\x") + Hex(c, 2);
    }
}

} // namespace

QString DeviceText(QStringView raw) {
    QString shown;
    shown.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        const char16_t unit = c.unicode();
        if (IsControl(unit)) {
            shown += ControlEscape(unit);
        } else if (IsInvisibleFormatting(unit)) {
            shown += QStringLiteral("\\u") + Hex(unit, 4);
        } else if (c.isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) {
            shown += c;
            shown += raw[++i];
        } else if (c.isSurrogate()) {
            shown += QStringLiteral("\\u") + Hex(unit, 4); // unpaired: no character at all
        } else {
            shown += c;
        }
    }
    return shown;
}

QString ShownDeviceText(const WideString& raw) {
    return DeviceText(FromWide(raw));
}

QString FromWide(const WideString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

WideString ToWide(const QString& text) {
    return WideString(reinterpret_cast<const WCHAR*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
}
