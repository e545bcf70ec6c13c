// Reports through ReadFile/WriteFile and the overlapped calls on simulated
// devices, unplugging under a pending read, failing reads, input queues and
// the interface model's acknowledgements.
#include "platform/substitute/hidclass.h"
#include "tests/platform/sim/sim_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using kestrine::test::InterfaceReport;
using kestrine::test::kLongWaitMs;
using kestrine::test::kReadWrite;
using kplat::sim::Kestrine256Interface;
using kplat::sim::SimAccess;
using kplat::sim::SimDeviceId;
namespace hid = kplat::substitute;

namespace {

// Per-call state for ReadFileEx/WriteFileEx. Completion-routine I/O leaves OVERLAPPED::hEvent free
// for the caller, so it points back at this Request. Copying is deleted because a copy's hEvent
// would still point at the original. error and bytes start at 0xFFFFFFFF so a routine that never
// ran is not mistaken for a result of 0. The buffer is one whole 65-byte report, with byte 0 as
// the report ID.
struct Request {
    OVERLAPPED ovl{};
    std::array<BYTE, 65> buffer{};
    int calls = 0;
    DWORD error = 0xFFFFFFFF;
    DWORD bytes = 0xFFFFFFFF;
    Request() { ovl.hEvent = this; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// Runs only while the thread that started the I/O is in an alertable wait. calls is counted so
// tests can check that the routine ran exactly once.
void WINAPI Completed(DWORD error, DWORD bytes, LPOVERLAPPED ovl) {
    auto* request = static_cast<Request*>(ovl->hEvent);
    ++request->calls;
    request->error = error;
    request->bytes = bytes;
}

// Waits alertably until request's routine ran (or the long wait expired).
void WaitFor(Request& request) {
    // Sleeps in 100 alertable slices of kLongWaitMs/100, so queued completion routines run, and
    // stops early once one has. If none runs, calls stays 0 and the caller's checks see the
    // 0xFFFFFFFF defaults.
    for (int i = 0; i < 100 && request.calls == 0; ++i)
        SleepEx(kLongWaitMs / 100, TRUE);
}

std::vector<BYTE> Ack(const std::vector<BYTE>& command) {
    std::vector<BYTE> ack(65, 0);
    std::copy_n(command.begin() + 1, 32, ack.begin() + 1);
    return ack;
}

// bus, Open and OpenPath come from SimBusTest.
class TransferTest : public kestrine::test::SimBusTest {};

TEST_F(TransferTest, WriteReachesTheInterfaceAndItsAcknowledgementIsRead) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE h = Open(id, kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    std::vector<BYTE> command = InterfaceReport({0x01, 0x80, 0xFF});
    command[40] = 0x77; // beyond the 32 acknowledged bytes
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, command.data(), 65, &written, nullptr));
    EXPECT_EQ(written, 65u);
    // The device must see exactly the 65 bytes written, byte 40 included.
    EXPECT_EQ(bus->WaitForOutputReport(id, 30s), command);

    std::array<BYTE, 65> in{};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, in.data(), 65, &read, nullptr));
    EXPECT_EQ(read, 65u);
    // The read returns Ack(command), in which byte 40 is zero even though the command set it.
    EXPECT_EQ(std::vector<BYTE>(in.begin(), in.end()), Ack(command));
    // Exactly one output report was recorded, so the read did not send anything itself.
    EXPECT_EQ(bus->OutputReports(id), std::vector<std::vector<BYTE>>{command});
    CloseHandle(h);
}

// All writes come before any read, so the acknowledgements must pile up on the handle and be read
// back in write order.
TEST_F(TransferTest, AcknowledgementsFollowEveryCommandInOrder) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE h = Open(id, kReadWrite);
    std::vector<std::vector<BYTE>> commands{InterfaceReport({}), InterfaceReport({0xFF, 0xFF}),
                                            InterfaceReport({0, 0, 0, 0x10})};
    // Every payload byte is 0xFF with report ID 0, so Ack must copy exactly bytes 1..32 and zero
    // the rest.
    std::vector<BYTE> allOnes(65, 0xFF);
    allOnes[0] = 0;
    commands.push_back(allOnes);
    for (const auto& command : commands) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, command.data(), 65, &n, nullptr));
    }
    for (const auto& command : commands) {
        std::array<BYTE, 65> in{};
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, in.data(), 65, &n, nullptr));
        EXPECT_EQ(std::vector<BYTE>(in.begin(), in.end()), Ack(command));
    }
    CloseHandle(h);
}

TEST_F(TransferTest, ReportsWrittenJustBeforeAnUnplugAllReachTheDeviceInOrder) {
    // Repeated, since the service thread races the unplug for the last ones.
    for (int round = 0; round < 50; ++round) {
        const SimDeviceId id = bus->Plug(Kestrine256Interface());
        HANDLE h = Open(id, kReadWrite);
        // A second, write-only handle, so the ordering is checked per handle while both feed the
        // same device.
        HANDLE other = Open(id, GENERIC_WRITE);
        std::vector<std::vector<BYTE>> written;
        for (BYTE i = 0; i < 8; ++i) {
            const std::vector<BYTE> report = InterfaceReport({static_cast<BYTE>(round), i});
            DWORD n = 0;
            // Even i goes through h and odd i through other. report[2] is i, so its parity later
            // tells which handle sent a report.
            ASSERT_TRUE(WriteFile(i % 2 ? other : h, report.data(), 65, &n, nullptr));
            written.push_back(report);
        }
        // The marker 0xEE cannot collide with i (0..7), so the report sent through
        // HidD_SetOutputReport can be told apart.
        std::vector<BYTE> viaService = InterfaceReport({static_cast<BYTE>(round), 0xEE});
        ASSERT_TRUE(hid::HidD_SetOutputReport(h, viaService.data(), 65));
        written.push_back(viaService);
        ASSERT_TRUE(bus->Unplug(id));
        // Each handle's reports keep their order; none is lost.
        auto arrived = bus->OutputReports(id);
        // The count covers all nine reports: the eight written and the one sent through
        // HidD_SetOutputReport.
        ASSERT_EQ(arrived.size(), written.size()) << "round " << round;
        // Parity 0 checks h's reports and parity 1 checks other's. Order is compared only within a
        // handle, not across the two.
        for (std::size_t parity = 0; parity < 2; ++parity) {
            std::vector<std::vector<BYTE>> mine, theirs;
            for (std::size_t i = parity; i < 8; i += 2)
                mine.push_back(written[i]);
            for (const auto& report : arrived)
                if (report[2] != 0xEE && report[2] % 2 == parity)
                    theirs.push_back(report);
            EXPECT_EQ(theirs, mine) << "round " << round;
        }
        CloseHandle(h);
        CloseHandle(other);
    }
}

TEST_F(TransferTest, DelayedAcknowledgementDoesNotHoldTheWriter) {
    // An hour: the acknowledgement cannot arrive during the test.
    const SimDeviceId slow = bus->Plug(Kestrine256Interface(3600s));
    // FILE_FLAG_OVERLAPPED is needed for ReadFileEx/WriteFileEx on this handle.
    HANDLE h = Open(slow, kReadWrite, FILE_FLAG_OVERLAPPED);
    Request read;
    // The read is pending before the write, so it would take the acknowledgement if one came.
    ASSERT_TRUE(ReadFileEx(h, read.buffer.data(), 65, &read.ovl, Completed));
    Request write;
    write.buffer = {};
    write.buffer[1] = 0x42;
    ASSERT_TRUE(WriteFileEx(h, write.buffer.data(), 65, &write.ovl, Completed));
    // The write's routine runs although the acknowledgement is an hour away, so the writer does
    // not wait for it.
    WaitFor(write);
    EXPECT_EQ(write.error, ERROR_SUCCESS);
    EXPECT_EQ(write.bytes, 65u);
    ASSERT_TRUE(bus->WaitForOutputReport(slow, 30s).has_value());
    EXPECT_EQ(read.calls, 0);
    DWORD n = 0;
    // With bWait FALSE, a read still pending makes GetOverlappedResult fail with
    // ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(h, &read.ovl, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // CancelIo aborts this thread's pending read. The zero-length alertable SleepEx lets its
    // routine deliver ERROR_OPERATION_ABORTED.
    CancelIo(h);
    SleepEx(0, TRUE);
    EXPECT_EQ(read.error, ERROR_OPERATION_ABORTED);
    CloseHandle(h);

    // A short delay: the acknowledgement comes by itself.
    const SimDeviceId quick = bus->Plug(Kestrine256Interface(20ms));
    h = Open(quick, kReadWrite, FILE_FLAG_OVERLAPPED);
    Request ack;
    ASSERT_TRUE(ReadFileEx(h, ack.buffer.data(), 65, &ack.ovl, Completed));
    Request second;
    second.buffer = {};
    second.buffer[1] = 0x24;
    ASSERT_TRUE(WriteFileEx(h, second.buffer.data(), 65, &second.ovl, Completed));
    WaitFor(second);
    // After about 20 ms the pending read receives the acknowledgement. Byte 1 echoes the 0x24 that
    // was written.
    WaitFor(ack);
    EXPECT_EQ(ack.error, ERROR_SUCCESS);
    EXPECT_EQ(ack.bytes, 65u);
    EXPECT_EQ(ack.buffer[1], 0x24);
    CloseHandle(h);
}

TEST_F(TransferTest, EveryReadHandleHasItsOwnQueue) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE a = Open(id, kReadWrite);
    // Three handles on one device: a blocking read/write handle, an overlapped read-only handle
    // and a write-only handle.
    HANDLE b = Open(id, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    HANDLE writeOnly = Open(id, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    EXPECT_EQ(bus->OpenHandleCount(id), 3);

    Request pending;
    // b's read is pending before anything is injected, so it must receive the first report.
    ASSERT_TRUE(ReadFileEx(b, pending.buffer.data(), 65, &pending.ovl, Completed));
    // Each injected report goes to every reading handle. a still reads both 0x11 and 0x22 although
    // b took 0x11.
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({0x11})));
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({0x22})));

    std::array<BYTE, 65> in{};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(a, in.data(), 65, &n, nullptr));
    EXPECT_EQ(in[1], 0x11);
    ASSERT_TRUE(ReadFile(a, in.data(), 65, &n, nullptr));
    EXPECT_EQ(in[1], 0x22);
    WaitFor(pending);
    EXPECT_EQ(pending.error, ERROR_SUCCESS);
    EXPECT_EQ(pending.buffer[1], 0x11);

    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(writeOnly);
    // Closing all three handles brings the device's count back to 0.
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
}

TEST_F(TransferTest, TransferLengthsAndAccessAreChecked) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    // A second device whose model has Access set to QueryOnly. Only an open with access 0 succeeds
    // on it.
    const SimDeviceId queryOnly = [&] {
        auto model = Kestrine256Interface();
        model.Access = SimAccess::QueryOnly;
        return bus->Plug(model);
    }();
    HANDLE h = Open(id, kReadWrite);
    HANDLE q = Open(queryOnly, 0);
    ASSERT_NE(q, INVALID_HANDLE_VALUE);
    // 80 bytes, so any size in the cases can be passed without overrunning the buffer.
    std::vector<BYTE> buffer(80, 0);
    std::vector<BYTE> numbered = InterfaceReport({});
    numbered[0] = 1; // the interface has no report IDs

    struct Case {
        const char* name;
        HANDLE handle;
        bool isRead;
        BYTE* data;
        DWORD size;
        DWORD error;
    };
    // Each case must fail with its own error and set the byte count to 0.
    const Case cases[] = {
        {"read shorter than the input report", h, true, buffer.data(), 64,
         ERROR_INVALID_USER_BUFFER},
        {"write of nothing", h, false, buffer.data(), 0, ERROR_INVALID_USER_BUFFER},
        {"write shorter than the output report", h, false, buffer.data(), 64,
         ERROR_INVALID_USER_BUFFER},
        {"write longer than the output report", h, false, buffer.data(), 66,
         ERROR_INVALID_USER_BUFFER},
        {"write with a report ID the device lacks", h, false, numbered.data(), 65,
         ERROR_INVALID_PARAMETER},
        {"read on a query-only handle", q, true, buffer.data(), 65, ERROR_ACCESS_DENIED},
        {"write on a query-only handle", q, false, buffer.data(), 65, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1234 shows whether the call really writes 0 to the count.
        DWORD n = 1234;
        // Cleared first, so a stale error cannot satisfy the check.
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = c.isRead ? ReadFile(c.handle, c.data, c.size, &n, nullptr)
                                 : WriteFile(c.handle, c.data, c.size, &n, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(n, 0u);
    }
    // None of the rejected writes reached the device.
    EXPECT_TRUE(bus->OutputReports(id).empty());

    // A larger read buffer takes one whole report.
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({9})));
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buffer.data(), 80, &n, nullptr));
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(buffer[1], 9);
    CloseHandle(h);
    CloseHandle(q);
}

TEST_F(TransferTest, InjectedReportsAreWholeInputReports) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE h = Open(id, kReadWrite);
    std::vector<BYTE> tooLong(100, 0x33);
    tooLong[0] = 0;
    // A 3-byte report, a 100-byte report and an empty one.
    const std::vector<std::vector<BYTE>> injected{{0, 1, 2}, tooLong, {}};
    for (const auto& report : injected)
        ASSERT_TRUE(bus->InjectInputReport(id, report));
    std::vector<BYTE> shortPadded(65, 0);
    shortPadded[1] = 1;
    shortPadded[2] = 2;
    std::vector<BYTE> longCut(tooLong.begin(), tooLong.begin() + 65);
    // Reports come out as exactly 65 bytes: the 3-byte one padded with zeros, the 100-byte one cut
    // to its first 65, and the empty one as 65 zeros.
    for (const auto& expected : {shortPadded, longCut, std::vector<BYTE>(65, 0)}) {
        // The buffer is prefilled with 0xEE, so padding shows up as zeros actually written rather
        // than bytes left untouched.
        std::vector<BYTE> in(65, 0xEE);
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, in.data(), 65, &n, nullptr));
        EXPECT_EQ(n, 65u);
        EXPECT_EQ(in, expected);
    }
    CloseHandle(h);
}

TEST_F(TransferTest, UnplugEndsAPendingOverlappedReadAndEveryLaterTransfer) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE r = Open(id, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    HANDLE h = Open(id, kReadWrite);
    // The path is taken before the unplug so it can be opened again afterwards.
    const WideString path = bus->DevicePath(id);
    Request pending;
    ASSERT_TRUE(ReadFileEx(r, pending.buffer.data(), 65, &pending.ovl, Completed));

    // A blocking read on another thread ends too.
    std::atomic<BOOL> blockedResult{TRUE};
    std::atomic<DWORD> blockedError{0};
    // Nothing is injected, so this read can only end through the unplug.
    std::thread blocked([&] {
        std::array<BYTE, 65> in{};
        DWORD n = 0;
        blockedResult = ReadFile(h, in.data(), 65, &n, nullptr);
        blockedError = GetLastError();
    });

    ASSERT_TRUE(bus->Unplug(id));
    // A second unplug of the same device returns false.
    EXPECT_FALSE(bus->Unplug(id));
    WaitFor(pending);
    // Joined before the atomics are checked, so the thread has stored both values.
    blocked.join();
    EXPECT_EQ(pending.calls, 1);
    // The pending overlapped read ends once, with ERROR_GEN_FAILURE and 0 bytes.
    EXPECT_EQ(pending.error, ERROR_GEN_FAILURE);
    EXPECT_EQ(pending.bytes, 0u);
    EXPECT_FALSE(blockedResult);
    EXPECT_EQ(blockedError, ERROR_GEN_FAILURE);

    std::vector<BYTE> report = InterfaceReport({1});
    DWORD n = 0;
    // After the unplug, writes fail with ERROR_DEVICE_NOT_CONNECTED while reads fail with
    // ERROR_GEN_FAILURE.
    EXPECT_FALSE(WriteFile(h, report.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(ReadFile(h, report.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_FALSE(bus->InjectInputReport(id, report));
    // The path can no longer be opened, neither for read/write nor with access 0.
    EXPECT_EQ(OpenPath(path, kReadWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenPath(path, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(r);
    CloseHandle(h);
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
}

TEST_F(TransferTest, FailedReadsUseTheChosenErrorUntilCleared) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE r = Open(id, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    Request pending;
    ASSERT_TRUE(ReadFileEx(r, pending.buffer.data(), 65, &pending.ovl, Completed));
    // FailReads also ends a read that is already pending, with the chosen error.
    ASSERT_TRUE(bus->FailReads(id, ERROR_DEVICE_NOT_CONNECTED));
    WaitFor(pending);
    EXPECT_EQ(pending.error, ERROR_DEVICE_NOT_CONNECTED);

    // Reads started later, and on handles opened later, fail as well.
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({5})));
    // A second FailReads replaces the error. A handle opened afterwards is affected as well.
    ASSERT_TRUE(bus->FailReads(id, ERROR_GEN_FAILURE));
    HANDLE later = Open(id, kReadWrite);
    // r is checked through the overlapped path and later through a blocking ReadFile.
    for (HANDLE handle : {r, later}) {
        Request again;
        if (handle == r) {
            ASSERT_TRUE(ReadFileEx(handle, again.buffer.data(), 65, &again.ovl, Completed));
            WaitFor(again);
            EXPECT_EQ(again.error, ERROR_GEN_FAILURE);
        } else {
            DWORD n = 0;
            EXPECT_FALSE(ReadFile(handle, again.buffer.data(), 65, &n, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
        }
    }

    // Cleared: the report queued meanwhile is still there.
    ASSERT_TRUE(bus->FailReads(id, ERROR_SUCCESS));
    Request recovered;
    ASSERT_TRUE(ReadFileEx(r, recovered.buffer.data(), 65, &recovered.ovl, Completed));
    WaitFor(recovered);
    EXPECT_EQ(recovered.error, ERROR_SUCCESS);
    // Report 5, injected while reads were failing, was kept in the queue and is delivered now.
    EXPECT_EQ(recovered.buffer[1], 5);

    EXPECT_FALSE(bus->FailReads(id, ERROR_IO_PENDING)); // no read fails with that
    // An unknown device id is rejected.
    EXPECT_FALSE(bus->FailReads(9999999, ERROR_GEN_FAILURE));
    CloseHandle(r);
    CloseHandle(later);
}

TEST_F(TransferTest, RefusedReadStartsFailAtOnceAndLeavePendingReadsAlone) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE r = Open(id, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    Request pending;
    ASSERT_TRUE(ReadFileEx(r, pending.buffer.data(), 65, &pending.ovl, Completed));
    // Unlike FailReads, this affects only reads started from now on.
    ASSERT_TRUE(bus->RefuseReadStarts(id, ERROR_GEN_FAILURE));

    Request refused;
    SetLastError(ERROR_SUCCESS);
    // The refusal makes ReadFileEx itself return FALSE, and no completion routine is queued.
    EXPECT_FALSE(ReadFileEx(r, refused.buffer.data(), 65, &refused.ovl, Completed));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    DWORD n = 0;
    // Opened after the refusal, and refused all the same.
    HANDLE blocking = Open(id, GENERIC_READ);
    EXPECT_FALSE(ReadFile(blocking, refused.buffer.data(), 65, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

    // The read started before still completes with the next report.
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({7})));
    WaitFor(pending);
    EXPECT_EQ(pending.error, ERROR_SUCCESS);
    EXPECT_EQ(pending.buffer[1], 7);

    // Cleared: the blocking handle reads what queued meanwhile.
    ASSERT_TRUE(bus->RefuseReadStarts(id, ERROR_SUCCESS));
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({8})));
    // Report 7 also queued on this handle while starts were refused. It is the oldest, so the read
    // returns it and 8 stays queued.
    EXPECT_TRUE(ReadFile(blocking, refused.buffer.data(), 65, &n, nullptr));
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(refused.buffer[1], 7);

    // A counted refusal: two starts fail, the third reads the next report.
    ASSERT_TRUE(bus->RefuseReadStarts(id, ERROR_NOT_ENOUGH_MEMORY, 2));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ReadFile(blocking, refused.buffer.data(), 65, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    // The third start reads report 8, which has been waiting since before the counted refusal.
    EXPECT_TRUE(ReadFile(blocking, refused.buffer.data(), 65, &n, nullptr));
    EXPECT_EQ(refused.buffer[1], 8);

    // ERROR_IO_PENDING is rejected here as well, as it is for FailReads.
    EXPECT_FALSE(bus->RefuseReadStarts(id, ERROR_IO_PENDING));
    EXPECT_FALSE(bus->RefuseReadStarts(9999999, ERROR_GEN_FAILURE));
    CloseHandle(blocking);
    CloseHandle(r);
}

TEST_F(TransferTest, FullInputQueueDropsTheOldestReports) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE h = Open(id, kReadWrite);
    // The queue now holds two reports. Of the five injected next, only 4 and 5 survive.
    ASSERT_TRUE(hid::HidD_SetNumInputBuffers(h, 2));
    for (BYTE i = 1; i <= 5; ++i)
        ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({i})));
    std::array<BYTE, 65> in{};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, in.data(), 65, &n, nullptr));
    EXPECT_EQ(in[1], 4);
    ASSERT_TRUE(ReadFile(h, in.data(), 65, &n, nullptr));
    EXPECT_EQ(in[1], 5);

    // Flushing empties the queue: a read then waits for the next report.
    for (BYTE i = 6; i <= 7; ++i)
        ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({i})));
    // Flushing discards 6 and 7, so the next read waits for 8.
    ASSERT_TRUE(hid::HidD_FlushQueue(h));
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({8})));
    ASSERT_TRUE(ReadFile(h, in.data(), 65, &n, nullptr));
    EXPECT_EQ(in[1], 8);
    CloseHandle(h);
}

TEST_F(TransferTest, OverlappedWriteAndHidOutputReportBothReachTheDevice) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    HANDLE w = Open(id, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    HANDLE q = Open(id, 0);
    Request write;
    write.buffer = {};
    write.buffer[1] = 0xA5;
    ASSERT_TRUE(WriteFileEx(w, write.buffer.data(), 65, &write.ovl, Completed));
    WaitFor(write);
    EXPECT_EQ(write.error, ERROR_SUCCESS);
    DWORD n = 0;
    // Once the routine has run, GetOverlappedResult succeeds without waiting and reports 65 bytes.
    EXPECT_TRUE(GetOverlappedResult(w, &write.ovl, &n, FALSE));
    EXPECT_EQ(n, 65u);
    auto first = bus->WaitForOutputReport(id, 30s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[1], 0xA5);

    // Through the control pipe, also on a query-only handle.
    std::vector<BYTE> report = InterfaceReport({0x5A});
    // q was opened with access 0, yet it can still send through HidD_SetOutputReport.
    ASSERT_TRUE(hid::HidD_SetOutputReport(q, report.data(), 65));
    EXPECT_EQ(bus->WaitForOutputReport(id, 30s), report);
    // Exactly one report came through each path, and nothing more arrives.
    EXPECT_FALSE(bus->WaitForOutputReport(id, 10ms).has_value());
    CloseHandle(w);
    CloseHandle(q);
}

// A device slow to take output reports: an overlapped write leaves the
// starting thread free (an alertable wait with a bound returns without it),
// can be cancelled, and a write still queued behind it never reaches the
// device; the one the device has started ends there.
TEST_F(TransferTest, SlowDeviceWritesCanBeWaitedForWithABoundAndCancelled) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    // Each output report is held by the device for 300 ms.
    ASSERT_TRUE(bus->DelayWrites(id, 300ms));
    HANDLE w = Open(id, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // All buffers are zero except byte 1, which tags each report.
    Request first, queued, later;
    first.buffer[1] = 0x01;
    queued.buffer[1] = 0x02;
    later.buffer[1] = 0x03;
    ASSERT_TRUE(WriteFileEx(w, first.buffer.data(), 65, &first.ovl, Completed));
    ASSERT_TRUE(WriteFileEx(w, queued.buffer.data(), 65, &queued.ovl, Completed));

    // A return of 0 means the full 50 ms passed without any completion routine running.
    EXPECT_EQ(SleepEx(50, TRUE), 0u); // the device still holds the first report
    EXPECT_EQ(first.calls + queued.calls, 0);
    EXPECT_TRUE(bus->OutputReports(id).empty());

    ASSERT_TRUE(CancelIo(w));
    // WAIT_IO_COMPLETION shows that the aborted routines ran during this wait.
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(first.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(queued.error, ERROR_OPERATION_ABORTED);
    DWORD n = 1;
    // On an aborted request, GetOverlappedResult fails with ERROR_OPERATION_ABORTED and sets the
    // byte count from 1 to 0.
    EXPECT_FALSE(GetOverlappedResult(w, &first.ovl, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(n, 0u);

    // Behind the write the device started, never behind the cancelled one.
    ASSERT_TRUE(WriteFileEx(w, later.buffer.data(), 65, &later.ovl, Completed));
    WaitFor(later);
    EXPECT_EQ(later.error, ERROR_SUCCESS);
    EXPECT_EQ(later.bytes, 65u);
    std::vector<BYTE> order;
    // Reports are drained until none arrives for 100 ms.
    while (auto report = bus->WaitForOutputReport(id, 100ms))
        order.push_back((*report)[1]);
    // 0x01 was already started when it was cancelled, so it reaches the device. 0x02 never does.
    EXPECT_EQ(order, (std::vector<BYTE>{0x01, 0x03}));
    CloseHandle(w);
}

// Writes of a slow device keep their order, a blocking write on the same
// handle included.
TEST_F(TransferTest, SlowDeviceWritesKeepTheirOrder) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    // A 5 ms hold per report keeps the writes queued behind each other.
    ASSERT_TRUE(bus->DelayWrites(id, 5ms));
    HANDLE w = Open(id, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    std::array<Request, 5> requests;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i].buffer[1] = static_cast<BYTE>(i + 1);
        ASSERT_TRUE(WriteFileEx(w, requests[i].buffer.data(), 65, &requests[i].ovl, Completed));
    }
    std::vector<BYTE> last = InterfaceReport({0x10});
    OVERLAPPED blocking{};
    DWORD n = 0;
    // The test expects this call to return only after its own report is written, behind the five
    // queued ahead of it.
    ASSERT_TRUE(WriteFile(w, last.data(), 65, &n, &blocking));
    EXPECT_EQ(n, 65u);
    for (Request& request : requests) {
        WaitFor(request);
        EXPECT_EQ(request.error, ERROR_SUCCESS);
    }
    // The bus records each report on its own thread once it is written.
    std::vector<BYTE> order;
    while (auto report = bus->WaitForOutputReport(id, 100ms))
        order.push_back((*report)[1]);
    EXPECT_EQ(order, (std::vector<BYTE>{1, 2, 3, 4, 5, 0x10}));
    CloseHandle(w);
}

// Pulling the device out ends a write it holds at once; closing the handle
// of another such write does not wait for the device either, and the file is
// released once the device lets go.
TEST_F(TransferTest, SlowDeviceWriteEndsWithTheDeviceOrItsHandle) {
    const SimDeviceId id = bus->Plug(Kestrine256Interface());
    // The hold lasts the whole of WaitFor's bound, so the write cannot end by itself.
    ASSERT_TRUE(bus->DelayWrites(id, std::chrono::milliseconds(kLongWaitMs)));
    HANDLE w = Open(id, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    Request held;
    ASSERT_TRUE(WriteFileEx(w, held.buffer.data(), 65, &held.ovl, Completed));
    // A return of 0 means 20 ms passed with no routine run, so the write is being held.
    EXPECT_EQ(SleepEx(20, TRUE), 0u);
    ASSERT_TRUE(bus->Unplug(id));
    WaitFor(held);
    // The held write ends with ERROR_DEVICE_NOT_CONNECTED once the device is unplugged.
    EXPECT_EQ(held.error, ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(w);

    const SimDeviceId other = bus->Plug(Kestrine256Interface());
    ASSERT_TRUE(bus->DelayWrites(other, 200ms));
    HANDLE h = Open(other, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    Request closed;
    ASSERT_TRUE(WriteFileEx(h, closed.buffer.data(), 65, &closed.ovl, Completed));
    EXPECT_EQ(SleepEx(20, TRUE), 0u);
    // CloseHandle returns without waiting for the 200 ms hold.
    ASSERT_TRUE(CloseHandle(h));
    // WAIT_IO_COMPLETION shows that the write's routine ran, with ERROR_OPERATION_ABORTED.
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(closed.error, ERROR_OPERATION_ABORTED);
    // Polls for up to 300 × 10 ms. The count reaches 0 only after the device lets go of the write.
    for (int i = 0; i < 300 && bus->OpenHandleCount(other) > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(bus->OpenHandleCount(other), 0);
}

} // namespace
