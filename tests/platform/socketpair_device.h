// A device-file backend for tests: every open makes a SOCK_SEQPACKET pair,
// which keeps report boundaries and truncates a short read like hidraw. The
// test holds the device's end of each pair (the "peer") and plays the device
// through it.
#pragma once

#include "platform/devicefile.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrine::test {
using namespace kplat;

// Closes a descriptor once.
class Fd {
public:
    explicit Fd(int fd = -1) : FFd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : FFd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return FFd; }
    int release();
    void reset();

private:
    int FFd;
};

struct SocketPairDeviceOptions {
    DeviceAttributes attributes{0x1234, 0x0001, 0x0100};
    bool readWriteAllowed = true;
    // The one device-control code this device defines.
    DWORD ioControlCode = 0x000B0003;
};

struct SocketPairStats {
    std::atomic<int> liveFiles{0};
    std::atomic<int> ioControlCalls{0};
    std::atomic<int> readAttempts{0}; // ReadReport calls, including those that found nothing
};

class SocketPairBackend : public DeviceFileBackend {
public:
    // Paths the backend claims; not registered until Register().
    void AddDevice(const WideString& path, SocketPairDeviceOptions options = {});
    bool Claims(const WideString& path) override;
    DWORD Open(const WideString& path, DWORD access, std::unique_ptr<DeviceFile>& out) override;

    // The device's end of the pair made by the last open of path.
    Fd TakePeer(const WideString& path);

    SocketPairStats& Stats() { return *FStats; }

private:
    std::mutex FLock;
    std::map<WideString, SocketPairDeviceOptions> FDevices;
    std::map<WideString, Fd> FPeers;
    std::shared_ptr<SocketPairStats> FStats = std::make_shared<SocketPairStats>();
};

// Registers a backend for the test's lifetime.
class ScopedBackend {
public:
    ScopedBackend();
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
    SocketPairBackend& operator*() { return *FBackend; }
    SocketPairBackend* operator->() { return FBackend.get(); }

private:
    std::shared_ptr<SocketPairBackend> FBackend;
};

} // namespace kestrine::test
