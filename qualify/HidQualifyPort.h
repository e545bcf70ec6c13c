// The qualification port over a held THidDevice: writes through the
// interface's bounded writer (the holder's, so that the window's clicks, the
// run and the command line share one write in flight and one bound), and
// takes the device's input reports and its unplug event for the duration of
// a run.
//
// The device's handlers belong to its holder (the main window's LEDs and
// journal, or the command line). Attach puts the port's own handlers in
// their place; each hands the report or the unplug to the handler it
// replaced first, then to the run, so that the holder sees everything as
// before. Detach gives the holder's handlers back. An unplug gives them back
// at once: the device is about to go, and the run hears of it after that.
#pragma once

#include "hid/HidEvents.h"
#include "interface/InterfaceWriter.h"
#include "qualify/QualifyPort.h"

#include <functional>
#include <memory>

class THidDevice;

class THidQualifyPort : public TQualifyPort {
public:
    // The device must be checked out by its holder and stay alive while
    // attached; after an unplug the port no longer touches it. Writer is the
    // holder's writer of that device (a run's last report goes on after the
    // run, through the writer the holder keeps); without one the port makes
    // its own.
    explicit THidQualifyPort(THidDevice* Device, std::shared_ptr<TInterfaceWriter> Writer = {});
    ~THidQualifyPort() override;
    THidQualifyPort(const THidQualifyPort&) = delete;
    THidQualifyPort& operator=(const THidQualifyPort&) = delete;

    // Waits (at most half a second) for a read thread that this call starts
    // to have its read pending, so that the first acknowledgement has a reader.
    bool Attach(TQualifySink* Sink) override;
    void Detach() override;
    // In the device's output report length (OutputReportByteLength): a
    // shorter device takes the head of the report, a longer one gets it
    // followed by zeros. Returns once the write has started; its end (taken,
    // failed, or ERROR_TIMEOUT past the writer's bound) reaches the sink from
    // the event loop.
    bool Write(const BYTE* Report, std::size_t Length, DWORD& Error) override;
    void CancelWrite() override;
    TQualifyDevice Device() override;

    // Called for each report as its write starts (the window's journal).
    using TWrittenHook =
        std::function<void(THidDevice* HidDev, const BYTE* Report, std::size_t Length)>;
    void SetOnWritten(TWrittenHook Hook) { FOnWritten = std::move(Hook); }
    // The holder found the device gone (a transfer failing as on a removal)
    // before the system's device change is handled, and is about to give it
    // back: the run ends as by an unplug, and the port no longer touches the
    // device, so that reports still delivered meanwhile do not reach the run.
    void DeviceGone();
    // The device; none once it was unplugged or gone.
    THidDevice* HidDevice() const { return FDevice; }
    bool Attached() const { return FSink != nullptr; }

private:
    void DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size);
    void DeviceUnplug(THidDevice* HidDev);
    void GiveHandlersBack();
    void WriteDone(const TWriteEnd& End);
    void ForgetDevice();

    THidDevice* FDevice;
    TQualifySink* FSink = nullptr;
    THidDataEvent FHolderData;
    THidPlugEvent FHolderUnplug;
    TWrittenHook FOnWritten;
    std::shared_ptr<TInterfaceWriter> FWriter;
};

// The identity of a HID device as a report shows it.
TQualifyDevice QualifyDeviceOf(THidDevice* HidDev);
