// Text that a device chose (its strings, and the paths that name it) on its
// way out of the program: for people, shown on one line with nothing that
// can disguise it; for machines, kept as read and quoted for the format.
//
// A device chooses its strings, so a line break could forge a second list
// entry or a second property line, an escape sequence could clear the
// terminal or set its title, and a right-to-left override could make the
// identifiers printed after it read backwards. Every human-readable output
// (the terminal, the window's lists and dialogs, the journal, the PDF
// report) shows device text through DeviceText; JSON and CSV keep it as
// read, the CSV through CsvField.
//
// No Qt: the command line's texts and the device properties are made here;
// the window's QString callers use app/uDeviceText.
#pragma once

#include "platform/win32types.h"

#include <string>
#include <string_view>

namespace kinspect {

using WideStringView = std::basic_string_view<WCHAR>;

// The text to show for a device string:
// - C0 controls, DEL and C1 controls become visible escapes: "\t", "\n",
//   "\r" for the usual three, "\xHH" (upper-case hex) for the others;
// - bidirectional formatting characters (embeddings, overrides, isolates,
//   the left-to-right, right-to-left and Arabic marks) and the Unicode line
//   and paragraph separators become "\uHHHH", as do unpaired surrogates;
// - everything else is kept unchanged.
WideString DeviceText(WideStringView raw);
// The same in UTF-8, as the terminal takes it.
std::string DeviceTextUtf8(WideStringView raw);

// One field of a CSV file, RFC 4180 style: quoted, with its quotes doubled,
// when it holds the separator, a double quote, a carriage return or a line
// feed. A field holding either list separator, ',' or ';', is quoted
// whichever the file uses, since spreadsheets guess the separator from the
// locale. Otherwise the text is kept as read.
WideString CsvField(WideStringView text, WCHAR separator = u',');

// A text for a CSV cell that a spreadsheet must not evaluate: a quote mark
// (') goes before a formula character ('=', '+', '-', '@', tab, carriage
// return) wherever a cell could start, that is at the start of the text and
// after a ',', ';', '"', tab, carriage return or line feed (a spreadsheet
// that splits the line at another separator than the file's, or ignores
// the quoting, starts a cell there). Nothing else changes.
WideString SpreadsheetText(WideStringView text);

} // namespace kinspect
