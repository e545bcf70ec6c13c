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
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

class SocketPairFile : public DeviceFile {
public:
    SocketPairFile(Fd fd, const SocketPairDeviceOptions& options,
                   std::shared_ptr<SocketPairStats> stats)
        : fd_(std::move(fd)), options_(options), stats_(std::move(stats)) {
        ++stats_->liveFiles;
    }
    ~SocketPairFile() override { --stats_->liveFiles; }

    int ReportFd() override { return fd_.get(); }

    long ReadReport(void* buffer, DWORD size) override {
        ++stats_->readAttempts;
        return DeviceFile::ReadReport(buffer, size);
    }

    DWORD GetAttributes(DeviceAttributes& out) override {
        out = options_.attributes;
        return ERROR_SUCCESS;
    }

    bool SupportsIoControl(DWORD code) override { return code == options_.ioControlCode; }

    // Echoes the input back, so a test sees the call arrive intact.
    DWORD IoControl(DWORD, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD& returned) override {
        ++stats_->ioControlCalls;
        if (outSize < inSize)
            return ERROR_INSUFFICIENT_BUFFER;
        if (inSize > 0)
            std::memcpy(out, in, inSize);
        returned = inSize;
        return ERROR_SUCCESS;
    }

private:
    Fd fd_;
    SocketPairDeviceOptions options_;
    std::shared_ptr<SocketPairStats> stats_;
};

} // namespace

void SocketPairBackend::AddDevice(const WideString& path, SocketPairDeviceOptions options) {
    std::lock_guard guard(lock_);
    devices_[path] = options;
}

bool SocketPairBackend::Claims(const WideString& path) {
    std::lock_guard guard(lock_);
    return devices_.count(path) != 0;
}

DWORD SocketPairBackend::Open(const WideString& path, DWORD access,
                              std::unique_ptr<DeviceFile>& out) {
    std::lock_guard guard(lock_);
    auto it = devices_.find(path);
    if (it == devices_.end())
        return ERROR_FILE_NOT_FOUND;
    if (access != 0 && !it->second.readWriteAllowed)
        return ERROR_ACCESS_DENIED;
    Fd ours;
    if (access != 0) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return ERROR_TOO_MANY_OPEN_FILES;
        ours = Fd(fds[0]);
        peers_[path] = Fd(fds[1]);
    }
    // A query-only open has no report channel, like a handle without access.
    out = std::make_unique<SocketPairFile>(std::move(ours), it->second, stats_);
    return ERROR_SUCCESS;
}

Fd SocketPairBackend::TakePeer(const WideString& path) {
    std::lock_guard guard(lock_);
    auto it = peers_.find(path);
    if (it == peers_.end())
        return Fd();
    Fd peer = std::move(it->second);
    peers_.erase(it);
    return peer;
}

ScopedBackend::ScopedBackend() : backend_(std::make_shared<SocketPairBackend>()) {
    RegisterDeviceFileBackend(backend_);
}

ScopedBackend::~ScopedBackend() {
    UnregisterDeviceFileBackend(backend_);
}

} // namespace kestrine::test
