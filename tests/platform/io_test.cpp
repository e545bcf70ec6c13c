// Handles, blocking and overlapped transfers, alertable waits, cancelling and
// last error, over socketpair-backed test devices.
#include "platform/devicefile.h"
#include "platform/posix/errnomap.h"
#include "platform/win32api.h"
#include "tests/platform/socketpair_device.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kestrine::test::Fd;
using kestrine::test::ScopedBackend;

namespace {

// Every IoTest registers and opens this one device path; AccessTest expects vendor 0x1234 and
// product 0x0001 back from the device opened here.
const WideString kPath =
    u"\\\\?\\hid#vid_1234&pid_0001#test#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// Full access for tests that need both transfer kinds; AccessTest also checks that
// DeviceFileFromHandle reports back exactly the mask passed to the open.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Size of each report the tests send and of each transfer buffer; a read of a whole report is
// expected to report exactly this many bytes.
constexpr DWORD kReportSize = 65;
// Long enough never to expire in a passing run; a wait that reaches it shows
// a missing wake-up.
constexpr DWORD kLongWaitMs = 30000;
// Bound on how long a wait woken by a close may take, far below kLongWaitMs, so a missed wake-up
// fails the check instead of passing late.
constexpr auto kPrompt = 5s;

// What Record saw; calls is a count rather than a flag, so a test can tell no delivery, one
// delivery and a second delivery apart.
struct Completion {
    int calls = 0;
    DWORD error = 0;
    DWORD bytes = 0;
    // Id of the thread the completion routine ran on, compared with the id of the thread that
    // started the transfer.
    DWORD thread = 0;
};

// One overlapped request; hEvent leads the completion routine back to it, as
// the HID layer stores its device there.
struct Request {
    // Passed to every transfer call and must stay alive and in place until the completion routine
    // has run for it.
    OVERLAPPED ovl{};
    Completion done;
    std::array<BYTE, kReportSize> buffer{};
    // Stores this in hEvent so Record can cast it back; with copying deleted, and so no implicit
    // move either, a pending request cannot end up pointing at an object other than its own.
    Request() { ovl.hEvent = this; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// Completion routine for every overlapped transfer in these tests: recovers the Request from
// hEvent and records the error, byte count and calling thread, incrementing calls so a duplicate
// delivery shows.
void WINAPI Record(DWORD error, DWORD bytes, LPOVERLAPPED ovl) {
    auto* request = static_cast<Request*>(ovl->hEvent);
    ++request->done.calls;
    request->done.error = error;
    request->done.bytes = bytes;
    request->done.thread = GetCurrentThreadId();
}

// First byte is id and the rest fill, e.g. Report(3, 0x24) is 3 followed by 64 bytes of 0x24; size
// must be at least 1 since report[0] is written.
std::vector<BYTE> Report(BYTE id, BYTE fill, size_t size = kReportSize) {
    std::vector<BYTE> report(size, fill);
    report[0] = id;
    return report;
}

// MSG_NOSIGNAL keeps a send to a closed device end from raising SIGPIPE in the test process; the
// assert demands the whole report goes in one send.
void Send(const Fd& peer, const std::vector<BYTE>& report) {
    ASSERT_EQ(::send(peer.get(), report.data(), report.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(report.size()));
}

// Takes whatever the device end has written, without blocking; with nothing queued recv returns -1
// or 0, both giving an empty vector, so a test can check that nothing was sent yet.
std::vector<BYTE> Receive(const Fd& peer) {
    std::vector<BYTE> buffer(512);
    const ssize_t n = ::recv(peer.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

using CancelIoProc = BOOL(WINAPI*)(HANDLE);

// Resolves CancelIo by name from kernel32.dll; the result is null if the lookup fails, which the
// CancelIo test asserts against before using it.
CancelIoProc LookUpCancelIo() {
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    return reinterpret_cast<CancelIoProc>(GetProcAddress(kernel32, "CancelIo"));
}

// Fixture with one backend per test holding the device at kPath; Peer hands the test the
// device-side socket to feed reports into and read writes from.
class IoTest : public ::testing::Test {
protected:
    // Registers the device before any open; opening a path never added fails with
    // ERROR_FILE_NOT_FOUND, as OpenFailuresTellWhy shows.
    void SetUp() override { backend->AddDevice(kPath); }

    // Both share modes allow several handles at once, as
    // OverlappedAndPlainHandlesRefuseTheOtherKindOfCall opens two; flags chooses overlapped or
    // blocking.
    HANDLE Open(DWORD access, DWORD flags = 0) {
        return CreateFileW(kPath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    // TakePeer hands over the device's other socket end; AccessTest checks for a negative
    // descriptor before sending on it.
    Fd Peer() { return backend->TakePeer(kPath); }

    // Its Stats counters (liveFiles, readAttempts, ioControlCalls) are how tests see effects below
    // the handle layer.
    ScopedBackend backend;
};

// Data sitting on the device is not enough: the read completes only when the thread that started
// it enters an alertable wait, and until then GetOverlappedResult reports ERROR_IO_INCOMPLETE.
TEST_F(IoTest, OverlappedReadCompletesOnlyInAnAlertableWaitOfTheStartingThread) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Fd peer = Peer();
    Request request;
    ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    // While the read waits, Internal holds STATUS_PENDING.
    EXPECT_EQ(request.ovl.Internal, STATUS_PENDING);
    const auto report = Report(0, 0x5A);
    Send(peer, report);

    // The data is there, but neither another thread's alertable wait nor a
    // plain sleep of this thread completes the read.
    DWORD otherWait = 1;
    // Joined at once, so this thread is not in any wait meanwhile; 0 from SleepEx means the 50 ms
    // ran out with nothing delivered on that thread.
    std::thread([&] { otherWait = SleepEx(50, TRUE); }).join();
    EXPECT_EQ(otherWait, 0u);
    // A non-alertable sleep on the starting thread returns 0 and delivers nothing either.
    EXPECT_EQ(SleepEx(20, FALSE), 0u);
    EXPECT_EQ(request.done.calls, 0);
    DWORD bytes = 1234;
    EXPECT_FALSE(GetOverlappedResult(h, &request.ovl, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // The report already arrived, so this returns promptly; running out the kLongWaitMs would give
    // 0 and fail.
    EXPECT_EQ(SleepEx(kLongWaitMs, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(request.done.calls, 1);
    EXPECT_EQ(request.done.error, ERROR_SUCCESS);
    EXPECT_EQ(request.done.bytes, kReportSize);
    EXPECT_EQ(request.done.thread, GetCurrentThreadId());
    EXPECT_TRUE(std::equal(report.begin(), report.end(), request.buffer.begin()));
    // Once delivered, the same query succeeds and reports the full report size.
    EXPECT_TRUE(GetOverlappedResult(h, &request.ovl, &bytes, FALSE));
    EXPECT_EQ(bytes, kReportSize);
    EXPECT_TRUE(CloseHandle(h));
}

// With no data, zero-length and 30 ms alertable waits both time out with 0 rather than
// WAIT_IO_COMPLETION.
TEST_F(IoTest, AlertableWaitWithoutCompletionTimesOut) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    // Kept in scope so the device end stays open; dropping it would end the read with
    // ERROR_DEVICE_NOT_CONNECTED, as DeviceGoneEndsTransfersWithDeviceNotConnected shows.
    Fd peer = Peer();
    Request request;
    ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
    EXPECT_EQ(SleepEx(30, TRUE), 0u);
    EXPECT_EQ(request.done.calls, 0);
    // Closing aborts the pending read and queues its routine for this thread's next alertable
    // wait, so request must still be alive after the close.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION); // the abort of the close
}

// One Request is reused for fifty reads; each read must take exactly one of the queued reports, in
// sending order.
TEST_F(IoTest, CompletionRoutineCanStartTheNextReadAndReportsArriveInOrder) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();
    constexpr int kReports = 50;
    // All fifty reports are queued before the first read, so seen matches only if each read takes
    // one report and order is kept.
    for (int i = 0; i < kReports; ++i)
        Send(peer, Report(static_cast<BYTE>(i), static_cast<BYTE>(i)));
    std::vector<BYTE> seen;
    Request request;
    for (int i = 0; i < kReports; ++i) {
        // ovl is reissued only after the previous completion was delivered by the wait below.
        ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
        ASSERT_EQ(SleepEx(kLongWaitMs, TRUE), WAIT_IO_COMPLETION);
        DWORD bytes = 0;
        ASSERT_TRUE(GetOverlappedResult(h, &request.ovl, &bytes, FALSE));
        ASSERT_EQ(bytes, kReportSize);
        // Byte 0 is the report id, which is the loop index of its send.
        seen.push_back(request.buffer[0]);
    }
    for (int i = 0; i < kReports; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(CloseHandle(h));
}

// Closing on another thread must wake this thread's alertable wait with the aborted read's
// routine, well before kPrompt.
TEST_F(IoTest, CloseHandleFromAnotherThreadAbortsAPendingReadAndWakesTheWaiter) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();
    Request request;
    ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));

    BOOL closed = FALSE;
    std::thread closer([&] {
        // The 50 ms delay lets this thread enter SleepEx before the close lands, so the wake-up is
        // what is tested.
        std::this_thread::sleep_for(50ms);
        closed = CloseHandle(h);
    });
    const auto start = std::chrono::steady_clock::now();
    const DWORD wait = SleepEx(kLongWaitMs, TRUE);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before closed is read, since the closer thread writes it.
    closer.join();

    EXPECT_TRUE(closed);
    EXPECT_EQ(wait, WAIT_IO_COMPLETION);
    EXPECT_LT(waited, kPrompt);
    EXPECT_EQ(request.done.calls, 1);
    EXPECT_EQ(request.done.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(request.done.bytes, 0u);
    DWORD bytes = 1234;
    // The outcome is still read from ovl after the close: ERROR_OPERATION_ABORTED and zero bytes.
    EXPECT_FALSE(GetOverlappedResult(h, &request.ovl, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(bytes, 0u);
    // The device file went with its last transfer: the device sees the close.
    EXPECT_EQ(backend->Stats().liveFiles, 0);
    char byte;
    // recv returning 0 means an orderly shutdown: the device end of the socket pair was closed
    // along with the device file.
    EXPECT_EQ(::recv(peer.get(), &byte, 1, MSG_DONTWAIT), 0);
}

// A blocking ReadFile on a reader thread is ended by CloseHandle on this thread with
// ERROR_OPERATION_ABORTED and zero bytes.
TEST_F(IoTest, CloseHandleFromAnotherThreadEndsABlockingRead) {
    HANDLE h = Open(kReadWrite);
    Fd peer = Peer();
    std::array<BYTE, kReportSize> buffer{};
    BOOL ok = TRUE;
    DWORD error = 0;
    DWORD bytes = 1234;
    std::thread reader([&] {
        ok = ReadFile(h, buffer.data(), kReportSize, &bytes, nullptr);
        // Taken on the reader thread right after ReadFile, since the last error is kept per
        // thread.
        error = GetLastError();
    });
    // Once the reader has found nothing to read it is blocked in its wait.
    while (backend->Stats().readAttempts == 0)
        std::this_thread::sleep_for(1ms);
    // Closes only after readAttempts shows the reader found no data and went into its wait.
    EXPECT_TRUE(CloseHandle(h));
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(bytes, 0u);
}

// CancelIo aborts the calling thread's read on h while another thread's read on the same handle
// stays pending and later takes a report.
TEST_F(IoTest, CancelIoCancelsOnlyTheCallingThreadsTransfers) {
    const CancelIoProc cancelIo = LookUpCancelIo();
    ASSERT_NE(cancelIo, nullptr);
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();

    // Hand-shake between the threads: 0 starting, 1 the other read is pending, -1 it could not
    // start, 2 the report is sent and the other thread may enter its wait.
    std::atomic<int> stage{0};
    Request theirs;
    DWORD theirWait = 0;
    std::thread other([&] {
        if (!ReadFileEx(h, theirs.buffer.data(), kReportSize, &theirs.ovl, Record)) {
            stage = -1;
            return;
        }
        stage = 1;
        // Stays out of alertable waits until stage 2, so its read is delivered only after the
        // cancel and the send below.
        while (stage != 2)
            std::this_thread::sleep_for(1ms);
        theirWait = SleepEx(kLongWaitMs, TRUE);
    });
    while (stage == 0)
        std::this_thread::sleep_for(1ms);
    // Joins before FAIL so the thread is not still joinable when destroyed, which would call
    // std::terminate.
    if (stage != 1) {
        other.join();
        FAIL() << "the other thread could not start its read";
    }

    Request ours;
    ASSERT_TRUE(ReadFileEx(h, ours.buffer.data(), kReportSize, &ours.ovl, Record));
    // Cancels only this thread's transfer; its aborted completion is delivered at once by a
    // zero-length alertable wait.
    EXPECT_TRUE(cancelIo(h));
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(ours.done.calls, 1);
    EXPECT_EQ(ours.done.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(ours.done.bytes, 0u);

    // The other thread's read is still pending and takes the next report.
    Send(peer, Report(7, 0x11));
    // Set only after the report is queued, so the other thread's wait finds its read completed by
    // that report.
    stage = 2;
    other.join();
    EXPECT_EQ(theirWait, WAIT_IO_COMPLETION);
    EXPECT_EQ(theirs.done.calls, 1);
    EXPECT_EQ(theirs.done.error, ERROR_SUCCESS);
    EXPECT_EQ(theirs.done.bytes, kReportSize);
    EXPECT_EQ(theirs.buffer[0], 7);
    EXPECT_TRUE(CloseHandle(h));

    // After the close the handle is unknown, so CancelIo fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(cancelIo(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// An overlapped write sends nothing until the starting thread's alertable wait, after which the
// peer receives exactly the bytes written.
TEST_F(IoTest, OverlappedWriteCompletesInTheAlertableWait) {
    HANDLE h = Open(GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();
    Request request;
    const auto report = Report(0, 0xC3);
    // The write takes its bytes from request.buffer, which must live until the completion; report
    // is kept only for comparison.
    std::copy(report.begin(), report.end(), request.buffer.begin());
    ASSERT_TRUE(WriteFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    EXPECT_TRUE(Receive(peer).empty()); // nothing moves before the wait
    EXPECT_EQ(SleepEx(kLongWaitMs, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(request.done.error, ERROR_SUCCESS);
    EXPECT_EQ(request.done.bytes, kReportSize);
    EXPECT_EQ(Receive(peer), report);
    EXPECT_TRUE(CloseHandle(h));
}

// Only the starting thread can wait on its transfer: on another thread even a waiting
// GetOverlappedResult returns at once with ERROR_IO_INCOMPLETE.
TEST_F(IoTest, GetOverlappedResultWaitsOnlyForTheCallersOwnTransfer) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();
    Request request;
    ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    BOOL otherOk = TRUE;
    DWORD otherError = 0;
    std::thread([&] {
        DWORD n = 0;
        otherOk = GetOverlappedResult(h, &request.ovl, &n, TRUE);
        otherError = GetLastError();
    }).join();
    EXPECT_FALSE(otherOk);
    EXPECT_EQ(otherError, ERROR_IO_INCOMPLETE);

    Send(peer, Report(0, 1));
    DWORD bytes = 0;
    // On the starting thread a waiting call blocks until the report arrives and reports its bytes,
    // but runs no completion routine.
    EXPECT_TRUE(GetOverlappedResult(h, &request.ovl, &bytes, TRUE));
    EXPECT_EQ(bytes, kReportSize);
    // The completion routine still waits for an alertable wait.
    EXPECT_EQ(request.done.calls, 0);
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(request.done.calls, 1);
    EXPECT_TRUE(CloseHandle(h));
}

// Blocking transfers move one whole report per call.
TEST_F(IoTest, BlockingTransfersMoveWholeReports) {
    HANDLE h = Open(kReadWrite);
    Fd peer = Peer();
    const auto out = Report(0, 0x42);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, out.data(), kReportSize, &written, nullptr));
    EXPECT_EQ(written, kReportSize);
    EXPECT_EQ(Receive(peer), out);

    // A report longer than the buffer is truncated, as hidraw does.
    Send(peer, Report(3, 0x24));
    // Eight bytes against a 65-byte report: the read succeeds with 8, holding id 3 in byte 0 and
    // fill through byte 7.
    std::array<BYTE, 8> small{};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, small.data(), small.size(), &read, nullptr));
    EXPECT_EQ(read, small.size());
    EXPECT_EQ(small[0], 3);
    EXPECT_EQ(small[7], 0x24);
    EXPECT_TRUE(CloseHandle(h));
}

// ReadFileEx on a plain handle, ReadFile on an overlapped one and ReadFileEx without an OVERLAPPED
// are each refused with ERROR_INVALID_PARAMETER.
TEST_F(IoTest, OverlappedAndPlainHandlesRefuseTheOtherKindOfCall) {
    HANDLE plain = Open(kReadWrite);
    HANDLE overlapped = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Request request;
    EXPECT_FALSE(ReadFileEx(plain, request.buffer.data(), kReportSize, &request.ovl, Record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(overlapped, request.buffer.data(), kReportSize, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFileEx(overlapped, request.buffer.data(), kReportSize, nullptr, Record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(plain));
    EXPECT_TRUE(CloseHandle(overlapped));
}

// One open access mask and which blocking transfers it must allow.
struct AccessCase {
    DWORD access;
    bool canRead;
    bool canWrite;
};

class AccessTest : public IoTest, public ::testing::WithParamInterface<AccessCase> {};

// Each mask in turn opens the device, tries one read and one write, then checks that the device
// file reports that mask and still answers attribute queries.
TEST_P(AccessTest, ReadsAndWritesFollowTheAccessAndQueriesAlwaysWork) {
    const AccessCase c = GetParam();
    HANDLE h = Open(c.access);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Fd peer = Peer();
    // A report is queued first so an allowed read finds data and returns instead of blocking.
    if (peer.get() >= 0)
        Send(peer, Report(0, 9));

    std::array<BYTE, kReportSize> buffer{};
    DWORD n = 0;
    EXPECT_EQ(ReadFile(h, buffer.data(), kReportSize, &n, nullptr), c.canRead ? TRUE : FALSE);
    if (!c.canRead) {
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(WriteFile(h, buffer.data(), kReportSize, &n, nullptr), c.canWrite ? TRUE : FALSE);
    if (!c.canWrite) {
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }

    // Seeded with all bits set so that the case with access 0 cannot pass by being left unwritten.
    DWORD access = 0xFFFFFFFF;
    auto device = kplat::DeviceFileFromHandle(h, &access);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(access, c.access);
    kplat::DeviceAttributes attributes;
    // Attribute queries succeed for every mask, 0 included.
    EXPECT_EQ(device->GetAttributes(attributes), ERROR_SUCCESS);
    EXPECT_EQ(attributes.VendorID, 0x1234);
    EXPECT_EQ(attributes.ProductID, 0x0001);
    EXPECT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(Access, AccessTest,
                         ::testing::Values(AccessCase{0, false, false},
                                           AccessCase{GENERIC_READ, true, false},
                                           AccessCase{GENERIC_WRITE, false, true},
                                           AccessCase{kReadWrite, true, true}));

// A handle opened with access 0 and FILE_FLAG_OVERLAPPED refuses overlapped reads and writes with
// ERROR_ACCESS_DENIED.
TEST_F(IoTest, QueryOnlyHandleRefusesOverlappedTransfersToo) {
    HANDLE h = Open(0, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Request request;
    EXPECT_FALSE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
}

// A device added with readWriteAllowed false refuses a read-write open with ERROR_ACCESS_DENIED
// yet accepts access 0; a path never added gives ERROR_FILE_NOT_FOUND.
TEST_F(IoTest, OpenFailuresTellWhy) {
    kestrine::test::SocketPairDeviceOptions locked;
    locked.readWriteAllowed = false;
    const WideString lockedPath = u"\\\\?\\hid#locked";
    backend->AddDevice(lockedPath, locked);

    // Cleared so the check below shows that CreateFileW set the error itself.
    SetLastError(0);
    EXPECT_EQ(CreateFileW(lockedPath.c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The caller falls back to a query-only open.
    HANDLE query = CreateFileW(lockedPath.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(query, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(query));

    EXPECT_EQ(CreateFileW(u"\\\\?\\hid#nobody", kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // INVALID_HANDLE_VALUE has every bit set, the value of a handle of -1.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE), ~std::uintptr_t{0});
}

// A second close and any call on a closed handle fail with ERROR_INVALID_HANDLE;
// DeviceFileFromHandle returns null for it.
TEST_F(IoTest, ClosedHandlesAreRefused) {
    HANDLE h = Open(kReadWrite);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    std::array<BYTE, kReportSize> buffer{};
    // Starts at 1 to show that the failed write sets the count to 0.
    DWORD n = 1;
    EXPECT_FALSE(WriteFile(h, buffer.data(), kReportSize, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kplat::DeviceFileFromHandle(h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// Closing the device end ends a pending read with ERROR_DEVICE_NOT_CONNECTED and zero bytes, and a
// later write fails with the same error.
TEST_F(IoTest, DeviceGoneEndsTransfersWithDeviceNotConnected) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();
    Request request;
    ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    peer.reset();
    EXPECT_EQ(SleepEx(kLongWaitMs, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(request.done.error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(request.done.bytes, 0u);
    EXPECT_TRUE(CloseHandle(h));

    // A write to a device that is gone fails; it must not raise SIGPIPE.
    HANDLE w = Open(kReadWrite);
    // The peer is taken and dropped at once, closing the device end before the write.
    Peer().reset();
    std::array<BYTE, kReportSize> buffer{};
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(w, buffer.data(), kReportSize, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(w));
}

// DeviceIoControl forwards the first code to the device but refuses the second with
// ERROR_INVALID_FUNCTION before the device sees it.
TEST_F(IoTest, DeviceIoControlPassesOnlyTheCodesTheDeviceDefines) {
    HANDLE h = Open(kReadWrite);
    const std::array<BYTE, 4> in{1, 2, 3, 4};
    std::array<BYTE, 8> out{};
    DWORD returned = 99;
    // The checks expect the four input bytes in out and 4 as the returned count.
    EXPECT_TRUE(DeviceIoControl(h, 0x000B0003, const_cast<BYTE*>(in.data()), in.size(), out.data(),
                                out.size(), &returned, nullptr));
    EXPECT_EQ(returned, in.size());
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(backend->Stats().ioControlCalls, 1);

    // Reset to 99 so that the 0 below shows the refused call set it.
    returned = 99;
    EXPECT_FALSE(DeviceIoControl(h, 0x000B0007, const_cast<BYTE*>(in.data()), in.size(), out.data(),
                                 out.size(), &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(backend->Stats().ioControlCalls, 1); // never reached the device
    EXPECT_TRUE(CloseHandle(h));
}

// The pointer DeviceFileFromHandle returns keeps the device file alive after another thread closes
// the handle; liveFiles drops to 0 only when it is released.
TEST_F(IoTest, DeviceFileFromHandleOutlivesACloseOnAnotherThread) {
    HANDLE h = Open(0);
    auto device = kplat::DeviceFileFromHandle(h);
    ASSERT_NE(device, nullptr);
    std::thread([&] { CloseHandle(h); }).join();
    kplat::DeviceAttributes attributes;
    EXPECT_EQ(device->GetAttributes(attributes), ERROR_SUCCESS);
    EXPECT_EQ(backend->Stats().liveFiles, 1);
    device.reset();
    EXPECT_EQ(backend->Stats().liveFiles, 0);
}

// A thread that starts a read and ends without waiting must leave reads started later on the same
// handle working.
TEST_F(IoTest, AThreadThatEndsWithATransferPendingLeavesTheHandleUsable) {
    HANDLE h = Open(kReadWrite, FILE_FLAG_OVERLAPPED);
    Fd peer = Peer();
    std::thread([&] {
        static Request request; // outlives the thread, as a caller's record would
        ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record);
    }).join();
    Request request;
    ASSERT_TRUE(ReadFileEx(h, request.buffer.data(), kReportSize, &request.ovl, Record));
    // The test expects this report in this thread's read, not in the ended thread's.
    Send(peer, Report(5, 5));
    EXPECT_EQ(SleepEx(kLongWaitMs, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(request.buffer[0], 5);
    EXPECT_TRUE(CloseHandle(h));
    // The close still frees the device file while the ended thread's read is outstanding.
    EXPECT_EQ(backend->Stats().liveFiles, 0);
}

// Each thread starts with ERROR_SUCCESS, and its SetLastError leaves other threads' values alone.
TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD fresh = 1;
    DWORD seen = 0;
    std::thread([&] {
        fresh = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
        seen = GetLastError();
    }).join();
    EXPECT_EQ(fresh, ERROR_SUCCESS);
    EXPECT_EQ(seen, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Each errno in the table maps to the listed code; several errnos share a code, such as ENODEV,
// EPIPE and ECONNRESET.
TEST(ErrnoTable, MapsTheErrorsDevicesGive) {
    const std::pair<int, DWORD> cases[] = {
        {0, ERROR_SUCCESS},
        {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
        {EPIPE, ERROR_DEVICE_NOT_CONNECTED},
        {ECONNRESET, ERROR_DEVICE_NOT_CONNECTED},
        {EIO, ERROR_GEN_FAILURE},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTTY, ERROR_NOT_SUPPORTED},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
        {EAGAIN, ERROR_IO_PENDING},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EBUSY, ERROR_BUSY},
        {EDOM, ERROR_GEN_FAILURE},
    };
    for (const auto& [err, expected] : cases)
        EXPECT_EQ(kplat::Win32ErrorFromErrno(err), expected) << std::strerror(err);
}

// written counts the terminating null, e.g. English (United States) has 23 characters, so 24.
TEST(Locale, NamesTheUsualLanguages) {
    const std::pair<LCID, WideString> cases[] = {
        {0x0409, u"English (United States)"}, {0x0809, u"English (United Kingdom)"},
        {0x040C, u"French (France)"},         {0x0407, u"German (Germany)"},
        {0x0410, u"Italian (Italy)"},         {0x0C0A, u"Spanish (Spain, International Sort)"},
        {0x0411, u"Japanese (Japan)"},        {0x0804, u"Chinese (Simplified, China)"},
    };
    for (const auto& [id, name] : cases) {
        // 256 is far longer than any expected name, so no case hits ERROR_INSUFFICIENT_BUFFER.
        WCHAR buffer[256];
        const int written = GetLocaleInfoW(id, LOCALE_SLANGUAGE, buffer, 256);
        EXPECT_EQ(written, static_cast<int>(name.size()) + 1);
        EXPECT_EQ(WideString(buffer), name);
    }
}

TEST(Locale, SizesBuffersAndRefusesUnknownIdentifiers) {
    // A null buffer of size 0 asks for the size needed, null included: 23 characters plus 1 gives
    // 24.
    const int needed = GetLocaleInfoW(0x0409, LOCALE_SLANGUAGE, nullptr, 0);
    EXPECT_EQ(needed, 24);
    WCHAR small[10];
    // Ten characters cannot hold 24, so the call returns 0 with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SLANGUAGE, small, 10), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    WCHAR buffer[256];
    // A buffer of exactly the reported size is enough.
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SLANGUAGE, buffer, needed), needed);
    // 0x1234 is not an identifier this code knows, so the call fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLocaleInfoW(0x1234, LOCALE_SLANGUAGE, buffer, 256), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The 0x1001 info type is refused with ERROR_INVALID_FLAGS.
    EXPECT_EQ(GetLocaleInfoW(0x0409, 0x1001, buffer, 256), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

} // namespace
