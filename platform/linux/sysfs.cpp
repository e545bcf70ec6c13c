/*
 * Reads sysfs attributes into bounded byte buffers and turns them into the values the HID services
 * hand out. SysfsText and DecodeUtf8 make UTF-16 device strings of the bytes. The uevent helpers
 * split KEY=VALUE text, and ParseHidId and ParseHexAttribute read the numbers in it.
 * ClassDevicePaths lists a device class through its symlinks, which ResolveLink makes into
 * absolute paths without dot parts. The functions keep no shared state.
 */
#include "platform/linux/sysfs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat::hidraw {

int ReadSysfsAttribute(const std::string& dir, const char* name, std::vector<BYTE>& out,
                       std::size_t maxBytes) {
    out.clear();
    const std::string path = dir + '/' + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The vector is sized first so that read can write into it. The loop repeats because one read
    // may return fewer bytes, and it stops at end of file or at maxBytes, cutting anything longer.
    out.resize(maxBytes);
    std::size_t filled = 0;
    int error = 0;
    while (filled < maxBytes) {
        const ssize_t n = ::read(fd, out.data() + filled, maxBytes - filled);
        if (n < 0) {
            // An interrupted read is retried; any other error ends the read with its errno.
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // On failure no partial content is kept; otherwise out shrinks to what was read, e.g. 5 bytes
    // for "0102\n" with maxBytes 4096.
    out.resize(error ? 0 : filled);
    return error;
}

bool SysfsDirectoryExists(const std::string& dir) {
    struct stat info {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return !dir.empty() && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ResolveLink(const std::string& dir, const std::string& target) {
    std::vector<std::string> parts;
    // Empty and "." parts are dropped, and ".." pops the last part but never goes above the root.
    // For example, dir "/sys/class/hidraw" and target "../../devices/x/hidraw0" give sys, class,
    // hidraw, then pop twice to sys, then become "/sys/devices/x/hidraw0".
    auto walk = [&](const std::string& path) {
        std::size_t start = 0;
        // Using <= still handles the part after the last slash, or a path with no slash; a
        // trailing slash gives an empty part, which is skipped.
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string part = path.substr(start, end - start);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
    };
    // A relative target is resolved against dir; an absolute one replaces it.
    if (target.empty() || target.front() != '/')
        walk(dir);
    walk(target);
    std::string path;
    for (const std::string& part : parts)
        path += '/' + part;
    // If every part was popped, the result is the root.
    return path.empty() ? "/" : path;
}

std::vector<std::string> ClassDevicePaths(const char* className) {
    std::vector<std::string> paths;
    const std::string dir = std::string("/sys/class/") + className;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return paths;
    while (const dirent* entry = ::readdir(listing)) {
        // Skips ".", ".." and hidden entries.
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = dir + '/' + entry->d_name;
        char target[PATH_MAX];
        // readlink does not terminate its result, so only n bytes are used; an entry that is not a
        // link fails and is left out.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0)
            paths.push_back(ResolveLink(dir, std::string(target, static_cast<std::size_t>(n))));
    }
    ::closedir(listing);
    // readdir gives no fixed order, so the list is sorted to keep it stable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at bytes[i], advancing i past what it used.
char32_t NextCodePoint(std::string_view bytes, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t value;
    char32_t minimum;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would exceed
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return kReplacement; // continuation byte or an invalid lead
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= bytes.size())
            return kReplacement;
        const auto next = static_cast<unsigned char>(bytes[i]);
        // A byte that is not a continuation is left unconsumed, so the next call decodes it as its
        // own sequence.
        if ((next & 0xC0u) != 0x80u)
            return kReplacement; // the byte starts the next sequence
        value = (value << 6) | (next & 0x3Fu);
        ++i;
    }
    // The minimum rejects overlong forms: E0 80 80 gives value 0, which is below 0x800, so it
    // becomes U+FFFD after using 3 bytes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return kReplacement;
    return value;
}

} // namespace

WideString DecodeUtf8(std::string_view bytes, std::size_t maxUnits) {
    WideString text;
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] != '\0') {
        const char32_t cp = NextCodePoint(bytes, i);
        if (cp < 0x10000) {
            if (text.size() + 1 > maxUnits)
                break;
            text.push_back(static_cast<WCHAR>(cp));
        } else {
            // With only one unit of room left, the pair is not written at all.
            if (text.size() + 2 > maxUnits)
                break;
            // For U+1F600, v is 0xF600, which gives the units 0xD83D and 0xDE00.
            const char32_t v = cp - 0x10000;
            text.push_back(static_cast<WCHAR>(0xD800 + (v >> 10)));
            text.push_back(static_cast<WCHAR>(0xDC00 + (v & 0x3FF)));
        }
    }
    return text;
}

WideString SysfsText(const std::vector<BYTE>& raw) {
    std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
    // Only one trailing newline is dropped.
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.remove_suffix(1);
    return DecodeUtf8(bytes, kDeviceStringMaxUnits);
}

namespace {

// Calls visit(key, value) for each KEY=VALUE line, in order, until it
// answers false.
template <class Visit> void ForEachUeventLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line with no newline is taken whole and ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t eq = line.find('=');
        // Lines without '=' or with an empty key are skipped.
        if (eq == std::string_view::npos || eq == 0)
            continue;
        if (!visit(line.substr(0, eq), line.substr(eq + 1)))
            return;
    }
}

bool IsHidStringKey(std::string_view key) {
    return key == "HID_NAME" || key == "HID_PHYS" || key == "HID_UNIQ";
}

} // namespace

std::map<std::string, std::string> ParseUevent(std::string_view text) {
    std::map<std::string, std::string> values;
    ForEachUeventLine(text, [&](std::string_view key, std::string_view value) {
        values.emplace(std::string(key), std::string(value)); // keeps the first
        return true;
    });
    return values;
}

std::optional<std::string> UeventValueAhead(std::string_view text, std::string_view wanted) {
    std::optional<std::string> found;
    ForEachUeventLine(text, [&](std::string_view key, std::string_view value) {
        // Stops at the first HID string key without looking further; returning !found also stops
        // right after the first match.
        if (IsHidStringKey(key))
            return false;
        if (key == wanted)
            found = std::string(value);
        return !found;
    });
    return found;
}

std::optional<std::string> UeventHidId(std::string_view text) {
    return UeventValueAhead(text, "HID_ID");
}

namespace {

bool ParseHex(std::string_view text, unsigned long& value) {
    // Eight hex digits fit in 32 bits. Checking ptr against end rejects any trailing text: "0x12"
    // parses only "0" and fails.
    if (text.empty() || text.size() > 8)
        return false;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, 16);
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

bool ParseHidId(std::string_view text, unsigned& bus, USHORT& vendor, USHORT& product) {
    const std::size_t first = text.find(':');
    // Two colons are required; a third colon lands in the product part, where ParseHex fails.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    unsigned long b = 0, v = 0, p = 0;
    // "0003:0000046D:0000C52B" gives bus 3, vendor 0x046D and product 0xC52B; an eight-digit
    // vendor field is accepted only up to 0xFFFF.
    if (!ParseHex(text.substr(0, first), b) ||
        !ParseHex(text.substr(first + 1, second - first - 1), v) ||
        !ParseHex(text.substr(second + 1), p) || v > 0xFFFF || p > 0xFFFF)
        return false;
    bus = static_cast<unsigned>(b);
    vendor = static_cast<USHORT>(v);
    product = static_cast<USHORT>(p);
    return true;
}

bool ParseHexAttribute(std::string_view text, unsigned long& value) {
    // Only trailing newlines and spaces are stripped; leading ones make parsing fail.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return ParseHex(text, value);
}

} // namespace kplat::hidraw
