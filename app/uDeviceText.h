// How the window shows text that comes from a device (product strings,
// names): the one rule of inspect/DeviceText.h, for QString callers. A
// device chooses its strings, so a line break could forge a second list
// entry, a right-to-left override could make the identifiers appended after
// it read backwards, and control characters would show as boxes.
#pragma once

#include "platform/win32types.h"

#include <QString>
#include <QStringView>

// The text to display for a device string, which itself is kept as read:
// control characters spelt out ("\n", "\x1B"), bidirectional formatting, the
// line and paragraph separators and unpaired surrogates as "\uHHHH",
// everything else unchanged (kinspect::DeviceText).
QString DeviceText(QStringView raw);

// A device string as the windows show it: DeviceText of its UTF-16 text.
QString ShownDeviceText(const WideString& raw);

// The seam's UTF-16 text (device strings, interface paths) as a QString,
// unchanged, and back.
QString FromWide(const WideString& text);
WideString ToWide(const QString& text);
