#include "platform/linux/hidrawfile.h"

#include "platform/hidparse/hidparse.h"
#include "platform/linux/hidrawnode.h"
#include "platform/linux/nodefacts.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/udevsource.h"
#include "platform/linux/usbstrings.h"
#include "platform/posix/errnomap.h"
#include "platform/substitute/setupapi.h"
#include "platform/trace.h"
#include "platform/win32api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

// Kernel headers older than the ioctls still describe the same numbers.
#ifndef HIDIOCGRAWUNIQ
#define HIDIOCGRAWUNIQ(len) _IOC(_IOC_READ, 'H', 0x08, len)
#endif
#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif
#ifndef HIDIOCSOUTPUT
#define HIDIOCSOUTPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0B, len)
#endif

namespace kplat::hidraw {

namespace {

// hidraw queues 64 reports per open file, fixed in the kernel.
constexpr ULONG kHidrawInputBuffers = 64;
// The length field of an ioctl number.
constexpr DWORD kMaxIoctlLength = _IOC_SIZEMASK;
// Enough reads to empty a full queue even while the device keeps sending.
constexpr int kFlushReadLimit = 4 * kHidrawInputBuffers;
constexpr LANGID kEnglishUnitedStates = 0x0409;

bool IsDigits(const WideString& text, std::size_t from) {
    return from < text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](WCHAR c) { return c >= u'0' && c <= u'9'; });
}

DWORD OpenError(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND; // gone, maybe since the enumeration
    default:
        return Win32ErrorFromErrno(err);
    }
}

const char* AccessName(DWORD access) {
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    return read && write ? "read/write" : read ? "read" : write ? "write" : "query";
}

// A node that had granted the access and no longer opens: gone since, or
// its permissions taken away.
DWORD DeferredOpenError(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_DEVICE_NOT_CONNECTED;
    default:
        return Win32ErrorFromErrno(err);
    }
}

int OpenFlags(DWORD access) {
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    const int mode = read && write ? O_RDWR : read ? O_RDONLY : O_WRONLY;
    return mode | O_NONBLOCK | O_CLOEXEC;
}

// Opens the node with access, and notes in its facts whether that access is
// granted. -1 with errno on failure.
int OpenDevnode(NodeFacts& facts, DWORD access) {
    const int fd = ::open(facts.Node().devnode.c_str(), OpenFlags(access));
    const int err = errno;
    if (fd >= 0)
        facts.Grant(access);
    else if (err == EACCES || err == EPERM)
        facts.Withdraw(access);
    if (fd < 0)
        KPLAT_TRACE("hidraw", "open \"%s\" (%s) failed: %s", facts.Node().devnode.c_str(),
                    AccessName(access), ErrnoText(err).c_str());
    errno = err; // the seam's own record names it too
    return fd;
}

// The preparsed report descriptor, owned.
struct ParsedDeleter {
    void operator()(_HIDP_PREPARSED_DATA* data) const { hidparse::FreePreparsedData(data); }
};
using ParsedPtr = std::unique_ptr<_HIDP_PREPARSED_DATA, ParsedDeleter>;

class HidrawFile final : public DeviceFile {
public:
    // fd is the node opened with access, or -1: a query-only file (access 0)
    // or one that opens the node when it first needs it.
    HidrawFile(std::shared_ptr<NodeFacts> facts, DWORD access, int fd,
               std::shared_ptr<ScanRequests> requests)
        : FFacts(std::move(facts)), FAccess(access & (GENERIC_READ | GENERIC_WRITE)), FFd(fd),
          FRequests(std::move(requests)) {}
    ~HidrawFile() override {
        if (FFd >= 0)
            ::close(FFd);
    }
    HidrawFile(const HidrawFile&) = delete;
    HidrawFile& operator=(const HidrawFile&) = delete;

    // Learns the report lengths and whether reports carry IDs, once, when the
    // first read or write needs them: a handle opened only to identify the
    // device (every scan opens each one) costs no descriptor ioctls. A
    // descriptor that cannot be read leaves the checks to the kernel.
    void LearnReports() {
        std::call_once(FLearned, [this] { LearnReportsOnce(); });
    }

    void LearnReportsOnce() {
        std::vector<BYTE> descriptor;
        if (GetReportDescriptor(descriptor) != ERROR_SUCCESS || descriptor.empty())
            return;
        FParsed.reset(hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size()));
        if (!FParsed)
            return;
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(FParsed.get(), &caps);
        FInputLength = caps.InputReportByteLength;
        FOutputLength = caps.OutputReportByteLength;
        FUsesIds = hidparse::UsesReportIds(FParsed.get());
    }

    int ReportFd() override { return FFd; }

    DWORD OpenReportChannel() override { return OpenNode(); }

    DWORD CheckRead(DWORD size) override {
        LearnReports();
        if (!FParsed)
            return ERROR_SUCCESS;
        if (FInputLength == 0)
            return ERROR_INVALID_FUNCTION;
        return size < FInputLength ? ERROR_INVALID_USER_BUFFER : ERROR_SUCCESS;
    }

    DWORD CheckWrite(const void* report, DWORD size) override {
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        LearnReports();
        if (!FParsed)
            return ERROR_SUCCESS;
        if (FOutputLength == 0)
            return ERROR_INVALID_FUNCTION;
        if (size != FOutputLength)
            return ERROR_INVALID_USER_BUFFER;
        std::vector<char> scratch(FOutputLength);
        const UCHAR id = *static_cast<const UCHAR*>(report);
        if (hidparse::HidP_InitializeReportForID(HidP_Output, id, FParsed.get(), scratch.data(),
                                                 FOutputLength) != HIDP_STATUS_SUCCESS)
            return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    }

    long ReadReport(void* buffer, DWORD size) override {
        const long n = ReadFromNode(buffer, size);
        CountGoneErrors(n, EIO);
        return n;
    }

    long WriteReport(const void* report, DWORD size) override {
        const int fd = FFd;
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        const long n = static_cast<long>(::write(fd, report, size));
        CountGoneErrors(n, ENODEV);
        return n;
    }

    DWORD GetAttributes(DeviceAttributes& out) override {
        const DWORD error = ReadAttributes(out);
        // A node that does not answer is not trusted with a later open
        // either: the next one opens it and asks it again.
        if (error != ERROR_SUCCESS && FAccess != 0)
            FFacts->Withdraw(FAccess);
        if (error == ERROR_SUCCESS)
            KeepKernelTexts();
        if (FRequests) {
            if (error == ERROR_SUCCESS)
                FRequests->Identified(Node().devnode);
            else
                FRequests->IdentificationFailed(Node().devnode);
        }
        return error;
    }

    // One read of the node, a report put in the caller's form.
    long ReadFromNode(void* buffer, DWORD size) {
        const int fd = FFd;
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        LearnReports();
        if (!FParsed || size == 0)
            return static_cast<long>(::read(fd, buffer, size));
        auto* out = static_cast<BYTE*>(buffer);
        ssize_t n;
        if (FUsesIds) {
            n = ::read(fd, out, size);
        } else {
            // hidraw leaves the ID byte out when the device has none; Windows
            // hands such reports out behind a 0 byte.
            n = ::read(fd, out + 1, size - 1);
            if (n >= 0) {
                out[0] = 0;
                ++n;
            }
        }
        if (n < 0)
            return -1;
        // Windows hands out whole reports of the caps length: a shorter
        // report (another ID, or a device sending less) is padded with zeros.
        // CheckRead made sure the buffer holds that length.
        if (n < FInputLength) {
            std::memset(out + n, 0, static_cast<std::size_t>(FInputLength - n));
            n = FInputLength;
        }
        return static_cast<long>(n);
    }

    // Counts the transfers in a row that failed with goneErrno (EIO for a
    // read, ENODEV for a write: what the kernel gives once the device is
    // gone); at kGoneErrorLimit the node counts as unplugged. Keeps errno.
    void CountGoneErrors(long result, int goneErrno) {
        if (result >= 0) {
            FGoneErrors.store(0, std::memory_order_relaxed);
            return;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return;
        if (err != goneErrno && err != ENODEV) {
            FGoneErrors.store(0, std::memory_order_relaxed);
            return;
        }
        if (FGoneErrors.fetch_add(1, std::memory_order_relaxed) + 1 == kGoneErrorLimit && FRequests)
            FRequests->NodeGone(Node());
        errno = err;
    }

    // The kernel's hidraw write waits for the device (up to its own USB
    // time-out of a few seconds) even on a non-blocking descriptor.
    bool WritesBlock() override { return true; }

    // The node's own answer on an open node; the kernel's hid device in
    // sysfs says the same (HID_ID) where the node is not open.
    DWORD ReadAttributes(DeviceAttributes& out) {
        if (const int fd = FFd; fd >= 0) {
            hidraw_devinfo info{};
            if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0)
                return IoctlFailed("HIDIOCGRAWINFO", errno);
            // The kernel declares the IDs signed; they are 16-bit unsigned.
            out.VendorID = static_cast<USHORT>(info.vendor);
            out.ProductID = static_cast<USHORT>(info.product);
        } else {
            HidIdentity identity;
            if (DWORD error = Confirmed([&] { return FFacts->Identity(identity); }))
                return error;
            out.VendorID = identity.VendorID;
            out.ProductID = identity.ProductID;
        }
        out.VersionNumber = FFacts->Version();
        return ERROR_SUCCESS;
    }

    DWORD GetReportDescriptor(std::vector<BYTE>& out) override {
        const int fd = FFd;
        if (fd < 0)
            return Confirmed([&] { return FFacts->ReportDescriptor(out); });
        int size = 0;
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0)
            return IoctlFailed("HIDIOCGRDESCSIZE", errno);
        if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
            return ERROR_INVALID_DATA;
        // HIDIOCGRDESC refuses a request for all HID_MAX_DESCRIPTOR_SIZE
        // bytes (the kernel allows one less); sysfs hands the same bytes out.
        if (size == HID_MAX_DESCRIPTOR_SIZE)
            return FFacts->ReportDescriptor(out);
        hidraw_report_descriptor descriptor{};
        descriptor.size = static_cast<__u32>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
            return IoctlFailed("HIDIOCGRDESC", errno);
        const std::size_t length =
            std::min<std::size_t>(descriptor.size, static_cast<std::size_t>(size));
        out.assign(descriptor.value, descriptor.value + length);
        return ERROR_SUCCESS;
    }

    DWORD GetManufacturerString(WideString& out) override {
        return KeptString(NodeString::Manufacturer, out);
    }

    DWORD GetProductString(WideString& out) override {
        if (Node().IsUsb() || FAccess == 0)
            return KeptString(NodeString::Product, out);
        char name[256] = {};
        return KernelString(KernelText::Name, HIDIOCGRAWNAME(sizeof name), name, sizeof name, out);
    }

    DWORD GetSerialNumberString(WideString& out) override {
        if (Node().IsUsb() || FAccess == 0)
            return KeptString(NodeString::Serial, out);
        char uniq[256] = {};
        const DWORD error =
            KernelString(KernelText::Uniq, HIDIOCGRAWUNIQ(sizeof uniq), uniq, sizeof uniq, out);
        // Kernels before 5.6 lack the ioctl; the hid device's HID_UNIQ says the same.
        if (error == ERROR_NOT_SUPPORTED)
            return KeptString(NodeString::Serial, out);
        return error == ERROR_SUCCESS && out.empty() ? ERROR_INVALID_PARAMETER : error;
    }

    DWORD GetIndexedString(ULONG index, WideString& out) override {
        if (index > 0xFF)
            return ERROR_INVALID_PARAMETER;
        if (Node().IsUsb()) {
            const DWORD asked = AskDeviceForString(static_cast<BYTE>(index), out);
            if (asked == ERROR_SUCCESS || asked == ERROR_INVALID_PARAMETER ||
                asked == ERROR_DEVICE_NOT_CONNECTED)
                return asked;
        }
        return index == 0 ? SysfsLanguageList(out) : SysfsIndexedString(index, out);
    }

    DWORD GetFeature(void* report, DWORD size) override {
        return ReportIoctl("HIDIOCGFEATURE", HIDIOCGFEATURE(0), report, size);
    }
    DWORD SetFeature(const void* report, DWORD size) override {
        std::vector<BYTE> copy(static_cast<const BYTE*>(report),
                               static_cast<const BYTE*>(report) + size);
        return ReportIoctl("HIDIOCSFEATURE", HIDIOCSFEATURE(0), copy.data(), size);
    }
    DWORD GetInputReport(void* report, DWORD size) override {
        return ReportIoctl("HIDIOCGINPUT", HIDIOCGINPUT(0), report, size);
    }
    DWORD SetOutputReport(const void* report, DWORD size) override {
        std::vector<BYTE> copy(static_cast<const BYTE*>(report),
                               static_cast<const BYTE*>(report) + size);
        return ReportIoctl("HIDIOCSOUTPUT", HIDIOCSOUTPUT(0), copy.data(), size);
    }

    DWORD GetNumInputBuffers(ULONG& count) override {
        count = kHidrawInputBuffers;
        return ERROR_SUCCESS;
    }

    DWORD SetNumInputBuffers(ULONG count) override {
        return count == kHidrawInputBuffers ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }

    DWORD FlushQueue() override {
        const int fd = FFd;
        if (fd < 0)
            return ERROR_SUCCESS; // no queue: query only, or not opened yet
        BYTE scratch[4096];
        for (int i = 0; i < kFlushReadLimit; ++i) {
            if (::read(fd, scratch, sizeof scratch) >= 0)
                continue;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADF)
                return ERROR_SUCCESS; // empty, or a write-only file
            return Win32ErrorFromErrno(errno);
        }
        return ERROR_SUCCESS;
    }

    DWORD GetConfiguration(HIDD_CONFIGURATION& out) override {
        out.cookie = this;
        out.size = sizeof(HIDD_CONFIGURATION);
        out.RingBufferSize = kHidrawInputBuffers;
        return ERROR_SUCCESS;
    }

    DWORD SetConfiguration(const HIDD_CONFIGURATION& in) override {
        // Only a record this file gave out, with the one ring size hidraw has.
        if (in.cookie != this || in.RingBufferSize != kHidrawInputBuffers)
            return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    }

private:
    // The error for a failed ioctl, traced with the node and errno.
    DWORD IoctlFailed(const char* request, int err) const {
        KPLAT_TRACE("hidraw", "ioctl %s on \"%s\" failed: %s", request, Node().devnode.c_str(),
                    ErrnoText(err).c_str());
        return Win32ErrorFromErrno(err);
    }

    const HidrawNode& Node() const { return FFacts->Node(); }

    // What read() gives from the node's kept facts, or the error of a node
    // that has gone meanwhile, as a read of its sysfs files would fail.
    template <class Read> DWORD Confirmed(Read&& read) {
        if (DWORD gone = FFacts->Confirmed())
            return gone;
        return read();
    }

    DWORD KeptString(NodeString which, WideString& out) {
        return Confirmed([&] { return FFacts->String(which, out); });
    }

    // A report ioctl whose length is part of the request number: base is the
    // request made with length 0.
    DWORD ReportIoctl(const char* name, unsigned long base, void* report, DWORD size) {
        if (FAccess == 0)
            return ERROR_ACCESS_DENIED; // query only: the device itself is not open
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        if (size > kMaxIoctlLength)
            return ERROR_INVALID_PARAMETER;
        if (DWORD error = OpenNode())
            return error;
        const unsigned long request = base | (static_cast<unsigned long>(size) << _IOC_SIZESHIFT);
        if (::ioctl(FFd, request, report) < 0)
            return IoctlFailed(name, errno);
        return ERROR_SUCCESS;
    }

    // While the node is open to identify the device, the kernel's name and
    // uniq of a non-USB node are asked too: the handles that read the
    // strings next (every arrival's) then need not open the node again.
    void KeepKernelTexts() {
        const int fd = FFd;
        if (fd < 0 || Node().IsUsb())
            return;
        char text[256] = {};
        if (!FFacts->KernelTextOf(KernelText::Name))
            KeepIoctlText(fd, KernelText::Name, HIDIOCGRAWNAME(sizeof text), text, sizeof text);
        if (!FFacts->KernelTextOf(KernelText::Uniq))
            KeepIoctlText(fd, KernelText::Uniq, HIDIOCGRAWUNIQ(sizeof text), text, sizeof text);
    }

    // The text an ioctl gives on fd, kept in the node's facts; none on failure.
    std::optional<std::string> KeepIoctlText(int fd, KernelText which, unsigned long request,
                                             char* buffer, std::size_t size) {
        const int n = ::ioctl(fd, request, buffer);
        if (n < 0)
            return std::nullopt;
        std::string text(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), size));
        FFacts->KeepKernelText(which, text);
        return text;
    }

    // A text the kernel gives through the open node; the node's kept one
    // when an earlier handle asked already (it never changes while the node
    // is the same device), so a handle that has not opened the node need
    // not open it for that.
    DWORD KernelString(KernelText which, unsigned long request, char* buffer, std::size_t size,
                       WideString& out) {
        if (std::optional<std::string> kept = FFacts->KernelTextOf(which)) {
            if (DWORD gone = FFacts->Confirmed())
                return gone;
            out = DecodeUtf8(*kept, kDeviceStringMaxUnits);
            return ERROR_SUCCESS;
        }
        if (DWORD error = OpenNode())
            return error;
        const std::optional<std::string> text = KeepIoctlText(FFd, which, request, buffer, size);
        if (!text)
            return IoctlFailed(which == KernelText::Name ? "HIDIOCGRAWNAME" : "HIDIOCGRAWUNIQ",
                               errno);
        out = DecodeUtf8(*text, kDeviceStringMaxUnits);
        return ERROR_SUCCESS;
    }

    // The device's own answer through usbfs, in its first language.
    DWORD AskDeviceForString(BYTE index, WideString& out) {
        const std::string usbDevnode = FFacts->UsbDevnode();
        if (index == 0)
            return ReadUsbStringDescriptor(usbDevnode, 0, 0, out);
        WideString languages;
        const DWORD error = ReadUsbStringDescriptor(usbDevnode, 0, 0, languages);
        if (error != ERROR_SUCCESS)
            return error;
        if (languages.empty())
            return ERROR_INVALID_PARAMETER;
        return ReadUsbStringDescriptor(usbDevnode, index, languages.front(), out);
    }

    // Where the device cannot be asked: sysfs keeps no language list, but
    // the strings it shows were read in the device's first language, which
    // in practice is US English. So a device with strings reports 0x0409,
    // one without strings has no list.
    DWORD SysfsLanguageList(WideString& out) {
        if (!HasAnyString(Node()))
            return AbsentOrGone(Node(), ERROR_INVALID_PARAMETER);
        out.assign(1, kEnglishUnitedStates);
        return ERROR_SUCCESS;
    }

    // The three strings of the device descriptor are the only ones sysfs
    // keeps; their indices come from the descriptor itself.
    DWORD SysfsIndexedString(ULONG index, WideString& out) {
        const StringIndices indices = ReadStringIndices(Node());
        if (index == indices.Manufacturer)
            return ReadNodeString(Node(), NodeString::Manufacturer, out);
        if (index == indices.Product)
            return ReadNodeString(Node(), NodeString::Product, out);
        if (index == indices.Serial)
            return ReadNodeString(Node(), NodeString::Serial, out);
        return AbsentOrGone(Node(), ERROR_INVALID_PARAMETER);
    }

    // Opens the node with the file's access if it is not open yet: a file
    // whose access the node granted before opens it only now.
    DWORD OpenNode() {
        if (FFd >= 0 || FAccess == 0)
            return ERROR_SUCCESS;
        std::lock_guard guard(FOpenLock);
        if (FFd >= 0)
            return ERROR_SUCCESS;
        const int fd = OpenDevnode(*FFacts, FAccess);
        if (fd < 0)
            return DeferredOpenError(errno);
        FFd = fd;
        return ERROR_SUCCESS;
    }

    const std::shared_ptr<NodeFacts> FFacts;
    const DWORD FAccess;  // GENERIC_READ and/or GENERIC_WRITE, 0 for query only
    std::atomic<int> FFd; // -1 while the node is not open
    std::mutex FOpenLock;
    const std::shared_ptr<ScanRequests> FRequests;
    std::atomic<int> FGoneErrors{0}; // read or write failures in a row, as of a gone device
    std::once_flag FLearned;
    ParsedPtr FParsed;
    USHORT FInputLength = 0;
    USHORT FOutputLength = 0;
    bool FUsesIds = true;
};

} // namespace

bool HidrawBackend::Claims(const WideString& path) {
    static constexpr std::u16string_view kPrefix = u"/dev/hidraw";
    return path.size() > kPrefix.size() &&
           std::u16string_view(path).substr(0, kPrefix.size()) == kPrefix &&
           IsDigits(path, kPrefix.size());
}

DWORD HidrawBackend::Open(const WideString& path, DWORD access, std::unique_ptr<DeviceFile>& out) {
    if (!Claims(path))
        return ERROR_FILE_NOT_FOUND;
    const std::string devnode(path.begin(), path.end()); // ASCII, as Claims checked
    std::shared_ptr<NodeFacts> facts = FSource ? FSource->FactsOf(devnode) : nullptr;
    if (!facts) {
        HidrawNode node;
        if (!FindNode(*FApi, devnode, node)) {
            KPLAT_TRACE("hidraw", "open \"%s\" (%s) failed: udev knows no such hidraw node",
                        devnode.c_str(), AccessName(access));
            // The last way the HID layer opens a node: it will not be identified.
            if (access == 0 && FRequests)
                FRequests->IdentificationFailed(devnode);
            return ERROR_FILE_NOT_FOUND;
        }
        facts = std::make_shared<NodeFacts>(std::move(node));
        if (FSource)
            FSource->Remember(facts);
    }
    // A node that granted this access before is opened only when the file
    // first needs it: the handles that identify a device and read its
    // strings (every scan makes one for each device) never open it.
    int fd = -1;
    if ((access & (GENERIC_READ | GENERIC_WRITE)) && !facts->Granted(access)) {
        fd = OpenDevnode(*facts, access);
        if (fd < 0)
            return OpenError(errno);
    } else if (!(access & (GENERIC_READ | GENERIC_WRITE))) {
        KPLAT_TRACE("hidraw", "\"%s\" opened for queries only: no file, sysfs answers",
                    devnode.c_str());
    }
    out = std::make_unique<HidrawFile>(std::move(facts), access, fd, FRequests);
    return ERROR_SUCCESS;
}

bool HidrawBackend::Answers(const std::string& devnode) {
    const WideString path(devnode.begin(), devnode.end());
    std::unique_ptr<DeviceFile> file;
    if (Open(path, GENERIC_READ | GENERIC_WRITE, file) != ERROR_SUCCESS &&
        Open(path, 0, file) != ERROR_SUCCESS)
        return false;
    DeviceAttributes attributes;
    return file->GetAttributes(attributes) == ERROR_SUCCESS;
}

} // namespace kplat::hidraw
