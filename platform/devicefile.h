// What an open device handle can do, and the backends that open device paths.
//
// CreateFileW routes a path to the first registered backend that claims it;
// the backend makes one DeviceFile per open, as a system opens one file object
// per handle (each with its own input queue). The handle table owns it, and
// the HID substitute reaches it from a handle with DeviceFileFromHandle.
//
// The Linux backend (hidraw) and the simulated bus implement these; the
// overlapped engine and the HID substitute are written once over them.
#pragma once

#include "platform/hidtypes.h"
#include "platform/win32types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kplat {

struct DeviceAttributes {
    USHORT VendorID = 0;
    USHORT ProductID = 0;
    USHORT VersionNumber = 0;
};

// One open device. Every query returns a Win32 error code, ERROR_SUCCESS on
// success; a device that lacks a query keeps the ERROR_NOT_SUPPORTED default.
// Reports move through ReadReport/WriteReport on the thread that owns the
// transfer; queries may come from any thread (the substitute holds a
// reference for the duration of each call), so implementations guard their
// own mutable state.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;

    // Pollable descriptor carrying one report per read()/write() (a hidraw
    // node, one end of a SOCK_SEQPACKET pair), or -1 when the file has no
    // report channel (a query-only open) or has not opened it yet. The
    // engine switches it to non-blocking mode and waits with poll(); the
    // descriptor must stay open until the object is destroyed.
    virtual int ReportFd() = 0;
    // A file may open its report channel only when a transfer first needs
    // it (most handles are opened to identify a device and never transfer):
    // the engine calls this before a transfer while ReportFd() is -1. The
    // error of that open, or ERROR_SUCCESS (also when there is nothing to
    // open).
    virtual DWORD OpenReportChannel() { return ERROR_SUCCESS; }

    // Checks made before a transfer is started, so a wrong length fails at
    // once as on the system (e.g. ERROR_INVALID_USER_BUFFER for a read shorter
    // than the input report, or a 0-byte write).
    virtual DWORD CheckRead(DWORD size);
    virtual DWORD CheckWrite(const void* report, DWORD size);

    // One report, non-blocking: bytes moved, or -1 with errno set (EAGAIN
    // when nothing is ready). The defaults read()/write() ReportFd(); writes
    // to a socket never raise SIGPIPE. A 0 from ReadReport means the device
    // is gone.
    virtual long ReadReport(void* buffer, DWORD size);
    virtual long WriteReport(const void* report, DWORD size);
    // True when WriteReport waits for the device to take the report whatever
    // the descriptor's mode (a hidraw node: the kernel waits for the USB
    // transfer). The engine then moves overlapped writes on a writer thread
    // of the handle, so that the starting thread can wait for them with a
    // bound and cancel them.
    virtual bool WritesBlock() { return false; }

    // HID queries (the HidD_* substitute calls these).
    virtual DWORD GetAttributes(DeviceAttributes& out);
    virtual DWORD GetReportDescriptor(std::vector<BYTE>& out);
    virtual DWORD GetManufacturerString(WideString& out);
    virtual DWORD GetProductString(WideString& out);
    virtual DWORD GetSerialNumberString(WideString& out);
    // Index 0 gives the language list, one LANGID per code unit.
    virtual DWORD GetIndexedString(ULONG index, WideString& out);
    virtual DWORD GetPhysicalDescriptor(std::vector<BYTE>& out);
    // Report buffers start with the report ID (0 when the device has none).
    virtual DWORD GetFeature(void* report, DWORD size);
    virtual DWORD SetFeature(const void* report, DWORD size);
    virtual DWORD GetInputReport(void* report, DWORD size);
    virtual DWORD SetOutputReport(const void* report, DWORD size);
    virtual DWORD GetNumInputBuffers(ULONG& count);
    virtual DWORD SetNumInputBuffers(ULONG count);
    virtual DWORD FlushQueue();
    virtual DWORD GetConfiguration(HIDD_CONFIGURATION& out);
    virtual DWORD SetConfiguration(const HIDD_CONFIGURATION& in);

    // Device control: DeviceIoControl passes only the codes a file supports
    // and answers ERROR_INVALID_FUNCTION for every other code itself.
    virtual bool SupportsIoControl(DWORD code);
    virtual DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD& returned);
};

class DeviceFileBackend {
public:
    virtual ~DeviceFileBackend() = default;

    // Whether the path names one of this backend's devices (present or not).
    virtual bool Claims(const WideString& path) = 0;

    // Opens the path with access GENERIC_READ and/or GENERIC_WRITE, or 0 for
    // a query-only file. ERROR_ACCESS_DENIED when that access is not granted
    // (so callers can fall back to a query-only open), ERROR_FILE_NOT_FOUND
    // when the device is not there.
    virtual DWORD Open(const WideString& path, DWORD access, std::unique_ptr<DeviceFile>& out) = 0;
};

// Backends are asked in registration order. Unregistering leaves the files
// already open untouched.
void RegisterDeviceFileBackend(std::shared_ptr<DeviceFileBackend> backend);
void UnregisterDeviceFileBackend(const std::shared_ptr<DeviceFileBackend>& backend);

// The device file behind an open handle, kept alive by the returned reference
// even if another thread closes the handle meanwhile; empty (and last error
// ERROR_INVALID_HANDLE) for a handle that is not open. access receives the
// handle's GENERIC_READ/GENERIC_WRITE bits.
std::shared_ptr<DeviceFile> DeviceFileFromHandle(HANDLE handle, DWORD* access = nullptr);

// The path an open handle was opened with (empty for a handle that is not
// open), for the trace.
WideString DevicePathFromHandle(HANDLE handle);

} // namespace kplat
