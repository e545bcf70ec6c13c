// The device file of a simulated device: one per open handle.
#include "platform/posix/errnomap.h"
#include "platform/sim/simdevice.h"
#include "platform/substitute/hidclass.h"
#include "platform/win32api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kplat::sim::detail {

namespace {

// Gives each socket room for a full queue of the largest reports.
constexpr int kSocketBuffer = 1 << 20;

// Fills the caller's report (its first byte names the ID) from the report
// stored under that ID, zeros where there is none or it is shorter.
void CopyStoredReport(const std::map<UCHAR, std::vector<BYTE>>& stored, void* report, DWORD size) {
    // Precondition: size is at least 1, since every caller refuses 0. The data bytes are zeroed
    // first, then the stored report, ID byte included, is copied as far as size allows. With size
    // 8 and a stored 4-byte report, 3 data bytes come from the store and 4 stay zero. The caller's
    // ID byte is put back last.
    auto* out = static_cast<BYTE*>(report);
    const BYTE id = out[0];
    std::memset(out + 1, 0, size - 1);
    if (auto it = stored.find(id); it != stored.end())
        std::memcpy(out, it->second.data(), std::min<std::size_t>(size, it->second.size()));
    out[0] = id;
}

class SimDeviceFile final : public DeviceFile {
public:
    // FFrame holds one kind byte plus a whole input report, the largest frame the bus sends a
    // handle; a wake frame is 1 byte.
    SimDeviceFile(std::shared_ptr<SimDevice> dev, std::shared_ptr<SimBus::State> bus,
                  std::shared_ptr<Channel> channel, int fd)
        : FDevice(std::move(dev)), FBus(std::move(bus)), FChannel(std::move(channel)), FFd(fd),
          FFrame(std::size_t{FDevice->inputLength} + 1) {}

    // openFiles drops under the device lock; the bus forgets an unplugged device only once all its
    // files are closed.
    ~SimDeviceFile() override {
        // The bus sees its end hang up and closes it on its service thread.
        if (FFd >= 0)
            ::close(FFd);
        std::lock_guard guard(FDevice->lock);
        --FDevice->openFiles;
    }

    SimDeviceFile(const SimDeviceFile&) = delete;
    SimDeviceFile& operator=(const SimDeviceFile&) = delete;

    int ReportFd() override { return FFd; }

    // The checks run in a fixed order. A device without an input report fails first. Next, a
    // refused start uses up one of readStartsToRefuse, unless the count is kUntilCleared, in which
    // case it is never decreased. Only then must the buffer hold a whole report: with inputLength
    // 65, a size of 64 gives ERROR_INVALID_USER_BUFFER.
    DWORD CheckRead(DWORD size) override {
        if (FDevice->inputLength == 0)
            return ERROR_INVALID_FUNCTION;
        {
            std::lock_guard guard(FDevice->lock);
            if (FDevice->readStartsToRefuse > 0 && FDevice->readStartError != ERROR_SUCCESS) {
                if (FDevice->readStartsToRefuse != SimBus::kUntilCleared)
                    --FDevice->readStartsToRefuse;
                return FDevice->readStartError;
            }
        }
        return size < FDevice->inputLength ? ERROR_INVALID_USER_BUFFER : ERROR_SUCCESS;
    }

    // The size must equal the output caps length exactly, for example 65 with no report IDs. The
    // first byte must also name an output report that the descriptor has.
    DWORD CheckWrite(const void* report, DWORD size) override {
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        if (FDevice->outputLength == 0)
            return ERROR_INVALID_FUNCTION;
        if (size != FDevice->outputLength)
            return ERROR_INVALID_USER_BUFFER;
        if (!FDevice->HasReport(HidP_Output, *static_cast<const BYTE*>(report)))
            return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    }

    // The unplugged and failing states are checked before the socket. A pending read woken by a
    // wake frame therefore ends with their errno, and the wake frame itself stays unread. An empty
    // socket returns -1 with EAGAIN.
    long ReadReport(void* buffer, DWORD size) override {
        std::lock_guard guard(FDevice->lock);
        // A removed hidraw node reads EIO.
        if (!FDevice->plugged) {
            errno = EIO;
            return -1;
        }
        if (FDevice->readErrno) {
            errno = FDevice->readErrno;
            return -1;
        }
        for (;;) {
            const ssize_t n = ::recv(FFd, FFrame.data(), FFrame.size(), MSG_DONTWAIT);
            if (n <= 0)
                return static_cast<long>(n); // errno set; 0: the bus went away
            if (FFrame[0] != kFrameReport)
                continue;
            // With limit 2 and three reports queued, discard is 1. The first read drops the oldest
            // report and returns the second, as a full system queue would overwrite it.
            if (FChannel->queued > 0)
                --FChannel->queued;
            if (FChannel->discard > 0) {
                --FChannel->discard; // overwritten in a full queue, as on the system
                continue;
            }
            // The kind byte is left out, and the report is cut to the caller's buffer.
            const auto length = std::min<std::size_t>(static_cast<std::size_t>(n) - 1, size);
            std::memcpy(buffer, FFrame.data() + 1, length);
            return static_cast<long>(length);
        }
    }

    long WriteReport(const void* report, DWORD size) override {
        {
            // The delay is read once when the write starts. wait_until releases the lock while
            // waiting and rechecks after each notify on outputArrived, so only an unplug or a
            // delay set back to 0 ends the wait early; a new nonzero delay does not.
            std::unique_lock guard(FDevice->lock);
            // A slow device: the write waits, as a hidraw write does, until
            // the device takes the report or goes, or the delay is ended.
            if (FDevice->writeDelay.count() > 0) {
                const auto until = std::chrono::steady_clock::now() + FDevice->writeDelay;
                FDevice->outputArrived.wait_until(guard, until, [&] {
                    return !FDevice->plugged || FDevice->writeDelay.count() == 0;
                });
            }
            if (!FDevice->plugged) {
                errno = ENODEV;
                return -1;
            }
        }
        // The send runs outside the lock and never blocks. MSG_NOSIGNAL makes a closed bus end
        // give EPIPE instead of raising SIGPIPE.
        return static_cast<long>(::send(FFd, report, size, MSG_DONTWAIT | MSG_NOSIGNAL));
    }

    bool WritesBlock() override {
        std::lock_guard guard(FDevice->lock);
        return FDevice->writeDelay.count() > 0;
    }

    DWORD GetAttributes(DeviceAttributes& out) override {
        if (DWORD error = QueryState())
            return error;
        out.VendorID = FDevice->model.VendorID;
        out.ProductID = FDevice->model.ProductID;
        out.VersionNumber = FDevice->model.VersionNumber;
        return ERROR_SUCCESS;
    }

    DWORD GetReportDescriptor(std::vector<BYTE>& out) override {
        if (DWORD error = QueryState())
            return error;
        out = FDevice->model.ReportDescriptor;
        return ERROR_SUCCESS;
    }

    DWORD GetManufacturerString(WideString& out) override {
        return StringOf(FDevice->model.Manufacturer, out);
    }
    DWORD GetProductString(WideString& out) override {
        return StringOf(FDevice->model.Product, out);
    }
    DWORD GetSerialNumberString(WideString& out) override {
        return StringOf(FDevice->model.SerialNumber, out);
    }

    DWORD GetIndexedString(ULONG index, WideString& out) override {
        if (DWORD error = QueryState())
            return error;
        const SimDeviceModel& model = FDevice->model;
        // Index 0 returns the language IDs, each as one character of the text.
        if (index == 0) {
            if (model.Languages.empty())
                return ERROR_INVALID_PARAMETER;
            out.assign(model.Languages.begin(), model.Languages.end());
            return ERROR_SUCCESS;
        }
        // Strings given by index take precedence over the 1–3 defaults.
        if (auto it = model.IndexedStrings.find(index); it != model.IndexedStrings.end()) {
            out = it->second;
            return ERROR_SUCCESS;
        }
        // The descriptor strings sit at the indices a USB device usually gives them.
        const std::optional<WideString>* usual[] = {&model.Manufacturer, &model.Product,
                                                    &model.SerialNumber};
        // index is at least 1 here, so the array is read only for 1, 2 and 3.
        if (index <= 3 && *usual[index - 1]) {
            out = **usual[index - 1];
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_PARAMETER;
    }

    DWORD GetPhysicalDescriptor(std::vector<BYTE>& out) override {
        if (DWORD error = QueryState())
            return error;
        if (FDevice->model.PhysicalDescriptor.empty())
            return ERROR_NOT_SUPPORTED;
        out = FDevice->model.PhysicalDescriptor;
        return ERROR_SUCCESS;
    }

    DWORD GetFeature(void* report, DWORD size) override {
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        CopyStoredReport(FDevice->features, report, size);
        return ERROR_SUCCESS;
    }

    DWORD SetFeature(const void* report, DWORD size) override {
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        const auto* in = static_cast<const BYTE*>(report);
        // The whole buffer is stored under its ID byte; a later GetFeature with a larger buffer
        // gets zeros past it.
        FDevice->features[in[0]].assign(in, in + size);
        return ERROR_SUCCESS;
    }

    DWORD GetInputReport(void* report, DWORD size) override {
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        // Reads the last injected report of that ID; the handle's queue is left as it is.
        CopyStoredReport(FDevice->lastInput, report, size);
        return ERROR_SUCCESS;
    }

    // The report goes straight to the bus, not through the handle's socket. It skips CheckWrite's
    // length and ID checks and the write delay.
    DWORD SetOutputReport(const void* report, DWORD size) override {
        if (size == 0)
            return ERROR_INVALID_USER_BUFFER;
        if (DWORD error = QueryState())
            return error;
        const auto* in = static_cast<const BYTE*>(report);
        DeliverOutputReport(FBus, FDevice, std::vector<BYTE>(in, in + size));
        return ERROR_SUCCESS;
    }

    DWORD GetNumInputBuffers(ULONG& count) override {
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        count = FChannel->limit;
        return ERROR_SUCCESS;
    }

    DWORD SetNumInputBuffers(ULONG count) override {
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        // No range is checked here. A smaller limit takes effect through Recount: the surplus
        // oldest reports are dropped at the next read.
        FChannel->limit = count;
        FChannel->Recount();
        return ERROR_SUCCESS;
    }

    DWORD FlushQueue() override {
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        if (FFd < 0)
            return ERROR_SUCCESS;
        // The drain also removes any wake frame, which is why one is sent again below.
        while (::recv(FFd, FFrame.data(), FFrame.size(), MSG_DONTWAIT) > 0) {
        }
        FChannel->queued = 0;
        FChannel->discard = 0;
        // Failing reads must go on failing: give this handle its wake-up again.
        if (FDevice->readErrno && FChannel->busFd >= 0) {
            const BYTE wake = kFrameWake;
            ::send(FChannel->busFd, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return ERROR_SUCCESS;
    }

    DWORD GetConfiguration(HIDD_CONFIGURATION& out) override {
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        // The cookie is this handle's address, so SetConfiguration takes back only a record from
        // the same handle.
        out.cookie = this;
        out.size = sizeof(HIDD_CONFIGURATION);
        out.RingBufferSize = FChannel->limit;
        return ERROR_SUCCESS;
    }

    DWORD SetConfiguration(const HIDD_CONFIGURATION& in) override {
        std::lock_guard guard(FDevice->lock);
        if (DWORD error = QueryStateLocked())
            return error;
        // Only a record this handle gave out, with a ring size a handle accepts.
        if (in.cookie != this || in.RingBufferSize < substitute::kMinInputBuffers ||
            in.RingBufferSize > substitute::kMaxInputBuffers)
            return ERROR_INVALID_PARAMETER;
        FChannel->limit = in.RingBufferSize;
        FChannel->Recount();
        return ERROR_SUCCESS;
    }

private:
    // Unplugged is checked before Unidentifiable, so a pulled device always reports
    // ERROR_DEVICE_NOT_CONNECTED.
    DWORD QueryStateLocked() const {
        if (!FDevice->plugged)
            return ERROR_DEVICE_NOT_CONNECTED;
        if (FDevice->model.Access == SimAccess::Unidentifiable)
            return ERROR_INVALID_FUNCTION;
        return ERROR_SUCCESS;
    }

    DWORD QueryState() const {
        std::lock_guard guard(FDevice->lock);
        return QueryStateLocked();
    }

    DWORD StringOf(const std::optional<WideString>& text, WideString& out) const {
        if (DWORD error = QueryState())
            return error;
        if (!text)
            return ERROR_INVALID_PARAMETER;
        out = *text;
        return ERROR_SUCCESS;
    }

    std::shared_ptr<SimDevice> FDevice;
    std::shared_ptr<SimBus::State> FBus;
    std::shared_ptr<Channel> FChannel;
    int FFd;
    std::vector<BYTE> FFrame; // one frame from the bus: kind byte and report
};

} // namespace

// A handle opened with neither read nor write access gets no socket: its fd is -1 and its channel
// is never listed on the device, so it only answers queries. fds[0] is the handle's end and fds[1]
// the bus's. The pair is made before the lock is taken and closed again if the device went away in
// between.
DWORD OpenSimDeviceFile(const std::shared_ptr<SimDevice>& dev,
                        const std::shared_ptr<SimBus::State>& bus, DWORD access,
                        std::unique_ptr<DeviceFile>& out) {
    auto channel = std::make_shared<Channel>();
    channel->limit = dev->model.NumInputBuffers;
    channel->readable = (access & GENERIC_READ) != 0;
    int fds[2] = {-1, -1};
    const bool hasChannel = (access & (GENERIC_READ | GENERIC_WRITE)) != 0;
    if (hasChannel) {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return Win32ErrorFromErrno(errno);
        ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    }
    {
        std::lock_guard guard(dev->lock);
        // The device may have gone since the backend found it.
        if (!dev->plugged) {
            if (hasChannel) {
                ::close(fds[0]);
                ::close(fds[1]);
            }
            return ERROR_FILE_NOT_FOUND;
        }
        if (hasChannel) {
            channel->busFd = fds[1];
            dev->channels.push_back(channel);
            // A handle opened while reads fail must fail its reads too.
            if (dev->readErrno && channel->readable) {
                // The wake frame lets a read started on the new handle return and find readErrno
                // set.
                const BYTE wake = kFrameWake;
                ::send(channel->busFd, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
        ++dev->openFiles;
    }
    out = std::make_unique<SimDeviceFile>(dev, bus, std::move(channel), fds[0]);
    // The service thread is woken after the lock is released, so that it starts watching the new
    // bus end.
    if (hasChannel)
        WakeService(bus);
    return ERROR_SUCCESS;
}

} // namespace kplat::sim::detail
