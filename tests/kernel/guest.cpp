/*
 * Gives the programs run in the test guest their shared helpers. There is a guard that refuses to
 * run outside the guest, bounded polling, and views of the process's own descriptors and threads
 * through /proc. A child-process runner reads stdout and stderr from pipes, and there is a way to
 * drop root for nobody and run a world-readable copy of a program. ReadHidrawFacts reads sysfs for
 * every hidraw node: the hid device's uevent and report descriptor, then its USB ancestors.
 * ChildProcess::Start must come before Finish, and Finish or the destructor reaps the child.
 * SummarizeDescriptor, Utf16Of and Utf8Of recompute from raw bytes what the tests compare with.
 */
#include "tests/kernel/guest.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so posix_spawn hands the child this process's environment unchanged.
extern char** environ;

namespace kestrine::test {

namespace {

namespace fs = std::filesystem;

// Gives nullopt only when the file cannot be opened; a readable empty file gives an empty string,
// which callers keep apart from a missing file.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops one trailing newline only, as sysfs attribute files end with one: "abc\n\n" becomes
// "abc\n".
std::optional<std::string> ReadLine(const fs::path& path) {
    auto text = ReadFile(path);
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

// Empty when the device has no driver link; otherwise the last component of the link's target,
// which is the driver's folder name.
std::string DriverOf(const fs::path& device) {
    std::error_code ec;
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    return ec ? std::string() : driver.filename().string();
}

// The first KEY= line of a uevent file.
std::string FirstValue(const std::string& uevent, const std::string& key) {
    // The key is matched with its '=' at the start of a line, so HID_ID does not match a line
    // beginning HID_IDX=; a later line with the same key is ignored.
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// Climbs from the hid device's parent and stops once the path is no longer than "/sys/devices", so
// it never leaves the device tree. interfaceNumber keeps the nearest bInterfaceNumber below the
// USB device; when no folder with idVendor is found, it is cleared, as a number picked up on the
// way then belongs to no USB device.
void ReadUsbParent(const fs::path& hidDevice, HidrawFacts& facts) {
    // Above the hid device: the USB interface, then the USB device (the
    // first folder with an idVendor file).
    for (fs::path dir = hidDevice.parent_path(); dir.string().size() > std::strlen("/sys/devices");
         dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor")) {
            if (facts.interfaceNumber.empty())
                if (auto number = ReadLine(dir / "bInterfaceNumber"))
                    facts.interfaceNumber = *number;
            continue;
        }
        facts.usb = true;
        facts.usbSyspath = dir.string();
        facts.manufacturer = ReadLine(dir / "manufacturer");
        facts.productName = ReadLine(dir / "product");
        facts.serial = ReadLine(dir / "serial");
        // sysfs writes bcdDevice in hex, e.g. "0110" gives 0x0110; a missing file reads as "0" and
        // leaves 0.
        facts.bcdDevice = static_cast<std::uint16_t>(
            std::strtoul(ReadLine(dir / "bcdDevice").value_or("0").c_str(), nullptr, 16));
        facts.busnum = ReadLine(dir / "busnum").value_or("");
        facts.devpath = ReadLine(dir / "devpath").value_or("");
        return;
    }
    facts.interfaceNumber.clear();
}

} // namespace

// Needs both KESTRINE_VM_GUEST set to exactly "1" and the kestrine_vm=1 token on the kernel
// command line; either one alone prints the refusal and returns false.
bool InsideTestGuest(const char* program) {
    const char* guest = std::getenv("KESTRINE_VM_GUEST");
    const auto cmdline = ReadFile("/proc/cmdline").value_or("");
    if (guest && std::strcmp(guest, "1") == 0 && cmdline.find("kestrine_vm=1") != std::string::npos)
        return true;
    std::fprintf(stderr,
                 "%s makes USB gadgets and uhid devices: it runs only inside the test guest, "
                 "as scripts/vm-test %s\n",
                 program, program);
    return false;
}

// done() is checked before the deadline on each pass, so a condition already true returns true
// even with a zero timeout, and the condition gets one last check once the deadline has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// A non-zero status, from udevadm or from its own timeout, is only reported on stderr; callers go
// on regardless.
void SettleUdev() {
    if (std::system("udevadm settle --timeout=60") != 0)
        std::fprintf(stderr, "udevadm settle did not finish\n");
}

// Sorted so two snapshots compare equal with == whatever order the kernel lists them in; a link
// that cannot be read counts as "?", and an unreadable /proc/self/fd gives an empty list.
std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        targets.push_back(ec ? std::string("?") : target.string());
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Each entry of /proc/self/task is one thread of this process; unlike the other readers here this
// one throws filesystem_error when the folder cannot be read.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Link targets are compared exactly with devnode, so it must be the /dev path as the link shows
// it, e.g. /dev/hidraw0.
std::size_t DescriptorsOn(const std::string& devnode) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        count += !ec && target == devnode;
    }
    return count;
}

bool OpensForReadingOnly(pid_t pid, const std::string& devnode) {
    const fs::path process = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(process / "fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec || target != devnode)
            continue;
        const std::string info =
            ReadFile(process / "fdinfo" / entry.path().filename()).value_or("");
        // The flags field of fdinfo is octal: the six characters of "flags:" are skipped, strtoul
        // skips the whitespace after them, and O_ACCMODE keeps only the access mode, e.g. 0100002
        // masked gives 2, O_RDWR, which is not read-only. The first matching read-only descriptor
        // returns true.
        const std::size_t at = info.find("flags:");
        if (at != std::string::npos &&
            (std::strtoul(info.c_str() + at + 6, nullptr, 8) & O_ACCMODE) == O_RDONLY)
            return true;
    }
    return false;
}

// SIGKILL then a blocking waitpid, so a child still running when the object goes leaves no zombie;
// read ends still open are closed after it.
ChildProcess::~ChildProcess() {
    if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FOut, FErr})
        if (fd >= 0)
            ::close(fd);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    // Both pipes are O_CLOEXEC: the child keeps only the dup2 copies on descriptors 1 and 2, which
    // lose the flag, and no other spawned program inherits these ends.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]), ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads input sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]), ::close(err[1]);
    // The read ends are kept even after a failed spawn: Finish then reads end of file at once and
    // gives status -1, or the destructor closes them.
    FOut = out[0], FErr = err[0];
    if (spawned != 0)
        FPid = -1;
    return spawned == 0;
}

// Reads both pipes in polls of 100 ms until each has hit end of file or an error, or the deadline
// passes. A hang-up with no data still sets revents and reads 0, which closes that side; only
// EINTR leaves a descriptor open to be read again.
ChildProcess::Outcome ChildProcess::Finish(std::chrono::milliseconds timeout) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int* fds[2] = {&FOut, &FErr};
    while ((FOut >= 0 || FErr >= 0) && std::chrono::steady_clock::now() < deadline) {
        pollfd polled[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        if (::poll(polled, 2, 100) <= 0)
            continue;
        for (int k = 0; k < 2; ++k) {
            if (polled[k].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(*fds[k], buffer, sizeof buffer);
            if (n > 0) {
                texts[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(*fds[k]);
                *fds[k] = -1;
            }
        }
    }
    // A child that never started has nothing to reap: the outcome keeps status -1 and whatever the
    // pipes gave.
    if (FPid <= 0)
        return outcome;
    // The exit wait gets what is left of the timeout but at least one second: a 60 s timeout whose
    // output ended at 2 s waits up to 58 s more, and one already past its deadline still waits 1
    // s.
    int status = 0;
    // Its output has ended: it is exiting, unless it closed its output early.
    const bool exited = WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; },
                                  std::max<std::chrono::milliseconds>(
                                      1s, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())));
    // A child that has not exited in that time is killed and reaped, and its status becomes -1.
    if (!exited) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
    }
    FPid = -1;
    // Only a normal exit gives its code; death by a signal also gives -1.
    outcome.status = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A failed start returns a default Outcome, with empty output and status -1, without calling
// Finish.
ChildProcess::Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout) {
    ChildProcess child;
    if (!child.Start(program, args))
        return {};
    return child.Finish(timeout);
}

// Groups, then group, then user: once setuid gives up root the process may no longer change its
// groups, so this order is needed. The geteuid check confirms root is gone, and each failure
// prints errno's text and returns false.
bool BecomeNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
        ::geteuid() == 0) {
        std::perror("giving up root");
        return false;
    }
    return true;
}

std::string CopyForEveryone(const std::string& program) {
    // mkdtemp overwrites the six X in place, so the template must be a writable array; it creates
    // the folder unique and 0700.
    char folder[] = "/tmp/kestrine-everyone.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    const fs::path copy = fs::path(folder) / fs::path(program).filename();
    std::error_code ec;
    fs::copy_file(program, copy, ec);
    // kEveryone is 0755: owner read, write and enter or run; group and others read and enter or
    // run.
    constexpr auto kEveryone = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    if (!ec)
        fs::permissions(folder, kEveryone, ec); // mkdtemp made it 0700
    if (!ec)
        fs::permissions(copy, kEveryone, ec);
    // Each later step runs only while ec is clear, so this reports the first failure's message;
    // the folder is left behind.
    if (ec) {
        std::fprintf(stderr, "copying %s for everyone: %s\n", program.c_str(),
                     ec.message().c_str());
        return {};
    }
    return copy.string();
}

// argv[2] is PROGRAM and argv[3] onward its arguments. The copy is made while still root, which
// can read the original, and only then is root dropped. argv[2] is pointed at the copy, so the
// program sees the copy's path as its argv[0].
int ExecAsNobody(char** argv) {
    if (argv[2] == nullptr)
        return 125;
    const std::string copy = CopyForEveryone(argv[2]);
    if (copy.empty() || !BecomeNobody())
        return 125;
    argv[2] = const_cast<char*>(copy.c_str());
    ::execv(copy.c_str(), argv + 2);
    std::perror(copy.c_str());
    return 126;
}

// One entry per /sys/class/hidraw node whose links resolve and whose uevent has a parsable HID_ID;
// any other node is skipped silently, so callers compare the count with what they expect.
std::vector<HidrawFacts> ReadHidrawFacts() {
    std::vector<HidrawFacts> all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
        HidrawFacts facts;
        facts.devnode = "/dev/" + entry.path().filename().string();
        facts.syspath = fs::canonical(entry.path(), ec).string();
        if (ec)
            continue;
        const fs::path hid = fs::canonical(entry.path() / "device", ec);
        if (ec)
            continue;
        const std::string uevent = ReadFile(hid / "uevent").value_or("");
        unsigned vendor = 0, product = 0;
        // HID_ID holds three hex fields, bus:vendor:product: "0003:00001234:00005678" gives bus 3,
        // vendor 0x1234, product 0x5678, and the casts keep the low 16 bits.
        if (std::sscanf(FirstValue(uevent, "HID_ID").c_str(), "%x:%x:%x", &facts.bus, &vendor,
                        &product) != 3)
            continue;
        facts.vendor = static_cast<std::uint16_t>(vendor);
        facts.product = static_cast<std::uint16_t>(product);
        facts.hidName = FirstValue(uevent, "HID_NAME");
        facts.hidUniq = FirstValue(uevent, "HID_UNIQ");
        const std::string descriptor = ReadFile(hid / "report_descriptor").value_or("");
        facts.descriptor.assign(descriptor.begin(), descriptor.end());
        facts.hidDriver = DriverOf(hid);
        // The parent of the hid device is its transport, so its driver is the transport's driver.
        facts.transportDriver = DriverOf(hid.parent_path());
        ReadUsbParent(hid, facts);
        all.push_back(std::move(facts));
    }
    return all;
}

// Rescans sysfs on every call and returns the first node carrying both IDs in directory order.
std::optional<HidrawFacts> FindFacts(std::uint16_t vendor, std::uint16_t product) {
    for (auto& facts : ReadHidrawFacts())
        if (facts.vendor == vendor && facts.product == product)
            return facts;
    return std::nullopt;
}

// Walks the HID items. A short item is a prefix byte: its low two bits give 0, 1, 2 or 4 data
// bytes, bits 2-3 the type (0 main, 1 global, 2 local) and the high nibble the tag; its data is
// little-endian. Globals hold the report state, Push and Pop save and restore it, and the first
// Usage since the last main item is kept. Input, Output and Feature items add size × count bits to
// their report ID's total.
DescriptorSummary SummarizeDescriptor(const Bytes& d) {
    struct Globals {
        std::uint32_t usagePage = 0, reportSize = 0, reportCount = 0, reportId = 0;
    };
    Globals globals;
    std::vector<Globals> pushed;
    std::uint32_t firstUsage = 0; // the first usage since the last main item
    bool hasUsage = false;
    bool usageHasPage = false; // a four-byte usage carries its page
    int depth = 0;
    int topLevel = 0;                               // top-level collections begun
    std::map<std::uint32_t, std::uint32_t> bits[3]; // per report type, the bits of each ID
    DescriptorSummary summary;
    for (std::size_t i = 0; i < d.size();) {
        const std::uint8_t prefix = d[i];
        if (prefix == 0xFE) { // a long item: data size, tag, data
            // A long item skips its prefix, size and tag bytes and its data; one cut off at the
            // end moves i past the end, which ends the loop.
            i += 3 + (i + 1 < d.size() ? d[i + 1] : 0);
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        // A short item whose data runs past the end stops the walk, and what was summed so far
        // stands.
        if (i + 1 + size > d.size())
            break;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k)
            value |= std::uint32_t{d[i + 1 + k]} << (8 * k);
        i += 1 + size;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 1) {
            switch (tag) {
            case 0:
                globals.usagePage = value;
                break;
            case 7:
                globals.reportSize = value;
                break;
            case 8:
                globals.reportId = value;
                break;
            case 9:
                globals.reportCount = value;
                break;
            case 10:
                pushed.push_back(globals);
                break;
            case 11:
                if (!pushed.empty())
                    globals = pushed.back(), pushed.pop_back();
                break;
            default:
                break;
            }
        } else if (type == 2) {
            if (tag == 0 && !hasUsage)
                firstUsage = value, hasUsage = true, usageHasPage = size == 4;
        } else if (type == 0) {
            // Short-circuit keeps topLevel counting only collections opened at depth 0, and the
            // usage is taken from the first of them alone. A four-byte usage carries its page in
            // the high half: 0xFF000002 gives page 0xFF00 and usage 2.
            if (tag == 10 && depth++ == 0 && topLevel++ == 0) {
                summary.usagePage =
                    static_cast<std::uint16_t>(usageHasPage ? firstUsage >> 16 : globals.usagePage);
                summary.usage = static_cast<std::uint16_t>(firstUsage);
            } else if (tag == 12) {
                depth = std::max(0, depth - 1);
            } else if ((tag == 8 || tag == 9 || tag == 11) && depth > 0 && topLevel == 1) {
                const int index = tag == 8 ? 0 : tag == 9 ? 1 : 2;
                bits[index][globals.reportId] += globals.reportSize * globals.reportCount;
            }
            // Every main item, collections included, ends the local usage state.
            firstUsage = 0, hasUsage = false;
        }
    }
    // Each report ID's bits are rounded up to bytes, plus one byte for the ID: 64 bits give (64 +
    // 7) / 8 + 1 = 9. The byte is added even for ID 0, and a type with no fields gives 0.
    auto longest = [](const std::map<std::uint32_t, std::uint32_t>& reports) {
        std::uint32_t bytes = 0;
        for (const auto& [id, count] : reports)
            bytes = std::max(bytes, (count + 7) / 8 + 1);
        return static_cast<std::uint16_t>(bytes);
    };
    summary.inputLength = longest(bits[0]);
    summary.outputLength = longest(bits[1]);
    summary.featureLength = longest(bits[2]);
    return summary;
}

// The lead byte gives the count of continuation bytes and the least code point that count may
// encode, so overlong forms, surrogates and values above 0x10FFFF become U+FFFD. A NUL byte ends
// the text. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string Utf16Of(const std::string& utf8, std::size_t maxUnits) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n && s[i] != 0;) {
        const unsigned char lead = s[i];
        char32_t cp = 0xFFFD;
        std::size_t extra = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        }
        // A stray continuation byte or invalid lead is consumed alone as one U+FFFD; a cut
        // sequence consumes only the bytes it matched, so the next lead byte starts afresh.
        ++i;
        if (lead >= 0x80 && extra == 0) {
            cp = 0xFFFD;
        } else {
            std::size_t k = 0;
            for (; k < extra; ++k, ++i) {
                if (i >= n || (s[i] & 0xC0) != 0x80)
                    break;
                cp = (cp << 6) | (s[i] & 0x3F);
            }
            if (k < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        }
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // A character that does not fit whole ends the output, so a surrogate pair is never split
        // at maxUnits.
        if (out.size() + units > maxUnits)
            break;
        if (units == 1) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // For U+1F600, 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives
            // 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

// A high surrogate followed by a low one becomes one code point; any other surrogate is written as
// its own three-byte form.
std::string Utf8Of(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Each unit outside printable ASCII becomes a backslash, u and four hex digits: six characters and
// the terminator fill the 8-byte buffer. A surrogate pair shows as two escapes.
std::string Printable(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out.push_back(static_cast<char>(unit));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}

} // namespace kestrine::test
