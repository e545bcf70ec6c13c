// Device strings chosen to attack the outputs that show them, and what each
// output must make of them: shown to people on one line with nothing
// disguised; kept as read in JSON and CSV (but for what no UTF-8 text can
// carry, and for formulas a spreadsheet would evaluate). Every test of an
// output that shows device text runs this one table.
//
// Each string holds "Quivane", so that a device with the interface's IDs and
// one of them as its product is the interface, held by the window and
// qualified by the command line.
#pragma once

#include "platform/win32types.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrine::test {

struct HostileText {
    const char* name;
    WideString raw;   // as the device gives it
    WideString shown; // in every human-readable output
    // In JSON and in a CSV read back, when not raw: a lone surrogate becomes
    // U+FFFD, as UTF-8 holds no such thing.
    std::optional<WideString> machine = std::nullopt;
    // The CSV cell as a spreadsheet reads it, when not the machine text.
    std::optional<WideString> sheet = std::nullopt;

    const WideString& Machine() const { return machine ? *machine : raw; }
    const WideString& Sheet() const { return sheet ? *sheet : Machine(); }
};

inline WideString Units(std::initializer_list<WCHAR> units) {
    return WideString(units);
}

inline const std::vector<HostileText>& HostileTexts() {
    static const std::vector<HostileText> texts{
        {"clear screen", u"Quivane\x1B[2J\x1B[H", u"Quivane\\x1B[2J\\x1B[H"},
        {"window title", u"\x1B]0;pwned\x07Quivane", u"\\x1B]0;pwned\\x07Quivane"},
        {"bell", u"Quivane\x07\x07", u"Quivane\\x07\\x07"},
        {"a forged list entry", u"Quivane\n[9] 1234:0001 v0100 /dev/hidraw9",
         u"Quivane\\n[9] 1234:0001 v0100 /dev/hidraw9"},
        {"a carriage return over the line", u"Souris\rQuivane 256 canaux",
         u"Souris\\rQuivane 256 canaux"},
        {"forged property lines",
         u"Quivane\nNuméro de série : KQ256-000001\nInterface 256 voies : oui",
         u"Quivane\\nNuméro de série : KQ256-000001\\nInterface 256 voies : oui"},
        {"C1 controls",
         u"Quivane\x9B"
         u"2J\x85",
         u"Quivane\\x9B2J\\x85"},
        {"right-to-left override", u"Quivane \u202E1000:4321", u"Quivane \\u202E1000:4321"},
        {"isolates and marks", u"\u2067Quivane\u2069\u200F", u"\\u2067Quivane\\u2069\\u200F"},
        {"line and paragraph separators", u"Quivane\u2028[9]\u2029", u"Quivane\\u2028[9]\\u2029"},
        {"lone surrogates", Units({0xD800, u'Q', u'u', u'i', u'v', u'a', u'n', u'e', 0xDC00}),
         u"\\uD800Quivane\\uDC00",
         Units({0xFFFD, u'Q', u'u', u'i', u'v', u'a', u'n', u'e', 0xFFFD})},
        {"separators and a formula", u"quivane;=1+1;x", u"quivane;=1+1;x", std::nullopt,
         u"quivane;'=1+1;x"},
        {"quotes and a comma", u"Quivane \"256\", canaux", u"Quivane \"256\", canaux"},
        {"a formula first", u"=HYPERLINK(\"http://x\",\"Quivane\")",
         u"=HYPERLINK(\"http://x\",\"Quivane\")", std::nullopt,
         u"'=HYPERLINK(\"http://x\",\"Quivane\")"},
        {"a formula after a comma", u"Quivane,-2+3,@A1", u"Quivane,-2+3,@A1", std::nullopt,
         u"Quivane,'-2+3,'@A1"},
    };
    return texts;
}

// A row as GoogleTest names it in a failure.
inline void PrintTo(const HostileText& text, std::ostream* os) {
    *os << text.name;
}

// The row's name as a test name: letters and digits, '_' for the others.
inline std::string Identifier(const char* name) {
    std::string id;
    for (const char* c = name; *c != '\0'; ++c)
        id += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')
                  ? *c
                  : '_';
    return id;
}

// RFC 4180: the fields of each record, quoted fields with their quotes
// doubled, records ended by CRLF or LF outside quotes.
inline std::vector<std::vector<WideString>> ReadCsv(const WideString& text, WCHAR separator) {
    std::vector<std::vector<WideString>> records;
    std::vector<WideString> record;
    WideString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const WCHAR c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            record.push_back(field);
            field.clear();
            fieldStarted = false;
        } else if (c == u'\n' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) {
            i += c == u'\r' ? 1 : 0;
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            fieldStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !record.empty()) {
        record.push_back(field);
        records.push_back(record);
    }
    return records;
}

// Whether a UTF-8 text holds nothing that acts on a terminal or disguises a
// line but the line feeds that end its lines: no C0 or C1 control, DEL,
// bidirectional formatting, line or paragraph separator, or surrogate.
inline bool TerminalSafe(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return false;
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        const auto third = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) // C1
            return false;
        if (c == 0xED && next >= 0xA0) // a surrogate
            return false;
        if (c == 0xD8 && next == 0x9C) // U+061C
            return false;
        if (c == 0xE2 && next == 0x80 &&
            (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE)))
            return false; // U+200E, U+200F, U+2028 to U+202E
        if (c == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9)
            return false; // U+2066 to U+2069
    }
    return true;
}

} // namespace kestrine::test
