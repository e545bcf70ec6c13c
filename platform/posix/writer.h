// Inside the POSIX seam: the writer thread of a handle whose device's writes
// block in the system whatever the descriptor's mode (hidraw). The overlapped
// engine (io.cpp) hands it copies of the reports to write, in order; the
// writer moves each one and rings the owning thread's wake-up descriptor,
// whose alertable wait then completes the transfer.
#pragma once

#include "platform/devicefile.h"
#include "platform/win32types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kplat::detail {

// A thread's wake-up descriptor, shared with the writer threads and the
// alert that may ring it after the thread has ended.
struct WakeSignal {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    WakeSignal() = default;
    ~WakeSignal() {
        if (fd >= 0)
            ::close(fd);
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Ring() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
};

// One write handed to a writer thread.
struct WriteJob {
    std::vector<BYTE> report; // a copy: a cancelled write may outlive the caller's buffer
    std::shared_ptr<WakeSignal> owner;
    std::atomic<bool> abandoned{false}; // cancelled or aborted: not started if still queued
    std::atomic<bool> done{false};
    // Written by the writer before done is set.
    DWORD error = ERROR_IO_PENDING;
    DWORD bytes = 0;
};

// The writer thread of one handle and its queue; the thread starts with it.
class ReportWriter {
public:
    ReportWriter(std::shared_ptr<DeviceFile> device, int fd);
    // An idle writer is joined; one still held by the device ends by itself
    // once the device lets go.
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Queues a copy of the report behind the writes queued before it; the
    // writer rings owner once the job is done.
    std::shared_ptr<WriteJob> Queue(const void* report, DWORD size,
                                    std::shared_ptr<WakeSignal> owner);

    struct Shared;

private:
    std::shared_ptr<Shared> FShared; // the thread keeps it while it runs
};

} // namespace kplat::detail
