/*
 * Turns text a device chose into a form that cannot disguise itself on one line, and prepares text
 * for CSV fields and spreadsheet cells. DeviceText walks the text one UTF-16 unit at a time.
 * Controls go to AppendControl. Well-formed surrogate pairs are kept whole. Formatting characters
 * and lone surrogates are escaped through AppendHex. DeviceTextUtf8 only converts that result.
 * CsvField and SpreadsheetText work on their own: the first decides quoting from the whole text,
 * the second puts a quote mark before formula characters wherever a cell could begin.
 */
#include "inspect/DeviceText.h"

#include "inspect/DeviceInspection.h"

namespace kinspect {

namespace {

bool IsControl(WCHAR c) {
    // Below 0x20 is the C0 range; 0x7F to 0x9F covers DEL and the C1 controls.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters that change the direction of the text around them, or break the
// line, without showing anything themselves.
bool IsInvisibleFormatting(WCHAR c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C || c == 0x2028 || c == 0x2029;
}

bool IsHighSurrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(WCHAR c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendHex(WideString& out, WCHAR c, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Writes the lowest `digits` hex digits, most significant first: for c = 0x1B and digits 2,
    // shifts 4 then 0 give '1' then 'B'. Higher digits are dropped, so 2 digits fits only units
    // below 0x100, as all controls are.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += static_cast<WCHAR>(kDigits[(c >> shift) & 0xF]);
}

void AppendControl(WideString& out, WCHAR c) {
    switch (c) {
    case u'\t':
        out += u"\\t";
        return;
    case u'\n':
        out += u"\\n";
        return;
    case u'\r':
        out += u"\\r";
        return;
    default:
        out += u"\\x";
        AppendHex(out, c, 2);
    }
}

bool IsListSeparator(WCHAR c) {
    return c == u',' || c == u';';
}

bool IsFormulaStart(WCHAR c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Where a spreadsheet that misreads the line could start a cell.
bool MayStartCellAfter(WCHAR c) {
    return IsListSeparator(c) || c == u'"' || c == u'\t' || c == u'\r' || c == u'\n';
}

} // namespace

WideString DeviceText(WideStringView raw) {
    WideString shown;
    shown.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const WCHAR c = raw[i];
        if (IsControl(c)) {
            AppendControl(shown, c);
        } else if (IsHighSurrogate(c) && i + 1 < raw.size() && IsLowSurrogate(raw[i + 1])) {
            shown += c;
            shown += raw[++i];
        } else if (IsInvisibleFormatting(c) || IsHighSurrogate(c) || IsLowSurrogate(c)) {
            shown += u"\\u"; // an unpaired surrogate is no character at all
            AppendHex(shown, c, 4);
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string DeviceTextUtf8(WideStringView raw) {
    return Utf8(DeviceText(raw));
}

WideString CsvField(WideStringView text, WCHAR separator) {
    bool quote = false;
    // Once any of these characters is seen, quoting is settled; later characters cannot undo it.
    for (WCHAR c : text)
        quote =
            quote || c == separator || IsListSeparator(c) || c == u'"' || c == u'\r' || c == u'\n';
    if (!quote)
        return WideString(text);
    WideString field;
    field.reserve(text.size() + 2);
    field += u'"';
    for (WCHAR c : text) {
        // Each quote is doubled inside the quoted field: a"b becomes "a""b".
        if (c == u'"')
            field += u'"';
        field += c;
    }
    field += u'"';
    return field;
}

WideString SpreadsheetText(WideStringView text) {
    WideString safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For example, "x,=1" becomes "x,'=1" and "-5" becomes "'-5", while "a-b" stays as it is
        // because its '-' follows a letter.
        if (IsFormulaStart(text[i]) && (i == 0 || MayStartCellAfter(text[i - 1])))
            safe += u'\'';
        safe += text[i];
    }
    return safe;
}

} // namespace kinspect
