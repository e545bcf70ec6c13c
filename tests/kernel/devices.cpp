/*
 * Builds HID devices that the kernel in the test guest treats as real, plus the report descriptors
 * used to describe them. UsbGadget creates a configfs gadget tree, binds it to a UDC, finds and
 * opens its /dev/hidgN node, and runs Serve on its own thread to record output reports and
 * optionally echo them back. UhidDevice sends a create event to /dev/uhid, then answers the
 * kernel's events on its own thread from report tables guarded by FLock. Every write to /dev/uhid
 * goes through WriteEvent under FWriteLock. In both classes the thread polls with a 50 ms timeout
 * and checks FStop, and teardown joins the thread before closing the descriptor.
 */
#include "tests/kernel/devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrine::test {

namespace {

namespace fs = std::filesystem;

// Reads two hex digits per byte and drops a trailing odd digit; for example "0A01" gives 0x0A,
// 0x01.
Bytes Hex(const char* hex) {
    Bytes bytes;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        unsigned value = 0;
        std::sscanf(p, "%2x", &value);
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Writes a configfs attribute in one write, as echo does; false on failure.
bool WriteAttribute(const std::string& path, const void* data, std::size_t size) {
    // A partial write counts as failure. The descriptor is closed on both paths.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::write(fd, data, size);
    ::close(fd);
    return n == static_cast<ssize_t>(size);
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteAttribute(path, text.data(), text.size());
}

// Gives four hex digits after "0x", so 0x5 becomes "0x0005". Seven characters including the
// terminator fit in the buffer.
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// Zeroes the whole field and copies at most capacity - 1 bytes, so the result always ends in a NUL
// and longer text is cut. This needs capacity of at least 1.
void CopyBounded(char* to, std::size_t capacity, const std::string& from) {
    std::memset(to, 0, capacity);
    std::memcpy(to, from.data(), std::min(from.size(), capacity - 1));
}

} // namespace

const Bytes& InterfaceDescriptor() {
    static const Bytes descriptor = Hex("0600FF0901A101"   // vendor page, usage 1, application
                                        "150026FF00750895" // logical 0..255, 8 bits,
                                        "40"               // count 64
                                        "09018102"         // usage 1, input
                                        "09029102"         // usage 2, output
                                        "C0");
    return descriptor;
}

const Bytes& MultiCollectionDescriptor() {
    static const Bytes descriptor = Hex("0600FF0902A101"
                                        "150026FF007508"
                                        "8501950809018102" // ID 1: 8-byte input
                                        "850295040902B102" // ID 2: 4-byte feature
                                        "8503950209039102" // ID 3: 2-byte output
                                        "8504950209048102" // ID 4: 2-byte input
                                        "C0"
                                        "0501093AA101"     // generic desktop, counted buffer
                                        "8505950175081500" // ID 5: 1-byte input
                                        "26FF00093B8102"
                                        "C0");
    return descriptor;
}

// Starts from a 16-byte header and adds the End Collection byte last, so 17 bytes of the total are
// fixed. For example, size 24 leaves 7 bytes. That is odd, so the 3-byte usage brings it to 4. The
// loop then spends 1 usage (2 bytes) and one input item (2 bytes), which gives 24 bytes and 8
// input bytes.
Bytes LargeDescriptor(std::size_t size, std::size_t* inputBytes) {
    Bytes descriptor = Hex("0600FF0901A101150026FF0075089508");
    constexpr std::size_t kEnd = 1;             // End Collection
    constexpr std::size_t kUsagesPerItem = 500; // within every parser's bounds
    // Sizes of 17 or less leave nothing to fill, which gives a 17-byte descriptor with no input
    // item.
    std::size_t remaining = size > descriptor.size() + kEnd ? size - descriptor.size() - kEnd : 0;
    if (remaining % 2 == 1) { // one usage in two data bytes evens it out
        for (std::uint8_t b : Hex("0A0100"))
            descriptor.push_back(b);
        remaining -= 3;
    }
    std::size_t items = 0;
    // After the odd case is handled, remaining is even, and each pass uses 2 × usages + 2 bytes,
    // so the loop ends at exactly 0. At most 500 usages per item keeps each item at 1002 bytes or
    // less.
    while (remaining >= 2) { // some usages, then an 8-byte input item
        const std::size_t usages = std::min(kUsagesPerItem, (remaining - 2) / 2);
        for (std::size_t i = 0; i < usages; ++i) {
            descriptor.push_back(0x09);
            // Usage values cycle through 1 to 100, so each fits in the item's single data byte.
            descriptor.push_back(static_cast<std::uint8_t>(1 + i % 100));
        }
        descriptor.push_back(0x81);
        descriptor.push_back(0x02);
        remaining -= 2 * usages + 2;
        ++items;
    }
    descriptor.push_back(0xC0);
    if (inputBytes)
        *inputBytes = 8 * items;
    return descriptor;
}

const Bytes& KernelTolerantMalformedDescriptor() {
    static const Bytes descriptor = Hex("0700FF0000"             // usage page in four bytes
                                        "0901A101"               // usage 1, application
                                        "B955"                   // a reserved local item
                                        "D100"                   // a reserved main item
                                        "150026FF00750895040901" // 4 bytes of
                                        "8102"                   // input
                                        "750095080902"           // 8 fields of 0 bits
                                        "8102"
                                        "C0");
    return descriptor;
}

const Bytes& BrokenDescriptor() {
    static const Bytes descriptor = Hex("0600FF0901A101150026FF"); // cut inside an item
    return descriptor;
}

// --- UsbGadget -----------------------------------------------------------------

UsbGadget::UsbGadget(Model model) : FModel(std::move(model)) {
    // -1 means never acknowledge, which Serve checks for each report.
    FDelayMs = FModel.acknowledgeAfter ? FModel.acknowledgeAfter->count() : -1;
    FRoot = "/sys/kernel/config/usb_gadget/" + FModel.name;
    // A partly built tree is taken down again, and FError stays set, so Ready() reports the
    // failure.
    if (!MakeTree())
        RemoveTree();
}

UsbGadget::~UsbGadget() {
    Unplug();
    RemoveTree();
}

bool UsbGadget::MakeTree() {
    std::error_code ec;
    const std::string strings = FRoot + "/strings/0x409";
    const std::string function = FRoot + "/functions/hid." + FModel.name;
    const std::string config = FRoot + "/configs/c.1";
    // The flag is set only after the root folder exists, so RemoveTree never touches a tree this
    // object did not start.
    if (!fs::create_directory(FRoot, ec)) {
        FError = "cannot make " + FRoot + ": " + ec.message();
        return false;
    }
    FTreeMade = true;
    // The && chain stops at the first step that fails. The function is filled completely,
    // including its descriptor and report length, before it is linked into the configuration.
    const bool ok = WriteText(FRoot + "/idVendor", Hex4(FModel.vendor)) &&
                    WriteText(FRoot + "/idProduct", Hex4(FModel.product)) &&
                    WriteText(FRoot + "/bcdDevice", Hex4(FModel.version)) &&
                    WriteText(FRoot + "/bcdUSB", "0x0200") && fs::create_directory(strings, ec) &&
                    WriteText(strings + "/manufacturer", FModel.manufacturer) &&
                    WriteText(strings + "/product", FModel.productName) &&
                    WriteText(strings + "/serialnumber", FModel.serial) &&
                    fs::create_directory(function, ec) && WriteText(function + "/protocol", "0") &&
                    WriteText(function + "/subclass", "0") &&
                    WriteText(function + "/report_length", std::to_string(FModel.reportLength)) &&
                    WriteAttribute(function + "/report_desc", FModel.descriptor.data(),
                                   FModel.descriptor.size()) &&
                    fs::create_directory(config, ec) && WriteText(config + "/MaxPower", "100");
    if (!ok) {
        FError = "cannot fill the gadget's configfs tree " + FRoot + ": " + std::strerror(errno);
        return false;
    }
    // Linking comes last, once the function and the configuration both exist.
    fs::create_symlink(function, config + "/hid." + FModel.name, ec);
    if (ec) {
        FError = "cannot link the HID function into the configuration: " + ec.message();
        return false;
    }
    return true;
}

// Return values are ignored, so a partial tree is taken down as far as it can be.
void UsbGadget::RemoveTree() {
    if (!FTreeMade)
        return;
    // configfs takes its tree apart in the reverse order, one folder at a time.
    const std::string config = FRoot + "/configs/c.1";
    ::unlink((config + "/hid." + FModel.name).c_str());
    ::rmdir(config.c_str());
    ::rmdir((FRoot + "/functions/hid." + FModel.name).c_str());
    ::rmdir((FRoot + "/strings/0x409").c_str());
    ::rmdir(FRoot.c_str());
    FTreeMade = false;
}

bool UsbGadget::Plug() {
    // Returns false when the tree is not ready and true when the gadget is already plugged, so a
    // repeated call does nothing.
    if (!Ready() || FPlugged)
        return FPlugged;
    if (!WriteText(FRoot + "/UDC", FModel.udc)) {
        FError = "cannot bind the gadget to " + FModel.udc + ": " + std::strerror(errno);
        return false;
    }
    FPlugged = true;
    // The function's character device comes with the bind; which /dev/hidgN
    // it is, its "dev" attribute tells.
    std::string devnode;
    // The node may appear some time after the bind, so the dev attribute is polled every 20 ms for
    // up to 10 s. The /dev/hidg<minor> path is accepted only if it is a character device whose
    // major and minor numbers match.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream dev(FRoot + "/functions/hid." + FModel.name + "/dev");
        unsigned devMajor = 0, devMinor = 0;
        char colon = 0;
        if (dev >> devMajor >> colon >> devMinor) {
            const std::string path = "/dev/hidg" + std::to_string(devMinor);
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
                minor(info.st_rdev) == devMinor && major(info.st_rdev) == devMajor) {
                devnode = path;
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    // Non-blocking, so a read or write in Serve cannot wait past its poll.
    FFd = devnode.empty() ? -1 : ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // FPlugged is already true on this path, so a later Unplug still unbinds the gadget.
    if (FFd < 0) {
        FError = "the gadget's /dev/hidgN did not come: " + devnode;
        return false;
    }
    FStop = false;
    // The thread starts only after FFd is open, because Serve reads from it immediately.
    FThread = std::thread([this] { Serve(); });
    return true;
}

// The thread is joined before FFd is closed, so Serve never uses a closed descriptor. Unbinding,
// by writing a newline to UDC, comes last.
void UsbGadget::Unplug() {
    if (FThread.joinable()) {
        FStop = true;
        FThread.join();
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FPlugged) {
        WriteText(FRoot + "/UDC", "\n");
        FPlugged = false;
    }
}

std::vector<Bytes> UsbGadget::Received() const {
    // Returns a copy under the lock because Serve appends from its own thread.
    std::lock_guard guard(FLock);
    return FReceived;
}

std::size_t UsbGadget::ReceivedCount() const {
    std::lock_guard guard(FLock);
    return FReceived.size();
}

// The device side: each output report is read whole (report_length bytes)
// and, after the delay, its data goes back as one input report.
void UsbGadget::Serve() {
    // Each read takes up to reportLength bytes, and only the bytes actually read are recorded.
    Bytes report(FModel.reportLength);
    while (!FStop) {
        pollfd in{FFd, POLLIN, 0};
        // The 50 ms poll timeout means FStop is checked at least that often while the device is
        // idle.
        if (::poll(&in, 1, 50) <= 0 || !(in.revents & POLLIN))
            continue;
        const ssize_t n = ::read(FFd, report.data(), report.size());
        if (n <= 0)
            continue;
        Bytes received(report.begin(), report.begin() + n);
        {
            std::lock_guard guard(FLock);
            FReceived.push_back(received);
        }
        // The delay is read again for each report, so SetAcknowledgeDelay applies from the next
        // report on.
        const long delay = FDelayMs;
        if (delay < 0)
            continue;
        // While sleeping, Serve does not check FStop, so Unplug can wait up to one delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // A short read is padded with zeros, so the acknowledgement is always one full report.
        received.resize(FModel.reportLength, 0);
        // A host that does not read its input reports holds the write back.
        pollfd out{FFd, POLLOUT, 0};
        // A host that does not read blocks POLLOUT. After one second the acknowledgement is
        // counted as dropped, not retried.
        if (::poll(&out, 1, 1000) <= 0 ||
            ::write(FFd, received.data(), received.size()) != static_cast<ssize_t>(received.size()))
            ++FDropped;
    }
}

// --- UhidDevice ----------------------------------------------------------------

UhidDevice::~UhidDevice() {
    Destroy();
}

int UhidDevice::Create(Model model) {
    // Tearing down any earlier device first lets Create be called again on the same object.
    Destroy();
    FModel = std::move(model);
    FStarted = false;
    FFd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (FFd < 0)
        return errno;
    auto event = std::make_unique<uhid_event>();
    // Zeroing makes every unused field and string tail zero. The event is built on the heap
    // because the structure is large.
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_CREATE2;
    auto& create = event->u.create2;
    CopyBounded(reinterpret_cast<char*>(create.name), sizeof create.name, FModel.name);
    CopyBounded(reinterpret_cast<char*>(create.phys), sizeof create.phys, FModel.phys);
    CopyBounded(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, FModel.uniq);
    // A descriptor longer than the event can carry is announced at its full
    // size: the kernel must refuse it, never read past the event.
    create.rd_size =
        static_cast<std::uint16_t>(std::min<std::size_t>(FModel.descriptor.size(), 0xFFFF));
    std::memcpy(create.rd_data, FModel.descriptor.data(),
                std::min(FModel.descriptor.size(), sizeof create.rd_data));
    create.bus = FModel.bus;
    create.vendor = FModel.vendor;
    create.product = FModel.product;
    create.version = FModel.version;
    if (!WriteEvent(event.get())) {
        const int error = errno;
        ::close(FFd);
        FFd = -1;
        // WriteEvent clears errno first, so a short write that sets no error is reported as EIO
        // instead of 0.
        return error ? error : EIO;
    }
    FStop = false;
    // The thread starts only after the create event has been accepted.
    FThread = std::thread([this] { Serve(); });
    return 0;
}

void UhidDevice::Destroy() {
    // The thread is joined before the destroy event and close, so Serve never reads from a closed
    // descriptor. Without a descriptor there is nothing to destroy, so a second call does nothing.
    if (FThread.joinable()) {
        FStop = true;
        FThread.join();
    }
    if (FFd < 0)
        return;
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_DESTROY;
    WriteEvent(event.get());
    ::close(FFd);
    FFd = -1;
}

bool UhidDevice::WriteEvent(const void* event) {
    // Replies from Serve and SendInput calls from the test thread both write here, and the lock
    // keeps each event whole. Every event is written at the full size of the structure.
    std::lock_guard guard(FWriteLock);
    errno = 0;
    return ::write(FFd, event, sizeof(uhid_event)) == static_cast<ssize_t>(sizeof(uhid_event));
}

bool UhidDevice::SendInput(const Bytes& report) {
    // Reports larger than UHID_DATA_MAX are refused, which also keeps the size within the 16-bit
    // field.
    if (FFd < 0 || report.size() > UHID_DATA_MAX)
        return false;
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_INPUT2;
    event->u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(event->u.input2.data, report.data(), report.size());
    return WriteEvent(event.get());
}

void UhidDevice::SetFeature(Bytes report) {
    std::lock_guard guard(FLock);
    // The first byte is the key, and a report with the same first byte replaces the earlier one.
    // An empty report makes at() throw std::out_of_range.
    FFeatures[report.at(0)] = std::move(report);
}

void UhidDevice::SetInputReport(Bytes report) {
    std::lock_guard guard(FLock);
    FInputs[report.at(0)] = std::move(report);
}

std::optional<Bytes> UhidDevice::Feature(std::uint8_t id) const {
    std::lock_guard guard(FLock);
    auto it = FFeatures.find(id);
    // Returns a copy, so the caller is not affected by later SET_REPORT requests from the kernel.
    return it == FFeatures.end() ? std::nullopt : std::optional(it->second);
}

std::vector<Bytes> UhidDevice::SetOutputReports() const {
    std::lock_guard guard(FLock);
    return FSetOutputs;
}

std::vector<Bytes> UhidDevice::WrittenOutputReports() const {
    std::lock_guard guard(FLock);
    return FWrittenOutputs;
}

void UhidDevice::Serve() {
    auto event = std::make_unique<uhid_event>();
    while (!FStop) {
        pollfd in{FFd, POLLIN, 0};
        // The 50 ms poll timeout means FStop is checked at least that often.
        if (::poll(&in, 1, 50) <= 0 || !(in.revents & POLLIN))
            continue;
        if (::read(FFd, event.get(), sizeof(uhid_event)) <= 0)
            continue;
        Answer(event.get());
    }
}

// GET_REPORT is answered from the tables (ID byte first, as the caller's
// buffer holds it), an unknown report with EIO; SET_REPORT of a feature is
// stored, of an output report recorded.
void UhidDevice::Answer(const void* raw) {
    const auto* event = static_cast<const uhid_event*>(raw);
    auto reply = std::make_unique<uhid_event>();
    std::memset(reply.get(), 0, sizeof(uhid_event));
    switch (event->type) {
    case UHID_START:
        FStarted = true;
        return;
    case UHID_OUTPUT: {
        const auto& output = event->u.output;
        std::lock_guard guard(FLock);
        FWrittenOutputs.emplace_back(
            output.data, output.data + std::min<std::size_t>(output.size, UHID_DATA_MAX));
        return;
    }
    case UHID_GET_REPORT: {
        const auto& request = event->u.get_report;
        reply->type = UHID_GET_REPORT_REPLY;
        // The reply carries the request's id so the kernel can match it to the waiting request.
        reply->u.get_report_reply.id = request.id;
        std::optional<Bytes> answer;
        {
            std::lock_guard guard(FLock);
            // Any report type other than feature is looked up in the input table.
            const auto& table = request.rtype == UHID_FEATURE_REPORT ? FFeatures : FInputs;
            if (auto it = table.find(request.rnum); it != table.end())
                answer = it->second;
        }
        // The answer is copied out under the lock and written without it, so the event write never
        // holds FLock.
        if (answer) {
            reply->u.get_report_reply.size = static_cast<std::uint16_t>(answer->size());
            std::memcpy(reply->u.get_report_reply.data, answer->data(), answer->size());
        } else {
            // With no entry, the reply has size 0 and error EIO.
            reply->u.get_report_reply.err = EIO;
        }
        WriteEvent(reply.get());
        return;
    }
    case UHID_SET_REPORT: {
        const auto& request = event->u.set_report;
        Bytes data(request.data, request.data + std::min<std::size_t>(request.size, UHID_DATA_MAX));
        {
            std::lock_guard guard(FLock);
            // Only a non-empty feature report can be stored, because the key is its first byte.
            // Other report types are neither stored nor recorded, but every SET_REPORT is still
            // answered. The reply's error stays 0 from the memset.
            if (request.rtype == UHID_FEATURE_REPORT && !data.empty())
                FFeatures[data[0]] = data;
            else if (request.rtype == UHID_OUTPUT_REPORT)
                FSetOutputs.push_back(data);
        }
        reply->type = UHID_SET_REPORT_REPLY;
        reply->u.set_report_reply.id = request.id;
        WriteEvent(reply.get());
        return;
    }
    // Other event types need no answer and are ignored.
    default:
        return;
    }
}

} // namespace kestrine::test
