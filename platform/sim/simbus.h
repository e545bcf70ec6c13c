// The simulated HID bus: devices described as data, plugged in and pulled out
// by a test or the demo, opened through the ordinary device-file path.
//
// UseSimulatedBus() selects the bus before a controller is created: it
// registers the bus as a device-file backend and the substitute "SetupApi.dll"
// and "HID.dll" modules over the bus's device source. From then on the HID
// layer finds, opens and drives the simulated devices through CreateFileW,
// ReadFile(Ex), WriteFile(Ex), HidD_* and SetupDi* as it would real ones.
//
// Each open handle with read or write access gets its own SOCK_SEQPACKET
// socket pair, so each has its own input queue (NumInputBuffers reports, the
// oldest dropped when full, as on Windows). The bus's own service thread takes
// the output reports written, records them and runs the device's responder;
// nothing of the bus ever blocks the HID layer.
//
// After Unplug the device's files behave as hidraw nodes of a removed device:
// reads fail with EIO (ERROR_GEN_FAILURE), writes with ENODEV
// (ERROR_DEVICE_NOT_CONNECTED), and opening its path fails with
// ERROR_FILE_NOT_FOUND. A pending read ends at once.
#pragma once

#include "platform/devicefile.h"
#include "platform/hidtypes.h"
#include "platform/substitute/devicesource.h"
#include "platform/win32types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kplat::sim {

// A device's instance number (DevInst): new at every Plug, never reused.
using SimDeviceId = DWORD;

enum class SimAccess {
    ReadWrite,      // opens with any access
    QueryOnly,      // only access 0 opens (as keyboards and mice on Windows)
    Unopenable,     // every open fails with ERROR_ACCESS_DENIED
    Unidentifiable, // opens, but every HID query fails with ERROR_INVALID_FUNCTION
};

// One input report to send back, after a delay counted from the output report.
struct SimResponse {
    std::vector<BYTE> Report; // report ID byte first
    std::chrono::milliseconds Delay{0};
};

// Called on the bus's service thread for every output report written
// (WriteFile(Ex) and HidD_SetOutputReport), report ID byte first.
using SimOutputResponder = std::function<std::vector<SimResponse>(const std::vector<BYTE>& report)>;

struct SimDeviceModel {
    USHORT VendorID = 0x1234;
    USHORT ProductID = 0x0001;
    USHORT VersionNumber = 0x0100;

    // An absent string fails its HidD_Get*String with ERROR_INVALID_PARAMETER;
    // an empty one succeeds with an empty text.
    std::optional<WideString> Manufacturer;
    std::optional<WideString> Product;
    std::optional<WideString> SerialNumber;
    // String index 0. Empty: the device has no language list (index 0 fails).
    std::vector<LANGID> Languages{0x0409};
    // Strings by index (1 and up). Indices 1, 2 and 3 default to the
    // manufacturer, product and serial strings when present and not given here.
    std::map<ULONG, WideString> IndexedStrings;

    std::vector<BYTE> ReportDescriptor;
    std::vector<BYTE> PhysicalDescriptor; // empty: none (ERROR_NOT_SUPPORTED)
    // Feature reports by report ID, ID byte first; HidD_SetFeature stores here.
    std::map<UCHAR, std::vector<BYTE>> FeatureReports;
    ULONG NumInputBuffers = 32; // of every newly opened handle

    SimAccess Access = SimAccess::ReadWrite;

    // Registry properties. With DefaultProperties the bus fills the usual
    // values of a HID device (see DefaultRegistryProperties); Properties
    // replaces or adds codes, OmittedProperties removes codes.
    bool DefaultProperties = true;
    std::map<DWORD, RegistryProperty> Properties;
    std::vector<DWORD> OmittedProperties;

    SimOutputResponder OnOutputReport;
};

// The registry properties the bus gives a device by default.
std::map<DWORD, RegistryProperty> DefaultRegistryProperties(const SimDeviceModel& model,
                                                            SimDeviceId instance);

class SimBus {
public:
    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Plugs a device in and broadcasts the device change; returns its id.
    // The bus then forgets the devices that were unplugged and whose files
    // are all closed: from then on every call takes their ids as unknown
    // ones (their output reports, for one, are gone with them).
    SimDeviceId Plug(SimDeviceModel model);
    // Pulls a device out and broadcasts the device change; false if it was
    // not plugged in.
    bool Unplug(SimDeviceId id);
    bool IsPlugged(SimDeviceId id) const;
    // The plugged devices, in plugging order (the order of enumeration).
    std::vector<SimDeviceId> PluggedDevices() const;
    // The interface path that CreateFileW opens; empty for an unknown id.
    WideString DevicePath(SimDeviceId id) const;

    // Queues one input report (report ID byte first, 0 for a device without
    // report IDs) on every open handle of the device that has read access.
    // Padded with zeros or cut to the device's input report length, as the
    // driver hands out whole reports. False if the device is not plugged in
    // or has no input report.
    bool InjectInputReport(SimDeviceId id, std::vector<BYTE> report);

    // Every output report written to the device so far, in order.
    std::vector<std::vector<BYTE>> OutputReports(SimDeviceId id) const;
    // The next output report not yet taken by this call, waiting up to
    // timeout for it; empty on timeout.
    std::optional<std::vector<BYTE>> WaitForOutputReport(SimDeviceId id,
                                                         std::chrono::milliseconds timeout);

    // Makes every read of the device (pending and later) fail with error, a
    // Win32 code that a hidraw read can give (ERROR_GEN_FAILURE,
    // ERROR_DEVICE_NOT_CONNECTED, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
    // ERROR_NOT_ENOUGH_MEMORY, ERROR_OPERATION_ABORTED, ...) until called
    // again with ERROR_SUCCESS. False for an unknown device or a code that no
    // read can give.
    bool FailReads(SimDeviceId id, DWORD error);
    // Makes the next count reads of the device that are started (every one
    // until called again with ERROR_SUCCESS for kUntilCleared) fail at once
    // with error, ReadFile/ReadFileEx returning FALSE, as when the driver
    // refuses the request. Reads already pending are left alone. False for an
    // unknown device or ERROR_IO_PENDING, which is no failure.
    static constexpr std::size_t kUntilCleared = SIZE_MAX;
    bool RefuseReadStarts(SimDeviceId id, DWORD error, std::size_t count = kUntilCleared);

    // Makes the device slow to take output reports: every write through a
    // handle (WriteFile(Ex)) waits delay before the report reaches the
    // device, as a hidraw write waits for a device that does not take it
    // (0 ends it). The wait ends early when the device is pulled out. False
    // for an unknown device.
    bool DelayWrites(SimDeviceId id, std::chrono::milliseconds delay);

    // The stored feature report of that ID (after HidD_SetFeature), if any.
    std::optional<std::vector<BYTE>> FeatureReport(SimDeviceId id, UCHAR reportId) const;
    // Handles (device files) of the device still open.
    int OpenHandleCount(SimDeviceId id) const;
    // The devices the bus keeps: those plugged in, and those unplugged since
    // the last Plug or still open.
    std::size_t KeptDeviceCount() const;

    // The bus as a device source and a device-file backend.
    std::shared_ptr<DeviceSource> Source() const;
    std::shared_ptr<DeviceFileBackend> Backend() const;

    struct State;

private:
    std::shared_ptr<State> FState;
    std::shared_ptr<DeviceSource> FSource;
    std::shared_ptr<DeviceFileBackend> FBackend;
};

// Selects the simulated bus: makes it on first use, registers its device-file
// backend and the substitute services over it. Call before creating a
// controller. Later calls return the same bus.
SimBus& UseSimulatedBus();
// Unplugs every device, unregisters the backend and the substitute services
// and destroys the bus (tests).
void ReleaseSimulatedBus();

// The 256-channel interface: VID 0x1234, PID 0x0001, product "Quivane 256
// canaux", a vendor-page descriptor with 64-byte input and output reports and
// no report IDs (caps lengths 65 and 65). Each output report is answered,
// after ackDelay (0: at once), by an input report whose data bytes 0..31 equal
// the output report's data bytes 0..31 and whose bytes 32..63 are zero.
SimDeviceModel Kestrine256Interface(std::chrono::milliseconds ackDelay = std::chrono::milliseconds{
                                        0});

} // namespace kplat::sim
