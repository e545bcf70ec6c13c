// The trace channel: one line per event that a user chasing a permission,
// driver or device problem needs to see (a failed open with its path and
// errno, a refused or failed transfer, a binding failure, a scan decision).
//
// Off by default; on when the environment has KESTRINE_TRACE=1 at start-up
// (read once). Off, a trace point costs one relaxed load and a branch: its
// arguments are not evaluated. Records go to one sink, which the program
// chooses (the programs route it to stderr); without a sink they are dropped.
// No Qt: the HID layer and the Windows build use it alike.
//
// A trace point names its area (a short word: "posix", "setupapi",
// "services"...) and a printf-style message:
//
//     KPLAT_TRACE("posix", "open \"%s\" failed: errno %d", TraceText(path).c_str(), err);
//
// The sink receives "+<seconds since the first record> t<thread> <area>:
// <message>", without a line end. Any thread may trace; records are whole
// lines, never interleaved.
#pragma once

#include "platform/win32types.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#if defined(__MINGW32__)
#define KPLAT_PRINTF_FORMAT(formatIndex, firstArgument)                                            \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define KPLAT_PRINTF_FORMAT(formatIndex, firstArgument)                                            \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define KPLAT_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

#define KPLAT_TRACE(area, ...)                                                                     \
    do {                                                                                           \
        if (::kplat::TraceOn())                                                                    \
            ::kplat::TraceRecord(area, __VA_ARGS__);                                               \
    } while (false)

namespace kplat {

namespace detail {
extern std::atomic<bool> gTraceOn;
} // namespace detail

inline bool TraceOn() {
    return detail::gTraceOn.load(std::memory_order_relaxed);
}

// Whether an environment value asks for the trace: "1" only.
bool TraceRequested(const char* value);

// Turns the trace on or off from now on (tests; the programs keep what the
// environment said).
void SetTraceOn(bool on);

using TraceSink = std::function<void(std::string_view record)>;

// Where records go from now on; an empty sink drops them.
void SetTraceSink(TraceSink sink);
// The programs' sink: one line per record on stderr.
void TraceToStderr();

// Formats and hands one record to the sink. Use KPLAT_TRACE, which skips the
// call (and its arguments) while the trace is off.
void TraceRecord(const char* area, const char* format, ...) KPLAT_PRINTF_FORMAT(2, 3);

// UTF-8 for a %s of a record.
std::string TraceText(const WideString& text);
std::string TraceText(const WCHAR* text);

} // namespace kplat
