// The read thread of a checked-out device: keeps one overlapped read of an
// input report pending and hands every completed report, and every read that
// could not be started, to the user-interface thread, waiting until the
// delivery has run there. So every device event runs on the user-interface
// thread and at most one delivery of a device is outstanding.
//
// A cycle whose read fails, at its start or at its completion, is followed by
// a pause of the device's ThreadSleepTime, so a device that keeps failing
// costs next to nothing; telling the thread to end (Terminate) ends its wait
// or pause at once.
#pragma once

#include "hid/EControllerError.h"
#include "platform/thread.h"
#include "platform/win32api.h"

#include <vector>

class THidDevice;

class THidDeviceReadThread : public kplat::TThread {
public:
    // Refused: read threads are made only by CreateForDevice.
    explicit THidDeviceReadThread(bool CreateSuspended);
    // Made suspended, with a report buffer one input report long.
    static THidDeviceReadThread* CreateForDevice(THidDevice* Device);
    // Stops the body before the buffer it reads into goes.
    ~THidDeviceReadThread() override;

    THidDevice* Device = nullptr; // not owned
    DWORD NumBytesRead = 0;
    std::vector<BYTE> Report;

    // On the user-interface thread: no delivery of this thread calls a
    // handler from now on, and none touches the device, which may go. For a
    // thread stopped without being waited for (from inside its own delivery).
    void EndDeliveries() { FDeliveriesEnded = true; }

protected:
    void Execute() override;

private:
    struct ForDevice {};
    THidDeviceReadThread(ForDevice, THidDevice* ADevice);

    // Waits, alertable, until the pending read completes or the thread is
    // told to end; true when the read completed.
    bool WaitForRead();
    // After a failed cycle: one alertable wait of ThreadSleepTime, unless the
    // thread is told to end.
    void PauseAfterFailure();
    // Run on the user-interface thread while this thread waits.
    void DeliverData();
    void DeliverDataError();
    void CallDataError(DWORD Error);
    // Does nothing: its only effect is that the alertable wait ends when the
    // read completes.
    static void WINAPI EmptyReadCompletion(DWORD ErrorCode, DWORD NumberOfBytesTransfered,
                                           LPOVERLAPPED Overlapped);
    // Bytes to read this cycle: the input report length, never more than the
    // buffer made at construction.
    DWORD ReportLength() const;

    DWORD FErr = ERROR_SUCCESS;
    // User-interface thread only.
    bool FDeliveriesEnded = false;
};
