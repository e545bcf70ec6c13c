#include "hid/HidDeviceReadThread.h"

#include "hid/HidDevice.h"
#include "platform/trace.h"

#include <algorithm>
#include <exception>
#include <string>

namespace {

// What the exception being handled says, for the trace.
std::string HandledExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "not a std::exception";
    }
}

} // namespace

THidDeviceReadThread::THidDeviceReadThread(bool CreateSuspended) : TThread(CreateSuspended) {
    throw EControllerError("Direct creation of a THidDeviceReadThread object is not allowed");
}

THidDeviceReadThread::THidDeviceReadThread(ForDevice, THidDevice* ADevice)
    : TThread(true), Device(ADevice), NumBytesRead(0),
      Report(ADevice->Caps().InputReportByteLength) {}

THidDeviceReadThread* THidDeviceReadThread::CreateForDevice(THidDevice* Device) {
    return new THidDeviceReadThread(ForDevice{}, Device);
}

THidDeviceReadThread::~THidDeviceReadThread() {
    if (Started() && !Finished()) {
        Terminate();
        WaitFor();
    }
}

void WINAPI THidDeviceReadThread::EmptyReadCompletion(DWORD, DWORD, LPOVERLAPPED) {}

DWORD THidDeviceReadThread::ReportLength() const {
    const DWORD length = Device->HeldCaps().InputReportByteLength;
    return std::min(length, static_cast<DWORD>(Report.size()));
}

// One read is pending whenever the thread is neither delivering nor pausing
// after a failure. The wait slice bounds nothing a user sees: a completed
// read ends the wait at once, and so does Terminate.
//
// Once told to end during a delivery, the thread touches nothing of the
// device again: the handler that stopped it may have released the device.
void THidDeviceReadThread::Execute() {
    while (!Terminated()) {
        std::fill_n(Report.begin(), ReportLength(), BYTE{0});
        if (!Device->ReadFileEx(Report.data(), ReportLength(), &EmptyReadCompletion)) {
            FErr = GetLastError();
            if (FErr == ERROR_SUCCESS)
                FErr = ERROR_GEN_FAILURE; // a refusal must never read as success
            Synchronize([this] { DeliverDataError(); });
            PauseAfterFailure();
            continue; // errors never end the loop
        }
        if (!WaitForRead()) {
            // The system cancels only the reads of the thread that started them.
            Device->CancelIO(omhRead);
            break;
        }
        if (Terminated())
            break;
        NumBytesRead = Device->HidOverlappedReadResult();
        if (NumBytesRead > 0)
            Synchronize([this] { DeliverData(); });
        else
            PauseAfterFailure(); // a failed or aborted read is dropped without an event
    }
}

// The record tells whether the read completed: the wait also ends, with the
// same value, when the thread is alerted to end.
bool THidDeviceReadThread::WaitForRead() {
    for (;;) {
        SleepEx(static_cast<DWORD>(Device->ThreadSleepTime()), TRUE);
        if (HasOverlappedIoCompleted(&Device->FOvlRead))
            return true;
        if (Terminated())
            return false;
    }
}

void THidDeviceReadThread::PauseAfterFailure() {
    if (!Terminated())
        SleepEx(static_cast<DWORD>(Device->ThreadSleepTime()), TRUE);
}

void THidDeviceReadThread::DeliverData() {
    if (FDeliveriesEnded)
        return;
    const THidDataEvent handler = Device->FData;
    if (!handler.Assigned())
        return; // the thread lives only while a handler is set; never call an empty one
    const auto size = static_cast<WORD>(static_cast<WORD>(NumBytesRead) - 1);
    try {
        handler(Device, Report[0], Report.data() + 1, size);
    } catch (...) {
        // Reading goes on; the report is lost, and said so once. A handler
        // that stopped the thread before it threw may have released the
        // device: then only the trace tells.
        KPLAT_TRACE("hid", "OnData threw (%s): report of %lu bytes dropped",
                    HandledExceptionText().c_str(), static_cast<unsigned long>(NumBytesRead));
        if (!FDeliveriesEnded)
            CallDataError(kHidDataHandlerFailed);
    }
}

void THidDeviceReadThread::DeliverDataError() {
    if (!FDeliveriesEnded)
        CallDataError(FErr);
}

void THidDeviceReadThread::CallDataError(DWORD Error) {
    const THidDataErrorEvent handler = Device->FDataError;
    if (!handler.Assigned())
        return;
    try {
        handler(Device, Error);
    } catch (...) {
        // Nowhere left to report it but the trace; reading goes on.
        KPLAT_TRACE("hid", "OnDataError threw (%s) on error %lu: dropped",
                    HandledExceptionText().c_str(), static_cast<unsigned long>(Error));
    }
}
