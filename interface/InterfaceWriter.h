// The one way a command reaches the interface: the output report padded to
// the device's own length and written with a bound, so that a device slow to
// take it never holds the program longer than that bound.
//
// A write goes out as an overlapped write of the device, on the calling
// thread (the user-interface thread), and ends in that thread's alertable
// waits. The window's click waits for it (Write); the qualification and the
// production station start it and go on (Start), the writer then looks for
// its end from the event loop and reports it. Past the bound the write is
// cancelled and ends with ERROR_TIMEOUT. One write is in flight per device at
// a time: a new one first waits, within its own bound, for the one before.
#pragma once

#include "platform/win32types.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class THidDevice;

// How a write ended.
struct TWriteEnd {
    // ERROR_SUCCESS; the system's code; ERROR_TIMEOUT past the bound;
    // ERROR_OPERATION_ABORTED when given up by the caller; ERROR_BUSY when a
    // write cancelled earlier still holds the device.
    DWORD Error = ERROR_SUCCESS;
    DWORD Bytes = 0;
    bool Written() const { return Error == ERROR_SUCCESS; }
};

class TInterfaceWriter {
public:
    // How long a write may wait for the device to take the report.
    static constexpr std::chrono::milliseconds kWriteBound{1000};
    // How long a cancelled write may take to end; on POSIX it ends at once.
    static constexpr std::chrono::milliseconds kCancelGrace{100};

    // HidDev must be held (checked out) and outlive the writer.
    explicit TInterfaceWriter(THidDevice* HidDev, std::chrono::milliseconds Bound = kWriteBound);
    // A write in flight is cancelled; its end is waited for at most kCancelGrace.
    ~TInterfaceWriter();
    TInterfaceWriter(const TInterfaceWriter&) = delete;
    TInterfaceWriter& operator=(const TInterfaceWriter&) = delete;

    THidDevice* Device() const { return FDevice; }
    std::chrono::milliseconds Bound() const { return FBound; }

    // Writes Report (report ID byte first) and waits for its end, at most the
    // bound; a write started before and still in flight is waited for first
    // (its Ended runs here). Interrupted, when given, is asked between waits of at most 20 ms;
    // true gives the write up (ERROR_OPERATION_ABORTED).
    TWriteEnd Write(const BYTE* Report, std::size_t Length,
                    const std::function<bool()>& Interrupted = {});

    using TEnded = std::function<void(const TWriteEnd&)>;
    // Starts writing Report and returns; Ended follows from the event loop,
    // never inside Start. False, with the reason in End, when the write could
    // not start (Ended is then not called).
    bool Start(const BYTE* Report, std::size_t Length, TEnded Ended, TWriteEnd& End);
    // Gives up the write in flight; its Ended is not called.
    void Cancel();
    // Keeps the write in flight going with nobody told of its end (a run that
    // has ended leaves its last report to reach the device on its own).
    void Forget();
    // Whether a write is in flight.
    bool Busy() const;
    // Alertable waits until no write is in flight, at most Timeout.
    bool WaitIdle(std::chrono::milliseconds Timeout);

    // The last report started, as it went to the device (padded to the
    // device's output report length).
    const std::vector<BYTE>& LastReport() const { return *FBuffer; }

private:
    struct TFlight;
    using Clock = std::chrono::steady_clock;

    // The device's output report length: a shorter device takes the head of
    // the report, a longer one gets it followed by zeros.
    void Pad(const BYTE* Report, std::size_t Length);
    bool Begin(const BYTE* Report, std::size_t Length, TWriteEnd& End);
    // Runs the completion of a write that has ended; cancels one past its
    // deadline. Answers whether it is still in flight.
    bool Settle();
    void WaitEnd(Clock::time_point Deadline, const std::function<bool()>& Interrupted);
    void Poll();
    void DeliverEnd();
    // The writes in flight on the user-interface thread, oldest first.
    static std::vector<std::shared_ptr<TFlight>>& InFlight();
    static void WINAPI Completed(DWORD Error, DWORD Bytes, LPOVERLAPPED Overlapped);

    THidDevice* FDevice;
    std::chrono::milliseconds FBound;
    std::shared_ptr<std::vector<BYTE>> FBuffer;
    std::shared_ptr<TFlight> FFlight; // none while idle
    TEnded FEnded;
    QTimer FPoll;
    std::shared_ptr<bool> FAlive;
};

// The interface's IDs, read from a device, whatever its product string says.
bool HasInterfaceIds(THidDevice* HidDev);
// The interface, read from a device: its IDs, then (only when they match)
// its product string.
bool IsInterface(THidDevice* HidDev);
