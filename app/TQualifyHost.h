// What the automatic test of the channels needs from the window that holds
// the interface: the held device and its writer, the operator's own output
// report (written back last after a run), the journal's notice of the
// reports the test writes, and a lock that keeps the command buttons from
// writing while a run (or a production station) owns the interface.
#pragma once

#include "platform/win32types.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class THidDevice;
class TInterfaceWriter;

class TQualifyHost {
public:
    virtual ~TQualifyHost() = default;
    // The device the window holds as the interface, if any (it may be a
    // device with the interface's IDs alone: the test checks its identity).
    virtual THidDevice* HeldDevice() = 0;
    // The bounded writer of the held device; only while one is held. Shared:
    // a run keeps it while its last write ends, even if the window has let
    // the device go meanwhile (another interface plugged in).
    virtual std::shared_ptr<TInterfaceWriter> HeldDeviceWriter() = 0;
    // The report the operator's buttons last set, report ID byte first.
    virtual std::vector<BYTE> OperatorReport() const = 0;
    // A report written to HidDev elsewhere than by the window's buttons.
    virtual void NoteReportWritten(THidDevice* HidDev, const void* Report, DWORD Length) = 0;
    // Locks nest: the buttons write again once every lock is gone.
    virtual void LockCommands() = 0;
    virtual void UnlockCommands() = 0;
    // The held device is a simulated interface (the demo, tests): a run on
    // it is marked as a simulation, with the faults injected into it in the
    // command line's words. A real device is neither.
    virtual bool Simulated() const { return false; }
    virtual std::vector<QString> InjectedFaults() const { return {}; }
    // Changed runs whenever the held device may have changed (plugged,
    // pulled out, another one taken), while Receiver lives.
    virtual void WatchHeldDevice(QObject* Receiver, std::function<void()> Changed) = 0;
};
