// One run of kestrine256-cli over the HID layer: the program's controller
// with its first scan, the table of the HID devices present (those the
// controller made, and those it could not open, from the setup services),
// the device given on the command line, holding it, and waiting for reports
// or its loss on the user-interface thread's event loop.
#pragma once

#include "hid/HidEvents.h"
#include "inspect/DeviceInspection.h"
#include "platform/hidtypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;
class THidDevice;
class THidDeviceController;
class TInterfaceWriter;

namespace kcli {

struct DeviceEntry {
    std::size_t index = 0; // in the table, as "list" shows it
    WideString path;
    // The controller's device and its list position; none when the device
    // could not be opened at all.
    THidDevice* device = nullptr;
    std::int32_t controllerIndex = -1;
    bool hasIds = false;
    USHORT vendorId = 0;
    USHORT productId = 0;
    USHORT version = 0;
    WideString manufacturer;
    WideString product;
    WideString serialNumber;
    HIDP_CAPS caps{};
    kinspect::AccessProbe access;
    bool isInterface = false; // the interface's IDs and product string
};

class Session : public TObject {
public:
    Session();
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Makes the controller, lets its first scan run and builds the table.
    void Start();
    const std::vector<DeviceEntry>& Devices() const { return FDevices; }
    const GUID& HidGuid() const;

    // DEVICE as the command line gives it: "interface" (a recognised
    // interface, chosen by SelectInterface), an index from list,
    // VID:PID or VID:PID#n (the n-th with those IDs, from 0), or a path.
    // None, with the reason, when no device matches.
    const DeviceEntry* Find(const std::string& selector, std::string& error) const;

    // Checks the entry's device out of the controller; none when it is gone
    // (or was never made). One device at a time.
    THidDevice* Hold(const DeviceEntry& entry);
    void Release();
    THidDevice* Held() const { return FHeld; }
    // The bounded writer of the held device; none while nothing is held.
    TInterfaceWriter* Writer() const { return FWriter.get(); }
    // The same, for a qualification port that keeps it while it runs.
    std::shared_ptr<TInterfaceWriter> SharedWriter() const { return FWriter; }
    // The held device went away (its unplug, or a read error that a rescan
    // confirmed).
    bool Lost() const { return FLost; }
    // After a failed transfer with error: runs the waiting scans and answers
    // whether the held device is gone.
    bool ConfirmLost(DWORD error);
    // Called once the held device is found lost, before it is given back, so
    // that what drives it (a qualification run) hears of it first.
    void SetOnLost(std::function<void()> hook) { FOnLost = std::move(hook); }

    // Input reports of the held device go to sink, on this thread, from the
    // first report after the call. Starts the device's read thread.
    using ReportSink = std::function<void(const std::vector<BYTE>& report)>;
    void Listen(ReportSink sink);

    enum class WaitResult { Done, TimedOut, Lost, Interrupted, ReadError };
    // Runs the event loop until done() holds (checked after each event that
    // Stop() or a report ends), the held device is lost, a read fails
    // (ReadError, with the code in ReadErrorCode()), timeoutMs passes (0: no
    // limit) or, when interruptible, Ctrl-C is pressed.
    WaitResult Wait(const std::function<bool()>& done, int timeoutMs, bool interruptible);
    DWORD ReadErrorCode() const { return FReadError; }
    // Ends the running Wait so that it checks its condition again.
    void Stop();

    // Controller and device handlers.
    bool ControllerEnumerate(THidDevice* HidDev, std::int32_t Idx);
    void DeviceUnplug(THidDevice* HidDev);
    void DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size);
    void DeviceDataError(THidDevice* HidDev, DWORD Error);

private:
    void BuildTable();
    void MarkLost();
    const DeviceEntry* FindInterface(std::string& error) const;
    const DeviceEntry* FindByIds(const std::string& selector, std::string& error) const;

    std::unique_ptr<THidDeviceController> FController;
    std::vector<DeviceEntry> FDevices;
    std::vector<DeviceEntry> FMade; // filled by the enumeration
    THidDevice* FHeld = nullptr;
    std::shared_ptr<TInterfaceWriter> FWriter;
    bool FLost = false;
    std::function<void()> FOnLost;
    ReportSink FReportSink;
    // A read error delivered and not yet looked at: it is looked at outside
    // the delivery, which must not check the device in (its read thread
    // waits for the delivery to end).
    std::optional<DWORD> FPendingError;
    DWORD FReadError = ERROR_SUCCESS;
    QEventLoop* FLoop = nullptr;
};

} // namespace kcli
