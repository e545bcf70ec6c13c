// Inside the simulated bus: the shared state of one device and of each open
// handle's report channel. Not for use outside platform/sim.
#pragma once

#include "platform/sim/simbus.h"

#include <condition_variable>
#include <mutex>

namespace kplat::sim::detail {

// The first byte of every datagram the bus sends to a handle.
inline constexpr BYTE kFrameReport = 'R';
inline constexpr BYTE kFrameWake = 'W'; // wakes a pending read, carries nothing

// The largest output report a handle can write (the parser's bound).
inline constexpr std::size_t kMaxReportBytes = 8192;

// One open handle's report channel: the bus end of its socket pair and its
// input queue accounting. Guarded by the device's lock.
struct Channel {
    int busFd = -1;        // closed by the bus's service thread only
    bool readable = false; // the handle has read access: input reports reach it
    ULONG limit = 32;      // input buffers of the handle
    ULONG queued = 0;      // reports sent to the handle and not read yet
    ULONG discard = 0;     // oldest of those to drop at the next read

    void Recount() { discard = queued > limit ? queued - limit : 0; }
};

struct SimDevice {
    SimDevice(SimDeviceId id, SimDeviceModel model);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Fixed at Plug.
    const SimDeviceId id;
    const WideString path;
    const SimDeviceModel model;
    std::shared_ptr<const RegistryProperties> properties; // shared by every listing
    PHIDP_PREPARSED_DATA parsed = nullptr; // empty when the parser refused the descriptor
    USHORT inputLength = 0;
    USHORT outputLength = 0;
    USHORT featureLength = 0;

    // Whether the device has a report of that type and ID.
    bool HasReport(HIDP_REPORT_TYPE type, UCHAR reportId) const;

    mutable std::mutex lock;
    // Taken before lock by whoever takes written reports out of the channels
    // (the service thread, an unplug) or closes a channel, so that reports
    // are recorded in the order written; writers never take it.
    std::mutex takeLock;
    bool plugged = true;
    int readErrno = 0;                       // reads fail with this while set
    DWORD readStartError = ERROR_SUCCESS;    // reads are refused at start with this
    std::size_t readStartsToRefuse = 0;      // for so many more starts
    std::chrono::milliseconds writeDelay{0}; // each write waits so long for the device
    std::map<UCHAR, std::vector<BYTE>> features;
    std::map<UCHAR, std::vector<BYTE>> lastInput;
    std::vector<std::shared_ptr<Channel>> channels; // handles with a report channel
    std::vector<std::vector<BYTE>> outputs;
    std::size_t outputCursor = 0; // WaitForOutputReport
    std::condition_variable outputArrived;
    int openFiles = 0;

    // With lock held: sends one frame to every readable channel.
    void SendToReaders(const std::vector<BYTE>& frame, bool countsAsReport);
    // With lock held: wakes the pending reads of every readable channel.
    void WakeReaders();
    // With lock held: records an output report that the device took.
    void RecordOutput(const std::vector<BYTE>& report);
    // With lock held: records the reports written on the channel that the
    // service thread has not taken yet.
    void TakeWrittenReports(const Channel& channel);
    // Takes lock: queues one input report (report ID byte first), padded or
    // cut to the input report length, on every readable channel; false when
    // the device is pulled out or has no input report.
    bool InjectInput(std::vector<BYTE> report);
};

// The interface path of a simulated device, and the id in such a path.
WideString SimDevicePath(SimDeviceId id, USHORT vendorId, USHORT productId);
bool ParseSimDevicePath(const WideString& path, SimDeviceId& id);

// Opens a device file on dev (after the access checks).
DWORD OpenSimDeviceFile(const std::shared_ptr<SimDevice>& dev,
                        const std::shared_ptr<SimBus::State>& bus, DWORD access,
                        std::unique_ptr<DeviceFile>& out);

// Hands an output report written through a handle to the bus (recorded, then
// answered by the device's responder on the service thread).
void DeliverOutputReport(const std::shared_ptr<SimBus::State>& bus,
                         const std::shared_ptr<SimDevice>& dev, std::vector<BYTE> report);

// Makes the service thread look at the channels again (one was added).
void WakeService(const std::shared_ptr<SimBus::State>& bus);

} // namespace kplat::sim::detail
