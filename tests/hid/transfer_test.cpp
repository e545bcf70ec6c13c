// THidDevice report transfers on the simulated bus: synchronous and
// overlapped reads and writes, their results, cancelling, the gated report
// calls and device control.
#include "tests/hid/hid_test_support.h"

#include "platform/services/modules.h"

using namespace kestrine::test;

namespace {

class TransferTest : public SimHidTest {
protected:
    void SetUp() override {
        SimHidTest::SetUp();
        id = Plug(kplat::sim::Kestrine256Interface());
        device = AddDevice(id);
        // ASSERT_TRUE in SetUp only leaves SetUp, but GoogleTest skips the test body after a fatal
        // failure there, so no test runs with a null device.
        ASSERT_TRUE(device);
    }
    // Builds a 65-byte report with byte 0, the report ID, left at 0 and bytes 1 to 64 counting up
    // from first + 1, wrapping past 0xFF; Report(0x40) holds 0x41 to 0x80, and Report(0) holds 1
    // to 64.
    static std::vector<BYTE> Report(BYTE first) {
        std::vector<BYTE> report(65);
        for (std::size_t i = 1; i < report.size(); ++i)
            report[i] = static_cast<BYTE>(first + i);
        return report;
    }

    SimDeviceId id = 0;
    THidDevice* device = nullptr;
};

// Keeps what the last completion routine call received in static members, because a plain WINAPI
// function pointer carries no state; these values outlive a test, so each test that checks them
// calls Reset first.
struct Completion {
    static inline int calls = 0;
    static inline DWORD error = 0;
    static inline DWORD bytes = 0;
    static inline LPOVERLAPPED overlapped = nullptr;
    // Runs during an alertable wait on the thread that started the transfer and receives the error
    // code, the byte count and the transfer's OVERLAPPED record.
    static void WINAPI Routine(DWORD e, DWORD n, LPOVERLAPPED o) {
        ++calls;
        error = e;
        bytes = n;
        overlapped = o;
    }
    static void Reset() { calls = 0, error = 0, bytes = 0, overlapped = nullptr; }
};

TEST_F(TransferTest, WriteFileNeedsAnAccessibleDevice) {
    std::vector<BYTE> report = Report(0x10);
    // The failed write must leave this value untouched.
    DWORD written = 0xDEADBEEF;
    SetLastError(ERROR_INVALID_HANDLE); // an earlier failure's, not to be read as this one's
    EXPECT_FALSE(device->WriteFile(report.data(), 65, written));
    // A device that is not checked out refuses with ERROR_ACCESS_DENIED, replacing the stale error
    // set just before.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written, 0xDEADBEEFu) << "left as it was";
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(bus->OutputReports(id).empty());

    ASSERT_TRUE(device->CheckOut());
    // The length is the device's own output report length, which is 65 for this interface,
    // matching the count checked below.
    ASSERT_TRUE(device->WriteFile(report.data(), device->Caps().OutputReportByteLength, written));
    EXPECT_EQ(written, 65u);
    const auto sent = bus->WaitForOutputReport(id, 5s); // recorded on the bus's thread
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, report);
    EXPECT_NE(device->HidFileHandle(), INVALID_HANDLE_VALUE) << "transfers leave it open";

    // Once unplugged, a write says so, whatever the thread's last error was.
    device->DoUnplug();
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_FALSE(device->WriteFile(report.data(), 65, written));
    // After DoUnplug the error is ERROR_DEVICE_NOT_CONNECTED, not the access refusal of a device
    // that is merely checked in.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(TransferTest, ReadFileReturnsAnInputReport) {
    ASSERT_TRUE(device->CheckOut());
    ASSERT_TRUE(device->OpenFile()); // the report reaches only handles open when it comes
    ASSERT_TRUE(bus->InjectInputReport(id, Report(0x40)));
    std::vector<BYTE> buffer(65);
    DWORD read = 0;
    ASSERT_TRUE(device->ReadFile(buffer.data(), 65, read));
    EXPECT_EQ(read, 65u);
    EXPECT_EQ(buffer, Report(0x40));
}

TEST_F(TransferTest, OverlappedReadCompletesInAnAlertableWait) {
    Completion::Reset();
    ASSERT_TRUE(device->CheckOut());
    std::vector<BYTE> buffer(65);
    ASSERT_TRUE(device->ReadFileEx(buffer.data(), 65, &Completion::Routine));
    // ReadFileEx returns as soon as the read is started, so the result stays 0 until the
    // completion routine has run.
    EXPECT_EQ(device->HidOverlappedReadResult(), 0u) << "not completed yet";

    ASSERT_TRUE(bus->InjectInputReport(id, Report(0x20)));
    DWORD wait = 0;
    // Polls for up to 100 alertable sleeps of 100 ms each, 10 s in all, and stops once SleepEx
    // reports WAIT_IO_COMPLETION, meaning a queued completion routine ran.
    for (int i = 0; i < 100 && wait != WAIT_IO_COMPLETION; ++i)
        wait = SleepEx(100, TRUE);
    ASSERT_EQ(wait, WAIT_IO_COMPLETION);
    EXPECT_EQ(Completion::calls, 1);
    EXPECT_EQ(Completion::bytes, 65u);
    EXPECT_EQ(Completion::error, ERROR_SUCCESS);
    ASSERT_NE(Completion::overlapped, nullptr);
    EXPECT_EQ(Completion::overlapped->hEvent, static_cast<HANDLE>(device))
        << "the routine reaches the device through the record";
    EXPECT_EQ(device->HidOverlappedReadResult(), 65u);
    EXPECT_EQ(buffer, Report(0x20));
}

TEST_F(TransferTest, OverlappedWriteCompletesInAnAlertableWait) {
    Completion::Reset();
    ASSERT_TRUE(device->CheckOut());
    const std::vector<BYTE> report = Report(0x30);
    ASSERT_TRUE(device->WriteFileEx(report.data(), 65, &Completion::Routine));
    DWORD wait = 0;
    for (int i = 0; i < 100 && wait != WAIT_IO_COMPLETION; ++i)
        wait = SleepEx(100, TRUE);
    ASSERT_EQ(wait, WAIT_IO_COMPLETION);
    EXPECT_EQ(Completion::bytes, 65u);
    EXPECT_EQ(device->HidOverlappedWriteResult(), 65u);
    const auto written = bus->WaitForOutputReport(id, 5s);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, report);
}

// Before CheckOut neither overlapped handle is open, so both results read 0.
TEST_F(TransferTest, OverlappedResultsOfClosedHandlesAreZero) {
    EXPECT_EQ(device->HidOverlappedReadResult(), 0u);
    EXPECT_EQ(device->HidOverlappedWriteResult(), 0u);
    std::vector<BYTE> buffer(65);
    EXPECT_FALSE(device->ReadFileEx(buffer.data(), 65, &Completion::Routine))
        << "an inaccessible device starts nothing";
}

TEST_F(TransferTest, CancelIoCancelsTheCallersPendingRead) {
    Completion::Reset();
    ASSERT_TRUE(device->CheckOut());
    EXPECT_FALSE(device->CancelIO(omhWrite)) << "write handle closed";
    std::vector<BYTE> buffer(65);
    ASSERT_TRUE(device->ReadFileEx(buffer.data(), 65, &Completion::Routine));
    // Cancelling the pending read queues its completion routine with ERROR_OPERATION_ABORTED and 0
    // bytes, and the next alertable wait runs it.
    EXPECT_TRUE(device->CancelIO(omhRead));
    EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(Completion::calls, 1);
    EXPECT_EQ(Completion::bytes, 0u);
    EXPECT_EQ(Completion::error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(device->HidOverlappedReadResult(), 0u);
}

// A stand-in "kernel32.dll" for one test; the real one comes back after.
class Kernel32StandIn {
public:
    // Registers the given exports under kernel32.dll and loads that module, so the code under test
    // finds only these entries when it looks them up by name.
    explicit Kernel32StandIn(std::vector<kplat::ModuleExport> exports) {
        kplat::RegisterModule(KW("kernel32.dll"), std::move(exports));
        LoadLibraryW(KW("kernel32.dll"));
    }
    // Registers kernel32.dll again with just CancelIo, GetLastError and SetLastError pointing at
    // the real functions, then loads it again.
    ~Kernel32StandIn() {
        kplat::RegisterModule(KW("kernel32.dll"),
                              {{"CancelIo", reinterpret_cast<FARPROC>(&CancelIo)},
                               {"GetLastError", reinterpret_cast<FARPROC>(&GetLastError)},
                               {"SetLastError", reinterpret_cast<FARPROC>(&SetLastError)}});
        LoadLibraryW(KW("kernel32.dll"));
    }
    // Copying is deleted so each registration is undone by exactly one destructor.
    Kernel32StandIn(const Kernel32StandIn&) = delete;
    Kernel32StandIn& operator=(const Kernel32StandIn&) = delete;

    // Static so that the plain WINAPI function can hand the handle it received back to the test.
    static inline HANDLE cancelled = nullptr;
    static BOOL WINAPI CancelIoStandIn(HANDLE handle) {
        cancelled = handle;
        return TRUE;
    }
};

TEST_F(TransferTest, CancelIoIsLookedUpAtRunTimeInKernel32) {
    // Both overlapped handles are opened first, so each CancelIO call must pass the specific
    // handle its argument selects.
    ASSERT_TRUE(device->CheckOut());
    ASSERT_TRUE(device->OpenFileEx(omhRead));
    ASSERT_TRUE(device->OpenFileEx(omhWrite));
    {
        Kernel32StandIn kernel32(
            {{"CancelIo", reinterpret_cast<FARPROC>(&Kernel32StandIn::CancelIoStandIn)}});
        Kernel32StandIn::cancelled = nullptr;
        EXPECT_TRUE(device->CancelIO(omhWrite));
        EXPECT_EQ(Kernel32StandIn::cancelled, device->HidOverlappedWrite());
        EXPECT_TRUE(device->CancelIO(omhRead));
        EXPECT_EQ(Kernel32StandIn::cancelled, device->HidOverlappedRead());
    }
    {
        // With an empty export list, the lookup finds no CancelIo and CancelIO fails.
        Kernel32StandIn kernel32({});
        EXPECT_FALSE(device->CancelIO(omhRead)) << "no CancelIo to be found";
    }
    EXPECT_TRUE(device->CancelIO(omhRead)) << "the real one is back";
}

TEST_F(TransferTest, GatedReportCallsWithoutTheirEntriesOpenNothing) {
    ASSERT_TRUE(device->CheckOut());
    std::vector<BYTE> report = Report(0);
    {
        // While these EmptyEntry objects live, both report calls fail and HidFileHandle stays
        // invalid, so neither call opens a handle before checking its entry.
        EmptyEntry input(HidD_GetInputReport);
        EmptyEntry output(HidD_SetOutputReport);
        EXPECT_FALSE(device->GetInputReport(report.data(), 65));
        EXPECT_FALSE(device->SetOutputReport(report.data(), 65));
        EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    }
    if (HidD_SetOutputReport) { // bound on this system
        EXPECT_TRUE(device->SetOutputReport(report.data(), 65));
        EXPECT_NE(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    }
}

TEST_F(TransferTest, ServiceTransfersFailOnAnInaccessibleDevice) {
    std::vector<BYTE> report(65);
    // Each call fails before CheckOut, and the failed DeviceIoControl leaves returned at 99; once
    // the device is checked out, FlushQueue succeeds, so the failures came from the device being
    // inaccessible.
    EXPECT_FALSE(device->FlushQueue());
    EXPECT_FALSE(device->GetFeature(report.data(), 65));
    EXPECT_FALSE(device->SetFeature(report.data(), 65));
    DWORD returned = 99;
    EXPECT_FALSE(device->DeviceIoControl(0x00B0003, nullptr, 0, nullptr, 0, returned));
    EXPECT_EQ(returned, 99u);
    ASSERT_TRUE(device->CheckOut());
    EXPECT_TRUE(device->FlushQueue());
}

TEST_F(TransferTest, DeviceIoControlPassesOnlyKnownCodes) {
    ASSERT_TRUE(device->CheckOut());
    DWORD returned = 99;
    // Even on a checked-out device, an unknown control code is refused with
    // ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(device->DeviceIoControl(0x12345678, nullptr, 0, nullptr, 0, returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

} // namespace
