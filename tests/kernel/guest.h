// What the programs that run inside the test guest (scripts/vm-test) share:
// the refusal to run anywhere else, bounded waits, udev's settling, the
// process's own descriptors and threads, and what sysfs itself says about
// every hidraw node, read here without the code under test.
#pragma once

#include "tests/kernel/devices.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrine::test {

// True inside the guest. Elsewhere it prints why the program does not run
// (it would make gadgets and uhid devices on this machine) and the caller
// exits with 77, the skip status.
bool InsideTestGuest(const char* program);
inline constexpr int kSkipStatus = 77;

// Polls done() every 10 ms until it holds or timeout passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Waits until udev has handled every event so far (at most 60 s).
void SettleUdev();

// The entries of /proc/self/fd, and the count of /proc/self/task.
// What each of them is open on (a path, socket:[N], anon_inode:[eventfd]...).
std::vector<std::string> OpenDescriptors();
std::size_t ThreadCount();
// This process's descriptors open on devnode. hidraw queues input reports
// for every file open on the node from its opening on, so a read thread
// whose file is open misses none of the reports sent afterwards.
std::size_t DescriptorsOn(const std::string& devnode);
// Whether another process holds devnode open for reading only: the handle a
// read thread of the HID layer opens (its other handles read and write).
bool OpensForReadingOnly(pid_t pid, const std::string& devnode);

// A program run from a test, its standard output and error read on the side.
class ChildProcess {
public:
    struct Outcome {
        std::string out, err;
        int status = -1; // the exit status; -1 when it was killed or did not start
    };

    ChildProcess() = default;
    ~ChildProcess(); // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args (argv[0] is program), in this environment.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    pid_t Pid() const { return FPid; }
    // Reads its output until it exits, or kills it once timeout has passed.
    Outcome Finish(std::chrono::milliseconds timeout);

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
};

// Runs a program to its end, within timeout.
ChildProcess::Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout);

// Gives up root for nobody (65534), for good.
bool BecomeNobody();
// A copy of program, made by root in a new folder under /tmp that every user
// may enter and run from: the program under test may lie where nobody cannot
// reach it (a checkout in /root or another 0700 home). Empty on failure. The
// guest's /tmp goes with the guest.
std::string CopyForEveryone(const std::string& program);
// The child's side of "--as-nobody PROGRAM [ARGS...]" (argv[2] onwards):
// copies PROGRAM for everyone, gives up root and runs the copy with ARGS.
// Returns only on failure: 125 when the copy or giving up root failed, 126
// when the copy did not start.
int ExecAsNobody(char** argv);

// One hidraw node as sysfs shows it.
struct HidrawFacts {
    std::string devnode; // /dev/hidrawN
    std::string syspath; // the node's sysfs folder, links resolved
    unsigned bus = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    // The hid device's HID_NAME and HID_UNIQ lines of its uevent file (the
    // first of each: the kernel writes HID_ID before any device text).
    std::string hidName;
    std::string hidUniq;
    Bytes descriptor; // report_descriptor
    // The USB parent, when there is one.
    bool usb = false;
    std::optional<std::string> manufacturer, productName, serial; // trailing newline dropped
    std::uint16_t bcdDevice = 0;
    std::string usbSyspath;
    std::string busnum;
    std::string devpath;
    std::string interfaceNumber; // bInterfaceNumber
    std::string hidDriver;       // the hid device's driver
    std::string transportDriver; // its parent's driver
};
std::vector<HidrawFacts> ReadHidrawFacts();
std::optional<HidrawFacts> FindFacts(std::uint16_t vendor, std::uint16_t product);

// What a report descriptor says of its first top-level collection, worked out
// here without the code under test: the collection's usage, and the longest
// report of each type in bytes with the report ID byte (0: no such report).
struct DescriptorSummary {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    std::uint16_t featureLength = 0;
};
DescriptorSummary SummarizeDescriptor(const Bytes& descriptor);

// UTF-8 as UTF-16, malformed sequences as U+FFFD, at most maxUnits units:
// the form the HID services hand strings out in. Written for the tests, not
// shared with the code under test.
std::u16string Utf16Of(const std::string& utf8, std::size_t maxUnits = 126);
std::string Utf8Of(const std::u16string& text);
// Unprintable units as \uXXXX, for messages.
std::string Printable(const std::u16string& text);

} // namespace kestrine::test
