// How text that comes from a device (product strings, names) is shown: on one
// line, with nothing that can disguise it. A device chooses its strings, so a
// line break could forge a second list entry, a right-to-left override could
// make the identifiers appended after it read backwards, and control
// characters would show as boxes.
#pragma once

#include "platform/win32types.h"

#include <QString>
#include <QStringView>

// The text to display for a device string, which itself is kept as read:
// - C0 controls, DEL and C1 controls become visible escapes: "\t", "\n",
//   "\r" for the usual three, "\xHH" (upper-case hex) for the others;
// - bidirectional formatting characters (embeddings, overrides, isolates,
//   the left-to-right, right-to-left and Arabic marks) and the Unicode line
//   and paragraph separators become "\uHHHH", as do unpaired surrogates;
// - everything else is kept unchanged.
QString DeviceText(QStringView raw);

// A device string as the windows show it: DeviceText of its UTF-16 text.
QString ShownDeviceText(const WideString& raw);

// The seam's UTF-16 text (device strings, interface paths) as a QString,
// unchanged, and back.
QString FromWide(const WideString& text);
WideString ToWide(const QString& text);
