// How a qualification run reaches the device: it writes output reports
// through a port, and the port hands it the input reports and the loss of
// the device through a sink. The port decides where the reports come from
// (a held THidDevice in the window and the command line, anything in tests).
#pragma once

#include "platform/win32types.h"
#include "qualify/QualifyResult.h"

#include <cstddef>

class TQualifySink {
public:
    virtual ~TQualifySink() = default;
    // One input report: its ID and the data after it (valid during the call).
    virtual void InputReport(BYTE ReportID, const BYTE* Data, std::size_t Size) = 0;
    // The device is gone: no write will succeed again.
    virtual void DeviceLost() = 0;
};

class TQualifyPort {
public:
    virtual ~TQualifyPort() = default;
    // From Attach to Detach the port hands the device's input reports and
    // its loss to sink, on the thread that runs the run (the user-interface
    // thread). False when it cannot (no device).
    virtual bool Attach(TQualifySink* Sink) = 0;
    virtual void Detach() = 0;
    // Writes one output report, report ID byte first; on failure, false and
    // the system's error code.
    virtual bool Write(const BYTE* Report, std::size_t Length, DWORD& Error) = 0;
    // The device's identity, read while attached.
    virtual TQualifyDevice Device() = 0;
};
