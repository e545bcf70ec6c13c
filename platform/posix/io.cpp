// Handles and report transfers on POSIX: the handle table, blocking and
// overlapped reads and writes with completion routines, alertable waits,
// cancelling and device control.
//
// A transfer belongs to the thread that started it. Its data moves, its
// OVERLAPPED record is written and its completion routine runs on that thread
// only, inside an alertable wait, so the HID layer's single-threaded use of an
// overlapped record needs no lock. Other threads reach a transfer only to ask
// for its abort (CloseHandle): they set its flag and ring the owner's eventfd.
// The same eventfd carries the alert that ends a thread's alertable wait when
// it is told to end (platform/threadalert.h).
#include "platform/devicefile.h"
#include "platform/posix/backends.h"
#include "platform/posix/errnomap.h"
#include "platform/threadalert.h"
#include "platform/win32api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kplat::detail {

// Shared between a thread and those who may alert it: the thread's wake-up
// descriptor goes (-1) before the thread closes it, under the lock, so an
// alert never writes into a descriptor that was closed or reused.
struct ThreadAlert {
    std::mutex lock;
    int wakeFd = -1;
    bool alerted = false;
};

} // namespace kplat::detail

namespace {

using Clock = std::chrono::steady_clock;
using kplat::detail::ThreadAlert;

// OVERLAPPED.Internal holds an NTSTATUS as on Windows; errors are carried as
// NTSTATUS_FROM_WIN32 (error severity, facility 7) so the Win32 code comes back
// out unchanged.
constexpr ULONG_PTR kStatusFromWin32 = 0xC0070000u;

ULONG_PTR StatusFromError(DWORD error) {
    return error == ERROR_SUCCESS ? 0 : (kStatusFromWin32 | (error & 0xFFFFu));
}

DWORD ErrorFromStatus(ULONG_PTR status) {
    if (status == 0)
        return ERROR_SUCCESS;
    if ((status & 0xFFFF0000u) == kStatusFromWin32)
        return static_cast<DWORD>(status & 0xFFFFu);
    return ERROR_GEN_FAILURE;
}

struct ThreadIo;
struct OpenFile;

struct Transfer {
    std::shared_ptr<OpenFile> file;
    ThreadIo* owner = nullptr;
    bool isRead = true;
    void* buffer = nullptr;
    DWORD size = 0;
    OVERLAPPED* ovl = nullptr; // empty for a blocking transfer
    LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
    std::atomic<bool> aborted{false};
    // Written by the owner only.
    bool done = false;
    DWORD error = ERROR_IO_PENDING;
    DWORD bytes = 0;
};

struct OpenFile {
    std::shared_ptr<kplat::DeviceFile> device;
    int fd = -1;
    DWORD access = 0;
    bool overlapped = false;

    std::mutex lock;
    bool closed = false;              // guarded by lock
    std::vector<Transfer*> transfers; // in flight on this handle; guarded by lock
};

// Attaches t to its file unless the handle was closed meanwhile.
bool Attach(Transfer& t) {
    std::lock_guard guard(t.file->lock);
    if (t.file->closed)
        return false;
    t.file->transfers.push_back(&t);
    return true;
}

void Detach(Transfer& t) {
    std::lock_guard guard(t.file->lock);
    std::erase(t.file->transfers, &t);
}

// The calling thread's transfers and its wake-up descriptor.
struct ThreadIo {
    int wakeFd;
    std::deque<std::unique_ptr<Transfer>> pending;   // started, data not moved yet
    std::deque<std::unique_ptr<Transfer>> completed; // routines still to run
    std::shared_ptr<ThreadAlert> alert = std::make_shared<ThreadAlert>();

    ThreadIo() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { alert->wakeFd = wakeFd; }
    ~ThreadIo() {
        // A thread that ends drops its transfers, as the system cancels them.
        for (auto& t : pending)
            Detach(*t);
        {
            std::lock_guard guard(alert->lock);
            alert->wakeFd = -1;
        }
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    ThreadIo(const ThreadIo&) = delete;
    ThreadIo& operator=(const ThreadIo&) = delete;

    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
    void DrainWake() const {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
    }
    // Whether the thread was alerted since it last asked; the alert is used up.
    bool TakeAlert() const {
        std::lock_guard guard(alert->lock);
        return std::exchange(alert->alerted, false);
    }
};

ThreadIo& CurrentIo() {
    thread_local ThreadIo io;
    return io;
}

// Handles are never reused, so a stale handle value can only miss.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OpenFile>> files;
    std::uintptr_t next = 0x1000;
};

HandleTable& Handles() {
    // Never destroyed: threads may still close handles while the process exits.
    static auto* table = new HandleTable;
    return *table;
}

std::shared_ptr<OpenFile> Lookup(HANDLE h) {
    HandleTable& table = Handles();
    std::lock_guard guard(table.lock);
    auto it = table.files.find(reinterpret_cast<std::uintptr_t>(h));
    return it == table.files.end() ? nullptr : it->second;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Moves t's data if its descriptor is ready; answers whether t is finished.
bool Step(Transfer& t) {
    if (t.aborted.load(std::memory_order_acquire)) {
        t.error = ERROR_OPERATION_ABORTED;
        t.bytes = 0;
        return true;
    }
    kplat::DeviceFile& device = *t.file->device;
    const long moved =
        t.isRead ? device.ReadReport(t.buffer, t.size) : device.WriteReport(t.buffer, t.size);
    if (moved >= 0) {
        if (t.isRead && moved == 0 && t.size > 0) {
            // End of file on a report channel: the device is gone.
            t.error = ERROR_DEVICE_NOT_CONNECTED;
            t.bytes = 0;
        } else {
            t.error = ERROR_SUCCESS;
            t.bytes = static_cast<DWORD>(moved);
        }
        return true;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
        return false;
    t.error = kplat::Win32ErrorFromErrno(err);
    t.bytes = 0;
    return true;
}

void WriteResult(const Transfer& t) {
    if (t.ovl) {
        t.ovl->Internal = StatusFromError(t.error);
        t.ovl->InternalHigh = t.bytes;
    }
}

short PollEvents(const Transfer& t) {
    return t.isRead ? POLLIN : POLLOUT;
}

// Moves the finished transfers from pending to completed, in starting order,
// writing their results.
void CollectFinished(ThreadIo& io) {
    for (auto it = io.pending.begin(); it != io.pending.end();) {
        Transfer& t = **it;
        if (!t.done) {
            ++it;
            continue;
        }
        WriteResult(t);
        Detach(t);
        io.completed.push_back(std::move(*it));
        it = io.pending.erase(it);
    }
}

void RunCompletionRoutines(ThreadIo& io) {
    std::deque<std::unique_ptr<Transfer>> ready;
    ready.swap(io.completed);
    for (auto& t : ready) {
        // The file may be freed before the routine runs, as on the system.
        t->file.reset();
        if (t->routine)
            t->routine(t->error, t->bytes, t->ovl);
    }
}

int RemainingMs(Clock::time_point deadline, bool infinite) {
    if (infinite)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

DWORD AlertableWait(ThreadIo& io, DWORD ms) {
    const bool infinite = ms == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<pollfd> fds;
    for (;;) {
        // Taken before the poll: an alert that comes later rings the eventfd
        // and is seen in the next round.
        const bool alerted = io.TakeAlert();
        const size_t count = io.pending.size();
        fds.assign(1, pollfd{io.wakeFd, POLLIN, 0});
        bool anyAborted = false;
        for (auto& t : io.pending) {
            fds.push_back(pollfd{t->file->fd, PollEvents(*t), 0});
            anyAborted = anyAborted || t->aborted.load(std::memory_order_acquire);
        }
        const bool ready = anyAborted || !io.completed.empty() || alerted;
        const int timeout = ready ? 0 : RemainingMs(deadline, infinite);
        const int polled = ::poll(fds.data(), fds.size(), timeout);
        if (polled < 0 && errno != EINTR)
            return WAIT_FAILED;
        if (polled > 0 && fds[0].revents)
            io.DrainWake();
        for (size_t k = 0; k < count; ++k) {
            Transfer& t = *io.pending[k];
            const bool signalled = polled > 0 && fds[k + 1].revents != 0;
            if (signalled || t.aborted.load(std::memory_order_acquire))
                t.done = Step(t);
        }
        CollectFinished(io);
        const bool completions = !io.completed.empty();
        if (completions)
            RunCompletionRoutines(io);
        // As a queued procedure call does on Windows, an alert ends the wait
        // with the same value as a completion.
        if (completions || alerted)
            return WAIT_IO_COMPLETION;
        if (!infinite && Clock::now() >= deadline)
            return 0;
    }
}

// Drives one transfer of the calling thread to its end without running any
// completion routine (a blocking call, or GetOverlappedResult with bWait).
void DriveToEnd(ThreadIo& io, Transfer& t) {
    for (;;) {
        if (Step(t)) {
            t.done = true;
            return;
        }
        pollfd fds[2] = {{t.file->fd, PollEvents(t), 0}, {io.wakeFd, POLLIN, 0}};
        const int polled = ::poll(fds, 2, -1);
        if (polled > 0 && fds[1].revents)
            io.DrainWake();
    }
}

DWORD AccessFor(bool isRead) {
    return isRead ? GENERIC_READ : GENERIC_WRITE;
}

// The checks a transfer passes before it starts; ERROR_SUCCESS when it may.
DWORD CheckTransfer(const OpenFile& file, bool isRead, const void* buffer, DWORD size) {
    if (!(file.access & AccessFor(isRead)))
        return ERROR_ACCESS_DENIED;
    if (file.fd < 0)
        return ERROR_INVALID_FUNCTION;
    if (!buffer && size > 0)
        return ERROR_NOACCESS;
    return isRead ? file.device->CheckRead(size) : file.device->CheckWrite(buffer, size);
}

BOOL BlockingTransfer(HANDLE h, void* buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED ovl,
                      bool isRead) {
    if (transferred)
        *transferred = 0;
    auto file = Lookup(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    // An overlapped handle needs a record; without a completion routine the
    // transfer then completes before the call returns.
    if (file->overlapped && !ovl)
        return Fail(ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckTransfer(*file, isRead, buffer, size))
        return Fail(error);
    ThreadIo& io = CurrentIo();
    if (io.wakeFd < 0)
        return Fail(ERROR_TOO_MANY_OPEN_FILES);

    Transfer t;
    t.file = file;
    t.owner = &io;
    t.isRead = isRead;
    t.buffer = buffer;
    t.size = size;
    if (!Attach(t))
        return Fail(ERROR_INVALID_HANDLE);
    DriveToEnd(io, t);
    Detach(t);
    if (ovl) {
        ovl->Internal = StatusFromError(t.error);
        ovl->InternalHigh = t.bytes;
    }
    if (transferred)
        *transferred = t.bytes;
    if (t.error != ERROR_SUCCESS)
        return Fail(t.error);
    return TRUE;
}

BOOL StartTransfer(HANDLE h, void* buffer, DWORD size, LPOVERLAPPED ovl,
                   LPOVERLAPPED_COMPLETION_ROUTINE routine, bool isRead) {
    auto file = Lookup(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (!ovl || !file->overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckTransfer(*file, isRead, buffer, size))
        return Fail(error);
    ThreadIo& io = CurrentIo();
    if (io.wakeFd < 0)
        return Fail(ERROR_TOO_MANY_OPEN_FILES);

    auto t = std::make_unique<Transfer>();
    t->file = std::move(file);
    t->owner = &io;
    t->isRead = isRead;
    t->buffer = buffer;
    t->size = size;
    t->ovl = ovl;
    t->routine = routine;
    if (!Attach(*t))
        return Fail(ERROR_INVALID_HANDLE);
    ovl->Internal = STATUS_PENDING;
    ovl->InternalHigh = 0;
    io.pending.push_back(std::move(t));
    return TRUE;
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const WideString path(lpFileName);
    const DWORD access = dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE);
    auto backend = kplat::detail::FindDeviceFileBackend(path);
    if (!backend) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<kplat::DeviceFile> device;
    const DWORD error = backend->Open(path, access, device);
    if (error != ERROR_SUCCESS || !device) {
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<OpenFile>();
    file->fd = device->ReportFd();
    if (file->fd >= 0)
        SetNonBlocking(file->fd);
    file->device = std::move(device);
    file->access = access;
    file->overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;

    HandleTable& table = Handles();
    std::uintptr_t value;
    {
        std::lock_guard guard(table.lock);
        value = table.next;
        table.next += 4;
        table.files.emplace(value, std::move(file));
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    std::shared_ptr<OpenFile> file;
    {
        HandleTable& table = Handles();
        std::lock_guard guard(table.lock);
        auto it = table.files.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it != table.files.end()) {
            file = std::move(it->second);
            table.files.erase(it);
        }
    }
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    // The device itself is released when its last transfer lets go of it.
    std::lock_guard guard(file->lock);
    file->closed = true;
    for (Transfer* t : file->transfers) {
        t->aborted.store(true, std::memory_order_release);
        t->owner->Wake();
    }
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return BlockingTransfer(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                            lpOverlapped, true);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return BlockingTransfer(hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite,
                            lpNumberOfBytesWritten, lpOverlapped, false);
}

BOOL WINAPI ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                       LPOVERLAPPED lpOverlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    return StartTransfer(hFile, lpBuffer, nNumberOfBytesToRead, lpOverlapped, lpCompletionRoutine,
                         true);
}

BOOL WINAPI WriteFileEx(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPOVERLAPPED lpOverlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    return StartTransfer(hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpOverlapped,
                         lpCompletionRoutine, false);
}

BOOL WINAPI GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (!lpOverlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    if (lpOverlapped->Internal == STATUS_PENDING) {
        if (!bWait)
            return Fail(ERROR_IO_INCOMPLETE);
        // Only the owning thread moves a transfer's data; its completion
        // routine stays queued for the next alertable wait.
        ThreadIo& io = CurrentIo();
        auto it = std::find_if(io.pending.begin(), io.pending.end(),
                               [&](const auto& t) { return t->ovl == lpOverlapped; });
        if (it == io.pending.end())
            return Fail(ERROR_IO_INCOMPLETE);
        DriveToEnd(io, **it);
        CollectFinished(io);
    }
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    const DWORD error = ErrorFromStatus(lpOverlapped->Internal);
    if (error != ERROR_SUCCESS)
        return Fail(error);
    return TRUE;
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    if (bAlertable) {
        ThreadIo& io = CurrentIo();
        if (io.wakeFd >= 0)
            return AlertableWait(io, dwMilliseconds);
    }
    if (dwMilliseconds == INFINITE)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    return 0;
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    auto file = Lookup(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    // Only the calling thread's transfers; they end now and their routines
    // run at its next alertable wait.
    ThreadIo& io = CurrentIo();
    for (auto& t : io.pending) {
        if (t->file != file)
            continue;
        t->aborted.store(true, std::memory_order_release);
        t->done = Step(*t);
    }
    CollectFinished(io);
    return TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    auto file = Lookup(hDevice);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    // Only the codes the device file defines get anywhere near the device.
    if (!file->device->SupportsIoControl(dwIoControlCode))
        return Fail(ERROR_INVALID_FUNCTION);
    DWORD returned = 0;
    const DWORD error = file->device->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize,
                                                lpOutBuffer, nOutBufferSize, returned);
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    if (lpOverlapped) {
        lpOverlapped->Internal = StatusFromError(error);
        lpOverlapped->InternalHigh = returned;
    }
    if (error != ERROR_SUCCESS)
        return Fail(error);
    return TRUE;
}

namespace kplat {

namespace detail {

std::shared_ptr<ThreadAlert> CurrentThreadAlert() {
    return CurrentIo().alert;
}

void AlertThread(ThreadAlert& Alert) {
    std::lock_guard guard(Alert.lock);
    Alert.alerted = true;
    if (Alert.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(Alert.wakeFd, &one, sizeof one);
    }
}

} // namespace detail

std::shared_ptr<DeviceFile> DeviceFileFromHandle(HANDLE handle, DWORD* access) {
    auto file = Lookup(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (access)
        *access = file->access;
    return file->device;
}

} // namespace kplat
