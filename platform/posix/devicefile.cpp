// Defaults of the device-file interface and the registry of backends.
#include "platform/devicefile.h"

#include "platform/posix/backends.h"
#include "platform/reportdescriptor.h"
#include "platform/win32api.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace kplat {

// These defaults let every read and write pass; CheckTransfer in io.cpp asks them before a
// transfer starts, so a device file can refuse one up front.
DWORD DeviceFile::CheckRead(DWORD) {
    return ERROR_SUCCESS;
}
DWORD DeviceFile::CheckWrite(const void*, DWORD) {
    return ERROR_SUCCESS;
}

// Without a report descriptor the result is -1 with EBADF, which Win32ErrorFromErrno turns into
// ERROR_INVALID_HANDLE; otherwise read()'s own result is returned, including -1 with EAGAIN, which
// Step in io.cpp treats as not ready yet.
long DeviceFile::ReadReport(void* buffer, DWORD size) {
    const int fd = ReportFd();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return static_cast<long>(::read(fd, buffer, size));
}

long DeviceFile::WriteReport(const void* report, DWORD size) {
    const int fd = ReportFd();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // A peer that went away must give EPIPE, not kill the process with SIGPIPE.
    ssize_t written = ::send(fd, report, size, MSG_NOSIGNAL);
    // send() works only on sockets; ENOTSOCK means a plain device node, so the same report goes
    // out through write().
    if (written < 0 && errno == ENOTSOCK)
        written = ::write(fd, report, size);
    return static_cast<long>(written);
}

// Each query below answers ERROR_NOT_SUPPORTED unless a device file provides it.
DWORD DeviceFile::GetAttributes(DeviceAttributes&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetReportDescriptor(std::vector<BYTE>&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetManufacturerString(WideString&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetProductString(WideString&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetSerialNumberString(WideString&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetIndexedString(ULONG, WideString&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetPhysicalDescriptor(std::vector<BYTE>&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetFeature(void*, DWORD) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::SetFeature(const void*, DWORD) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetInputReport(void*, DWORD) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::SetOutputReport(const void*, DWORD) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetNumInputBuffers(ULONG&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::SetNumInputBuffers(ULONG) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::FlushQueue() {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::GetConfiguration(HIDD_CONFIGURATION&) {
    return ERROR_NOT_SUPPORTED;
}
DWORD DeviceFile::SetConfiguration(const HIDD_CONFIGURATION&) {
    return ERROR_NOT_SUPPORTED;
}
// No code is supported here, so DeviceIoControl refuses before IoControl is reached; IoControl
// itself still zeroes returned.
bool DeviceFile::SupportsIoControl(DWORD) {
    return false;
}
DWORD DeviceFile::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD& returned) {
    returned = 0;
    return ERROR_INVALID_FUNCTION;
}

namespace {

// Backends are asked in registration order, so the first registered one that claims a path wins.
struct BackendRegistry {
    std::mutex lock;
    std::vector<std::shared_ptr<DeviceFileBackend>> backends;
};

BackendRegistry& Backends() {
    // Never destroyed: handles may still be opened while the process exits.
    static auto* registry = new BackendRegistry;
    return *registry;
}

} // namespace

// A null backend, or one already registered, is ignored, so each backend is asked at most once.
void RegisterDeviceFileBackend(std::shared_ptr<DeviceFileBackend> backend) {
    if (!backend)
        return;
    BackendRegistry& registry = Backends();
    std::lock_guard guard(registry.lock);
    if (std::find(registry.backends.begin(), registry.backends.end(), backend) ==
        registry.backends.end())
        registry.backends.push_back(std::move(backend));
}

// Matches by pointer; a backend that is not registered leaves the list unchanged.
void UnregisterDeviceFileBackend(const std::shared_ptr<DeviceFileBackend>& backend) {
    BackendRegistry& registry = Backends();
    std::lock_guard guard(registry.lock);
    std::erase(registry.backends, backend);
}

namespace detail {

// The list is copied under the lock, so one backend may be unregistered during the search and
// still be asked.
std::shared_ptr<DeviceFileBackend> FindDeviceFileBackend(const WideString& path) {
    std::vector<std::shared_ptr<DeviceFileBackend>> backends;
    {
        BackendRegistry& registry = Backends();
        std::lock_guard guard(registry.lock);
        backends = registry.backends;
    }
    // Asked outside the lock: a backend may look at the system meanwhile.
    for (auto& backend : backends)
        if (backend->Claims(path))
            return backend;
    return nullptr;
}

} // namespace detail
} // namespace kplat

namespace kplat {

// On any failure out is left empty, so a caller never sees part of a descriptor; the last error is
// the device file's error or the one set by the handle lookup.
bool GetReportDescriptorOfHandle(HANDLE handle, std::vector<BYTE>& out) {
    out.clear();
    const std::shared_ptr<DeviceFile> file = DeviceFileFromHandle(handle);
    if (!file)
        return false; // last error set by the lookup
    const DWORD error = file->GetReportDescriptor(out);
    if (error != ERROR_SUCCESS) {
        out.clear();
        SetLastError(error);
        return false;
    }
    return true;
}

} // namespace kplat
