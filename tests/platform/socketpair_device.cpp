/*
 * Socket-pair devices for tests. A backend maps paths to options, and opening with nonzero access
 * creates a SOCK_SEQPACKET pair: one end becomes the file's report descriptor and the other is
 * kept as the peer, which TakePeer hands out once. Files count themselves, their read attempts and
 * their I/O control calls in shared stats. ScopedBackend registers the backend for its own
 * lifetime.
 */
#include "tests/platform/socketpair_device.h"

#include "platform/win32api.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrine::test {
using namespace kplat;

Fd::~Fd() {
    reset();
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // The self check keeps reset from closing the descriptor being moved in.
    if (this != &other) {
        reset();
        FFd = other.release();
    }
    return *this;
}

// Gives up ownership without closing. The caller then owns the returned descriptor.
int Fd::release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
}

void Fd::reset() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

namespace {

class SocketPairFile : public DeviceFile {
public:
    SocketPairFile(Fd fd, const SocketPairDeviceOptions& options,
                   std::shared_ptr<SocketPairStats> stats)
        : FFd(std::move(fd)), FOptions(options), FStats(std::move(stats)) {
        ++FStats->liveFiles;
    }
    ~SocketPairFile() override { --FStats->liveFiles; }

    // -1 for an access-0 open, which has no report channel.
    int ReportFd() override { return FFd.get(); }

    // Counts the attempt, then reads through the base class.
    long ReadReport(void* buffer, DWORD size) override {
        ++FStats->readAttempts;
        return DeviceFile::ReadReport(buffer, size);
    }

    DWORD GetAttributes(DeviceAttributes& out) override {
        out = FOptions.attributes;
        return ERROR_SUCCESS;
    }

    bool SupportsIoControl(DWORD code) override { return code == FOptions.ioControlCode; }

    // Echoes the input back, so a test sees the call arrive intact.
    DWORD IoControl(DWORD, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD& returned) override {
        ++FStats->ioControlCalls;
        // The output must hold the whole echo, or the call fails.
        if (outSize < inSize)
            return ERROR_INSUFFICIENT_BUFFER;
        if (inSize > 0)
            std::memcpy(out, in, inSize);
        returned = inSize;
        return ERROR_SUCCESS;
    }

private:
    Fd FFd;
    SocketPairDeviceOptions FOptions;
    std::shared_ptr<SocketPairStats> FStats;
};

} // namespace

void SocketPairBackend::AddDevice(const WideString& path, SocketPairDeviceOptions options) {
    std::lock_guard guard(FLock);
    // Options given again for the same path replace the earlier ones.
    FDevices[path] = options;
}

bool SocketPairBackend::Claims(const WideString& path) {
    std::lock_guard guard(FLock);
    return FDevices.count(path) != 0;
}

DWORD SocketPairBackend::Open(const WideString& path, DWORD access,
                              std::unique_ptr<DeviceFile>& out) {
    std::lock_guard guard(FLock);
    auto it = FDevices.find(path);
    if (it == FDevices.end())
        return ERROR_FILE_NOT_FOUND;
    // An access-0 open is allowed even when readWriteAllowed is false.
    if (access != 0 && !it->second.readWriteAllowed)
        return ERROR_ACCESS_DENIED;
    Fd ours;
    if (access != 0) {
        int fds[2];
        // SEQPACKET keeps message boundaries, so each report is one packet. Any failure is
        // reported as ERROR_TOO_MANY_OPEN_FILES.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return ERROR_TOO_MANY_OPEN_FILES;
        ours = Fd(fds[0]);
        // A later open of the same path replaces the stored peer, and the move closes the old one.
        FPeers[path] = Fd(fds[1]);
    }
    // A query-only open has no report channel, like a handle without access.
    out = std::make_unique<SocketPairFile>(std::move(ours), it->second, FStats);
    return ERROR_SUCCESS;
}

// Returns an empty Fd if there is no peer, including on a second call for the same path.
Fd SocketPairBackend::TakePeer(const WideString& path) {
    std::lock_guard guard(FLock);
    auto it = FPeers.find(path);
    if (it == FPeers.end())
        return Fd();
    Fd peer = std::move(it->second);
    FPeers.erase(it);
    return peer;
}

ScopedBackend::ScopedBackend() : FBackend(std::make_shared<SocketPairBackend>()) {
    RegisterDeviceFileBackend(FBackend);
}

ScopedBackend::~ScopedBackend() {
    UnregisterDeviceFileBackend(FBackend);
}

} // namespace kestrine::test
