// The hidraw device files: CreateFileW on "/dev/hidrawN".
//
// Access and what a file can do:
// - GENERIC_READ | GENERIC_WRITE, GENERIC_READ or GENERIC_WRITE open the node
//   O_RDWR, O_RDONLY or O_WRONLY. A refused open gives ERROR_ACCESS_DENIED, so
//   the caller can fall back to a query-only open; a node that is gone (also
//   one that went between enumeration and open) gives ERROR_FILE_NOT_FOUND.
// - Access 0 (query only) opens no descriptor at all, so it works whatever
//   the node's permissions are. Its answers come from sysfs: attributes from
//   the hid device's HID_ID and the USB parent's bcdDevice, the report
//   descriptor from the hid device's report_descriptor, the strings as below.
//   Feature, input and output reports need the device itself and fail with
//   ERROR_ACCESS_DENIED; reads and writes fail the same way in the engine.
// - With a descriptor, attributes come from HIDIOCGRAWINFO (the signed 16-bit
//   IDs taken as unsigned) and the report descriptor from
//   HIDIOCGRDESCSIZE/HIDIOCGRDESC; feature reports use HIDIOCS/GFEATURE,
//   input and output reports HIDIOCGINPUT/HIDIOCSOUTPUT (kernel 5.11; before
//   that the ioctl gives ENOTTY and the call fails with ERROR_NOT_SUPPORTED).
// - Strings: the USB parent's manufacturer, product and serial attributes;
//   on other buses no manufacturer, the product from HIDIOCGRAWNAME (or
//   HID_NAME without a descriptor) and the serial from HIDIOCGRAWUNIQ (or
//   HID_UNIQ), absent when empty.
// - Reports: read() gives one report; a device without report IDs gets the 0
//   ID byte put in front, and a report shorter than the longest input report
//   is padded with zeros to that length, as Windows hands reports out. Writes
//   pass the buffer unchanged (report ID first, 0 when the device has none).
//   The report lengths come from the descriptor, read at the first read or
//   write, so an open made only to identify the device asks nothing more.
// - Input buffers: hidraw keeps 64 reports per open file and cannot change
//   that: 64 is reported, and setting any other count fails with
//   ERROR_INVALID_PARAMETER.
// - After an unplug, reads fail with EIO (ERROR_GEN_FAILURE) and writes and
//   ioctls with ENODEV (ERROR_DEVICE_NOT_CONNECTED), as the kernel gives them.
//   kGoneErrorLimit such read or write failures of one file in a row, with no
//   transfer between them that succeeded, make the node count as unplugged
//   even while its remove event has not come (ScanRequests::NodeGone). The
//   kernel gives EIO on a read, and ENODEV on a write, only once the device
//   is gone; other write errors (a stalled endpoint) never count.
// - A query-only open that fails, and an identification that fails, are
//   told to ScanRequests, which tries the node again by later scans.
#pragma once

#include "platform/devicefile.h"
#include "platform/linux/scanrequests.h"
#include "platform/linux/udevapi.h"

#include <memory>
#include <string>

namespace kplat::hidraw {

inline constexpr int kGoneErrorLimit = 3;

class UdevDeviceSource;

class HidrawBackend final : public DeviceFileBackend {
public:
    // requests may be empty: nothing is then retried or taken out. With a
    // source, a node is taken as its last listing found it (when it is still
    // there) instead of being looked up in udev at every open.
    explicit HidrawBackend(std::shared_ptr<const UdevApi> api,
                           std::shared_ptr<ScanRequests> requests = nullptr,
                           std::shared_ptr<UdevDeviceSource> source = nullptr)
        : FApi(std::move(api)), FRequests(std::move(requests)), FSource(std::move(source)) {}

    bool Claims(const WideString& path) override;
    DWORD Open(const WideString& path, DWORD access, std::unique_ptr<DeviceFile>& out) override;

    // Opens devnode as a scan does (read and write, else for queries only)
    // and asks its attributes: true when it answers. The outcome reaches
    // the scan requests as a scan's would.
    bool Answers(const std::string& devnode);

private:
    std::shared_ptr<const UdevApi> FApi;
    std::shared_ptr<ScanRequests> FRequests;
    std::shared_ptr<UdevDeviceSource> FSource;
};

} // namespace kplat::hidraw
