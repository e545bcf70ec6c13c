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
#include <vector>

namespace kplat::kerneltest {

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

// UTF-8 as UTF-16, malformed sequences as U+FFFD, at most maxUnits units:
// the form the HID services hand strings out in. Written for the tests, not
// shared with the code under test.
std::u16string Utf16Of(const std::string& utf8, std::size_t maxUnits = 126);
std::string Utf8Of(const std::u16string& text);
// Unprintable units as \uXXXX, for messages.
std::string Printable(const std::u16string& text);

} // namespace kplat::kerneltest
