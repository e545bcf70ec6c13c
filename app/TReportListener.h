// Whoever wants to see the reports that pass through the main window (the
// journal): those it writes, those the qualification writes through it, and
// the input reports its data handler takes. Called on the user-interface
// thread; the data is valid only during the call.
#pragma once

#include "platform/win32types.h"

#include <cstddef>

class THidDevice;

class TReportListener {
public:
    virtual ~TReportListener() = default;
    // One output report written, report ID byte first.
    virtual void ReportWritten(THidDevice* HidDev, const BYTE* Report, std::size_t Length) = 0;
    // One input report: its ID and the data after it.
    virtual void ReportReceived(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) = 0;
};
