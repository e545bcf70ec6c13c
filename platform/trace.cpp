// The trace channel's flag, sink and record format.
#include "platform/trace.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace kplat {

namespace {

using Clock = std::chrono::steady_clock;

// This is read once, while gTraceOn is initialised. On Windows a value too long for the buffer
// makes GetEnvironmentVariableA report the size it needs, at least sizeof value, so it is refused,
// and an unset variable gives 0. Only a fitting "1" turns the trace on.
bool RequestedByEnvironment() {
#ifdef _WIN32
    char value[8] = {};
    const DWORD length = GetEnvironmentVariableA("KESTRINE_TRACE", value, sizeof value);
    return length > 0 && length < sizeof value && TraceRequested(value);
#else
    return TraceRequested(std::getenv("KESTRINE_TRACE"));
#endif
}

struct TraceState {
    std::mutex lock;
    TraceSink sink;     // guarded by lock
    int nextThread = 1; // guarded by lock
    // Record seconds count from here, the first call of State(), which may be SetTraceSink rather
    // than a first record.
    Clock::time_point start = Clock::now();
};

TraceState& State() {
    // Never destroyed: threads may still trace while the process exits.
    static auto* state = new TraceState;
    return *state;
}

// Threads are numbered in the order of their first record.
int ThreadNumber(TraceState& state) {
    // Zero means this thread has no number yet. It is only called under state.lock and after the
    // sink check, so numbers are handed out one at a time, and only to threads that produce a
    // record.
    thread_local int number = 0;
    if (number == 0)
        number = state.nextThread++;
    return number;
}

KPLAT_PRINTF_FORMAT(1, 0) std::string Format(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    // The first try goes on the stack. vsnprintf returns the full length even when it cut the
    // text, and it has used up args, so the longer pass runs on the copy. A 300-character message
    // gives length 300 and a string of 301 for the terminator, which pop_back drops.
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (length < 0) {
        text = format; // a broken format still says where it came from
    } else if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
    }
    va_end(again);
    return text;
}

// A record is one line whatever a device's strings hold.
void FlattenControls(std::string& text) {
    // The cast keeps UTF-8 bytes (0x80 and up) out of the test, so only line ends, tabs and other
    // control bytes become spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
}

// The number of bytes follows the code point's range. U+00E9 takes two bytes: 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

namespace detail {
std::atomic<bool> gTraceOn{RequestedByEnvironment()};
} // namespace detail

bool TraceRequested(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void SetTraceOn(bool on) {
    detail::gTraceOn.store(on, std::memory_order_relaxed);
}

void SetTraceSink(TraceSink sink) {
    TraceState& state = State();
    std::lock_guard guard(state.lock);
    state.sink = std::move(sink);
}

void TraceToStderr() {
    SetTraceSink([](std::string_view record) {
        std::string line(record);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    });
}

void TraceRecord(const char* area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = Format(format, args);
    va_end(args);
    FlattenControls(message);

    TraceState& state = State();
    // The sink runs with the lock held, which keeps records whole and in order, so a sink must not
    // trace or set the sink itself. The message is formatted before the lock is taken, so
    // formatting never holds it.
    std::lock_guard guard(state.lock);
    if (!state.sink)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - state.start).count();
    char head[48];
    // This writes, for example, "+1.234 t2 ".
    std::snprintf(head, sizeof head, "+%.3f t%d ", seconds, ThreadNumber(state));
    std::string record = head;
    record += area;
    record += ": ";
    record += message;
    state.sink(record);
}

std::string TraceText(const WideString& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Going through char16_t maps each unit into 0..0xFFFF, whatever WCHAR's own type is.
        const char32_t unit = static_cast<char16_t>(text[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size()) {
            const char32_t next = static_cast<char16_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // A high and a low surrogate make one code point. D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate, or a high one at the end, becomes U+FFFD.
        AppendUtf8(out, high || low ? char32_t{0xFFFD} : unit);
    }
    return out;
}

std::string TraceText(const WCHAR* text) {
    return text ? TraceText(WideString(text)) : std::string("(null)");
}

} // namespace kplat
