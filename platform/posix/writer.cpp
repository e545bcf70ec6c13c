// The writer thread of a handle: moves the queued reports one by one, as long
// as the device takes to accept each, and tells the owner of each when done.
#include "platform/posix/writer.h"

#include "platform/posix/errnomap.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <thread>
#include <utility>

namespace kplat::detail {

struct ReportWriter::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<WriteJob>> jobs; // guarded by lock
    bool stopping = false;                      // guarded by lock
    bool busy = false;                          // a write is under way; guarded by lock
    std::thread thread;
};

namespace {

// Moves one report on the writer thread, waiting as long as the device does.
void MoveJob(DeviceFile& device, int fd, WriteJob& job) {
    const auto size = static_cast<DWORD>(job.report.size());
    for (;;) {
        const long moved = device.WriteReport(job.report.data(), size);
        if (moved >= 0) {
            job.error = ERROR_SUCCESS;
            job.bytes = static_cast<DWORD>(moved);
            return;
        }
        const int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            job.error = Win32ErrorFromErrno(err);
            return;
        }
        if (job.abandoned.load(std::memory_order_acquire)) {
            job.error = ERROR_OPERATION_ABORTED;
            return;
        }
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 50); // bounded: an abandoned write is noticed
    }
}

void RunWriter(const std::shared_ptr<ReportWriter::Shared>& writer,
               const std::shared_ptr<DeviceFile>& device, int fd) {
    for (;;) {
        std::shared_ptr<WriteJob> job;
        {
            std::unique_lock guard(writer->lock);
            writer->busy = false;
            writer->wake.wait(guard, [&] { return writer->stopping || !writer->jobs.empty(); });
            if (writer->stopping)
                return;
            job = std::move(writer->jobs.front());
            writer->jobs.pop_front();
            if (job->abandoned.load(std::memory_order_acquire))
                continue; // cancelled before it reached the device
            writer->busy = true;
        }
        MoveJob(*device, fd, *job);
        job->done.store(true, std::memory_order_release);
        job->owner->Ring();
    }
}

} // namespace

ReportWriter::ReportWriter(std::shared_ptr<DeviceFile> device, int fd)
    : FShared(std::make_shared<Shared>()) {
    FShared->thread = std::thread(RunWriter, FShared, std::move(device), fd);
}

ReportWriter::~ReportWriter() {
    bool idle;
    {
        std::lock_guard guard(FShared->lock);
        FShared->stopping = true;
        idle = !FShared->busy;
    }
    FShared->wake.notify_all();
    if (idle)
        FShared->thread.join();
    else
        FShared->thread.detach();
}

std::shared_ptr<WriteJob> ReportWriter::Queue(const void* report, DWORD size,
                                              std::shared_ptr<WakeSignal> owner) {
    auto job = std::make_shared<WriteJob>();
    const auto* bytes = static_cast<const BYTE*>(report);
    job->report.assign(bytes, bytes + size);
    job->owner = std::move(owner);
    {
        std::lock_guard guard(FShared->lock);
        FShared->jobs.push_back(job);
    }
    FShared->wake.notify_one();
    return job;
}

} // namespace kplat::detail
