/*
 * Asks a USB device for one string descriptor with a single standard control transfer through its
 * usbfs node and unpacks the answer into UTF-16 units. The node is opened for each call and closed
 * before the answer is looked at, so nothing stays open between calls.
 */
#include "platform/linux/usbstrings.h"

#include "platform/posix/errnomap.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kplat::hidraw {

namespace {

constexpr BYTE kRequestTypeDeviceIn = 0x80; // device to host, standard, device
constexpr BYTE kGetDescriptor = 6;
constexpr BYTE kStringDescriptor = 3;
constexpr unsigned kControlTimeoutMs = 1000;

} // namespace

DWORD ReadUsbStringDescriptor(const std::string& usbDevnode, BYTE index, WORD language,
                              WideString& out) {
    out.clear();
    if (usbDevnode.empty())
        return ERROR_NOT_SUPPORTED;
    const int fd = ::open(usbDevnode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    // A descriptor's length is one byte, so 255 bytes hold any descriptor the device can send, and
    // the whole buffer is asked for.
    BYTE buffer[255] = {};
    usbdevfs_ctrltransfer transfer{};
    transfer.bRequestType = kRequestTypeDeviceIn;
    transfer.bRequest = kGetDescriptor;
    // The descriptor type goes in the high byte and the index in the low byte: type 3 with index 2
    // gives 0x0302.
    transfer.wValue = static_cast<WORD>((kStringDescriptor << 8) | index);
    transfer.wIndex = language;
    transfer.wLength = sizeof buffer;
    transfer.timeout = kControlTimeoutMs;
    transfer.data = buffer;
    const int received = ::ioctl(fd, USBDEVFS_CONTROL, &transfer);
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (received < 0)
        return err == EPIPE ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(err);
    // The device's own length byte is not trusted beyond what arrived.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(received), buffer[0]);
    if (length < 2 || buffer[1] != kStringDescriptor)
        return ERROR_INVALID_PARAMETER;
    // Units follow the two-byte header as little-endian pairs, and an odd last byte is dropped: a
    // length of 7 takes bytes 2–3 and 4–5 only.
    for (std::size_t i = 2; i + 1 < length; i += 2)
        out.push_back(static_cast<WCHAR>(buffer[i] | (buffer[i + 1] << 8)));
    return ERROR_SUCCESS;
}

} // namespace kplat::hidraw
