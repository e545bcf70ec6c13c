#include "hid/HidDeviceReadThread.h"

#include "hid/HidDevice.h"

#include <algorithm>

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

// One read is pending whenever the thread is not delivering; the wait slice
// only bounds how long the thread takes to notice the terminate flag.
void THidDeviceReadThread::Execute() {
    DWORD lastWait = WAIT_IO_COMPLETION;
    while (!Terminated()) {
        lastWait = WAIT_IO_COMPLETION;
        std::fill_n(Report.begin(), ReportLength(), BYTE{0});
        if (!Device->ReadFileEx(Report.data(), ReportLength(), &EmptyReadCompletion)) {
            FErr = GetLastError();
            Synchronize([this] { DeliverDataError(); });
            continue; // errors never end the loop, and are retried at once
        }
        do {
            lastWait = SleepEx(static_cast<DWORD>(Device->ThreadSleepTime()), TRUE);
        } while (!Terminated() && lastWait != WAIT_IO_COMPLETION);
        if (Terminated())
            break;
        NumBytesRead = Device->HidOverlappedReadResult();
        if (NumBytesRead > 0) // a failed or aborted read is dropped silently
            Synchronize([this] { DeliverData(); });
    }
    // The system cancels only the reads of the thread that started them.
    if (lastWait != WAIT_IO_COMPLETION)
        Device->CancelIO(omhRead);
}

void THidDeviceReadThread::DeliverData() {
    const THidDataEvent& handler = Device->FData;
    if (!handler.Assigned())
        return; // the thread lives only while a handler is set; never call an empty one
    const auto size = static_cast<WORD>(static_cast<WORD>(NumBytesRead) - 1);
    handler(Device, Report[0], Report.data() + 1, size);
}

void THidDeviceReadThread::DeliverDataError() {
    const THidDataErrorEvent& handler = Device->FDataError;
    if (handler.Assigned())
        handler(Device, FErr);
}
