// Handles and report transfers on POSIX: the handle table, blocking and
// overlapped reads and writes with completion routines, alertable waits,
// cancelling and device control.
//
// A transfer belongs to the thread that started it. Its data moves, its
// OVERLAPPED record is written and its completion routine runs on that thread
// only, inside an alertable wait, so the HID layer's single-threaded use of an
// overlapped record needs no lock. Other threads reach a transfer only to ask
// for its abort (CloseHandle): they set its flag and ring the owner's eventfd.
//
// One exception keeps that promise for devices whose writes block in the
// system whatever the descriptor's mode (hidraw): their overlapped writes move
// on a writer thread of the handle (writer.cpp), in order, from a copy of the
// report. The owner still sees the transfer complete, and its routine run,
// only in its own alertable waits, and can cancel it while the device holds
// it; a write the device has started then still ends on the writer, unseen.
//
// The same eventfd carries the alert that ends a thread's alertable wait when
// it is told to end (platform/threadalert.h).
#include "platform/devicefile.h"
#include "platform/posix/backends.h"
#include "platform/posix/errnomap.h"
#include "platform/posix/writer.h"
#include "platform/threadalert.h"
#include "platform/trace.h"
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

namespace {

using Clock = std::chrono::steady_clock;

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

} // namespace

namespace kplat::detail {

// The alert of a thread rings its wake-up descriptor, which the alert keeps
// open: ringing a thread that has ended reaches nobody.
struct ThreadAlert {
    explicit ThreadAlert(std::shared_ptr<WakeSignal> Wake) : wake(std::move(Wake)) {}
    std::shared_ptr<WakeSignal> wake;
    std::atomic<bool> alerted{false};
};

} // namespace kplat::detail

namespace {

struct Transfer {
    std::shared_ptr<OpenFile> file;
    std::shared_ptr<kplat::detail::WriteJob> job; // set when a writer thread moves the data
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
    WideString path; // for the trace
    // The report descriptor, -1 until the device file has one (set once,
    // under lock, by the first transfer that finds none).
    std::atomic<int> fd{-1};
    DWORD access = 0;
    bool overlapped = false;

    std::mutex lock;
    bool closed = false;              // guarded by lock
    std::vector<Transfer*> transfers; // in flight on this handle; guarded by lock
    // Made by the first write that needs it; guarded by lock. It goes with
    // the file, once no transfer refers to the file any more.
    std::unique_ptr<kplat::detail::ReportWriter> writer;

    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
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
    std::shared_ptr<kplat::detail::WakeSignal> wake = std::make_shared<kplat::detail::WakeSignal>();
    int wakeFd = wake->fd;
    std::deque<std::unique_ptr<Transfer>> pending;   // started, data not moved yet
    std::deque<std::unique_ptr<Transfer>> completed; // routines still to run
    std::shared_ptr<kplat::detail::ThreadAlert> alert =
        std::make_shared<kplat::detail::ThreadAlert>(wake);

    ThreadIo() = default;
    ~ThreadIo() {
        // A thread that ends drops its transfers, as the system cancels them.
        for (auto& t : pending) {
            if (t->job)
                t->job->abandoned.store(true, std::memory_order_release);
            Detach(*t);
        }
    }
    ThreadIo(const ThreadIo&) = delete;
    ThreadIo& operator=(const ThreadIo&) = delete;

    void Wake() const { wake->Ring(); }
    void DrainWake() const {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
    }
    // Whether the thread was alerted since it last asked; the alert is used up.
    bool TakeAlert() const { return alert->alerted.exchange(false, std::memory_order_acq_rel); }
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

// Hands a write to the handle's writer thread, made on first use when
// mayStart is set; false when the write moves on the calling thread.
bool QueueWrite(Transfer& t, const ThreadIo& io, bool mayStart) {
    OpenFile& file = *t.file;
    kplat::detail::ReportWriter* writer;
    {
        std::lock_guard guard(file.lock);
        if (!file.writer) {
            if (!mayStart || !file.device->WritesBlock())
                return false;
            file.writer =
                std::make_unique<kplat::detail::ReportWriter>(file.device, file.fd.load());
        }
        writer = file.writer.get(); // lives as long as the file that t holds
    }
    t.job = writer->Queue(t.buffer, t.size, io.wake);
    return true;
}

// A queued write: finished once the writer is done with it.
bool TakeJobResult(Transfer& t) {
    if (!t.job->done.load(std::memory_order_acquire))
        return false;
    t.error = t.job->error;
    t.bytes = t.job->bytes;
    return true;
}

const char* Direction(bool isRead) {
    return isRead ? "read" : "write";
}

const char* AccessText(DWORD access) {
    switch (access & (GENERIC_READ | GENERIC_WRITE)) {
    case GENERIC_READ | GENERIC_WRITE:
        return "read/write";
    case GENERIC_READ:
        return "read";
    case GENERIC_WRITE:
        return "write";
    default:
        return "query";
    }
}

// Refusals and failures of a transfer; a transfer that succeeds or is still
// pending leaves no record (a read thread makes many).
void TraceTransferFailure(const Transfer& t, int err) {
    if (!kplat::TraceOn())
        return;
    const std::string path = t.file ? kplat::TraceText(t.file->path) : std::string();
    if (t.error == ERROR_OPERATION_ABORTED)
        KPLAT_TRACE("posix", "%s \"%s\" aborted (handle closed or I/O cancelled)",
                    Direction(t.isRead), path.c_str());
    else if (err != 0)
        KPLAT_TRACE("posix", "%s of %lu bytes on \"%s\" failed: %s, error %lu", Direction(t.isRead),
                    static_cast<unsigned long>(t.size), path.c_str(), kplat::ErrnoText(err).c_str(),
                    static_cast<unsigned long>(t.error));
    else
        KPLAT_TRACE("posix", "%s on \"%s\" failed: error %lu (end of file: the device is gone)",
                    Direction(t.isRead), path.c_str(), static_cast<unsigned long>(t.error));
}

BOOL Refuse(const char* call, const OpenFile& file, DWORD size, DWORD error) {
    KPLAT_TRACE("posix", "%s of %lu bytes on \"%s\" (%s) refused: error %lu", call,
                static_cast<unsigned long>(size), kplat::TraceText(file.path).c_str(),
                AccessText(file.access), static_cast<unsigned long>(error));
    return Fail(error);
}

// Moves t's data if its descriptor is ready; answers whether t is finished.
bool Step(Transfer& t) {
    if (t.aborted.load(std::memory_order_acquire)) {
        if (t.job)
            t.job->abandoned.store(true, std::memory_order_release);
        t.error = ERROR_OPERATION_ABORTED;
        t.bytes = 0;
        TraceTransferFailure(t, 0);
        return true;
    }
    if (t.job)
        return TakeJobResult(t);
    kplat::DeviceFile& device = *t.file->device;
    const long moved =
        t.isRead ? device.ReadReport(t.buffer, t.size) : device.WriteReport(t.buffer, t.size);
    if (moved >= 0) {
        if (t.isRead && moved == 0 && t.size > 0) {
            // End of file on a report channel: the device is gone.
            t.error = ERROR_DEVICE_NOT_CONNECTED;
            t.bytes = 0;
            TraceTransferFailure(t, 0);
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
    TraceTransferFailure(t, err);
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

// Whether a transfer can finish without waiting for its descriptor.
bool Settled(const Transfer& t) {
    return t.aborted.load(std::memory_order_acquire) ||
           (t.job && t.job->done.load(std::memory_order_acquire));
}

DWORD AlertableWait(ThreadIo& io, DWORD ms) {
    const bool infinite = ms == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<pollfd> fds;
    for (;;) {
        // Writes on a writer thread ring the wake-up descriptor when done;
        // the others wait on their own descriptor. The alert is taken before
        // the poll: one that comes later rings the descriptor too and is seen
        // in the next round.
        const bool alerted = io.TakeAlert();
        fds.assign(1, pollfd{io.wakeFd, POLLIN, 0});
        bool ready = !io.completed.empty() || alerted;
        for (auto& t : io.pending) {
            ready = ready || Settled(*t);
            if (!t->job)
                fds.push_back(pollfd{t->file->fd.load(), PollEvents(*t), 0});
        }
        const int timeout = ready ? 0 : RemainingMs(deadline, infinite);
        const int polled = ::poll(fds.data(), fds.size(), timeout);
        if (polled < 0 && errno != EINTR)
            return WAIT_FAILED;
        if (polled > 0 && fds[0].revents)
            io.DrainWake();
        std::size_t slot = 1;
        for (auto& pending : io.pending) {
            Transfer& t = *pending;
            const bool signalled = t.job ? false : polled > 0 && fds[slot].revents != 0;
            if (!t.job)
                ++slot;
            if (signalled || Settled(t))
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
        // A write on the writer thread is waited for through the wake-up
        // descriptor alone (poll skips a negative descriptor).
        pollfd fds[2] = {{t.job ? -1 : t.file->fd.load(), PollEvents(t), 0},
                         {io.wakeFd, POLLIN, 0}};
        const int polled = ::poll(fds, 2, -1);
        if (polled > 0 && fds[1].revents)
            io.DrainWake();
    }
}

DWORD AccessFor(bool isRead) {
    return isRead ? GENERIC_READ : GENERIC_WRITE;
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Takes the device file's report descriptor, letting it open one first if
// it defers that; ERROR_SUCCESS, or the error of that open.
DWORD TakeReportFd(OpenFile& file) {
    if (file.fd.load() >= 0)
        return ERROR_SUCCESS;
    std::lock_guard guard(file.lock);
    if (file.fd.load() >= 0)
        return ERROR_SUCCESS;
    if (DWORD error = file.device->OpenReportChannel())
        return error;
    const int fd = file.device->ReportFd();
    if (fd >= 0) {
        SetNonBlocking(fd);
        file.fd.store(fd);
    }
    return ERROR_SUCCESS;
}

// The checks a transfer passes before it starts; ERROR_SUCCESS when it may.
DWORD CheckTransfer(OpenFile& file, bool isRead, const void* buffer, DWORD size) {
    if (!(file.access & AccessFor(isRead)))
        return ERROR_ACCESS_DENIED;
    if (DWORD error = TakeReportFd(file))
        return error;
    if (file.fd.load() < 0)
        return ERROR_INVALID_FUNCTION;
    if (!buffer && size > 0)
        return ERROR_NOACCESS;
    return isRead ? file.device->CheckRead(size) : file.device->CheckWrite(buffer, size);
}

BOOL BlockingTransfer(HANDLE h, void* buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED ovl,
                      bool isRead) {
    const char* call = isRead ? "ReadFile" : "WriteFile";
    if (transferred)
        *transferred = 0;
    auto file = Lookup(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    // An overlapped handle needs a record; without a completion routine the
    // transfer then completes before the call returns.
    if (file->overlapped && !ovl)
        return Refuse(call, *file, size, ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckTransfer(*file, isRead, buffer, size))
        return Refuse(call, *file, size, error);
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
    // Behind the overlapped writes already queued on the handle, in order.
    if (!isRead)
        QueueWrite(t, io, false);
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
    const char* call = isRead ? "ReadFileEx" : "WriteFileEx";
    auto file = Lookup(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (!ovl || !file->overlapped)
        return Refuse(call, *file, size, ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckTransfer(*file, isRead, buffer, size))
        return Refuse(call, *file, size, error);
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
    if (!isRead)
        QueueWrite(*t, io, true);
    ovl->Internal = STATUS_PENDING;
    ovl->InternalHigh = 0;
    io.pending.push_back(std::move(t));
    return TRUE;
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
        KPLAT_TRACE("posix", "open \"%s\" (%s) failed: no device backend has that path",
                    kplat::TraceText(path).c_str(), AccessText(access));
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<kplat::DeviceFile> device;
    // What the backend's own system call failed with, if one did.
    errno = 0;
    DWORD error = backend->Open(path, access, device);
    const int err = errno;
    if (error == ERROR_SUCCESS && !device)
        error = ERROR_GEN_FAILURE;
    if (error != ERROR_SUCCESS) {
        KPLAT_TRACE("posix", "open \"%s\" (%s) failed: error %lu%s%s",
                    kplat::TraceText(path).c_str(), AccessText(access),
                    static_cast<unsigned long>(error), err ? ", " : "",
                    err ? kplat::ErrnoText(err).c_str() : "");
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<OpenFile>();
    file->path = path;
    const int fd = device->ReportFd();
    if (fd >= 0) {
        SetNonBlocking(fd);
        file->fd.store(fd);
    }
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
    if (!file->device->SupportsIoControl(dwIoControlCode)) {
        KPLAT_TRACE("posix", "DeviceIoControl 0x%08lX on \"%s\" refused: not a code of this device",
                    static_cast<unsigned long>(dwIoControlCode),
                    kplat::TraceText(file->path).c_str());
        return Fail(ERROR_INVALID_FUNCTION);
    }
    DWORD returned = 0;
    const DWORD error = file->device->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize,
                                                lpOutBuffer, nOutBufferSize, returned);
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    if (lpOverlapped) {
        lpOverlapped->Internal = StatusFromError(error);
        lpOverlapped->InternalHigh = returned;
    }
    if (error != ERROR_SUCCESS) {
        KPLAT_TRACE("posix", "DeviceIoControl 0x%08lX on \"%s\" failed: error %lu",
                    static_cast<unsigned long>(dwIoControlCode),
                    kplat::TraceText(file->path).c_str(), static_cast<unsigned long>(error));
        return Fail(error);
    }
    return TRUE;
}

namespace kplat {

namespace detail {

std::shared_ptr<ThreadAlert> CurrentThreadAlert() {
    return CurrentIo().alert;
}

// The flag first: a wait that takes it after the ring is woken anyway.
void AlertThread(ThreadAlert& Alert) {
    Alert.alerted.store(true, std::memory_order_release);
    Alert.wake->Ring();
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

WideString DevicePathFromHandle(HANDLE handle) {
    auto file = Lookup(handle);
    return file ? file->path : WideString();
}

} // namespace kplat
