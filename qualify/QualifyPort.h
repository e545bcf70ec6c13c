// How a qualification run reaches the device: it starts writing output
// reports through a port, and the port hands it the end of each write, the
// input reports and the loss of the device through a sink. The port decides
// where the reports come from (a held THidDevice in the window and the
// command line, anything in tests) and bounds how long a write may take, so
// that a device slow to take a report never holds the run's thread.
#pragma once

#include "platform/win32types.h"
#include "qualify/QualifyResult.h"

#include <cstddef>

// The Win32 code of a wait that ran out (windows.h has it; the seam's own
// types do not yet).
#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460u
#endif

class TQualifySink {
public:
    virtual ~TQualifySink() = default;
    // One input report: its ID and the data after it (valid during the call).
    virtual void InputReport(BYTE ReportID, const BYTE* Data, std::size_t Size) = 0;
    // The device is gone: no write will succeed again.
    virtual void DeviceLost() = 0;
    // The write that Write started has ended: taken by the device
    // (ERROR_SUCCESS), failed (the system's code), or given up after the
    // port's bound (ERROR_TIMEOUT). Never called from inside Write; called on
    // the run's thread from the event loop. An acknowledgement of the
    // command may come before it.
    virtual void WriteEnded(DWORD Error) = 0;
};

class TQualifyPort {
public:
    virtual ~TQualifyPort() = default;
    // From Attach to Detach the port hands the device's input reports, the
    // ends of writes and its loss to sink, on the thread that runs the run
    // (the user-interface thread). False when it cannot (no device).
    virtual bool Attach(TQualifySink* Sink) = 0;
    // A write started before goes on to its end on its own (the last report
    // of a run reaches the device without the run waiting for it); no
    // WriteEnded follows.
    virtual void Detach() = 0;
    // Starts writing one output report, report ID byte first; WriteEnded
    // follows. One write at a time. False, with Error, when it could not start.
    virtual bool Write(const BYTE* Report, std::size_t Length, DWORD& Error) = 0;
    // Gives up the write in flight, if any; no WriteEnded follows it.
    virtual void CancelWrite() = 0;
    // The device's identity, read while attached.
    virtual TQualifyDevice Device() = 0;
};
