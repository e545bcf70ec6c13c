// THidDevice: report transfers, synchronous and overlapped, features, input
// and output reports, flushing, device control and cancelling.
#include "hid/HidDevice.h"

#include "platform/services/hidservices.h"

bool THidDevice::ReadFile(void* Report, DWORD ToRead, DWORD& BytesRead) {
    if (!OpenFile())
        return false;
    return ::ReadFile(FHidFileHandle, Report, ToRead, &BytesRead, nullptr) != FALSE;
}

bool THidDevice::WriteFile(const void* Report, DWORD ToWrite, DWORD& BytesWritten) {
    if (!OpenFile())
        return false;
    return ::WriteFile(FHidFileHandle, Report, ToWrite, &BytesWritten, nullptr) != FALSE;
}

// The device goes into the record's event member, which transfers with a
// completion routine leave alone, so a routine can reach the device.
bool THidDevice::ReadFileEx(void* Report, DWORD ToRead, LPOVERLAPPED_COMPLETION_ROUTINE CallBack) {
    if (!OpenFileEx(omhRead))
        return false;
    FOvlRead = OVERLAPPED{};
    FOvlRead.hEvent = static_cast<HANDLE>(this);
    if (::ReadFileEx(FHidOverlappedRead.load(), Report, ToRead, &FOvlRead, CallBack))
        return true;
    // DoUnplug may close the read handle between the open and the read: the
    // caller learns that the device is gone, not that a handle was bad.
    if (!FIsPluggedIn.load())
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
}

bool THidDevice::WriteFileEx(const void* Report, DWORD ToWrite,
                             LPOVERLAPPED_COMPLETION_ROUTINE CallBack) {
    if (!OpenFileEx(omhWrite))
        return false;
    FOvlWrite = OVERLAPPED{};
    FOvlWrite.hEvent = static_cast<HANDLE>(this);
    return ::WriteFileEx(FHidOverlappedWrite, Report, ToWrite, &FOvlWrite, CallBack) != FALSE;
}

DWORD THidDevice::HidOverlappedReadResult() {
    const HANDLE handle = FHidOverlappedRead.load();
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    DWORD bytes = 0;
    if (!GetOverlappedResult(handle, &FOvlRead, &bytes, FALSE))
        return 0;
    return bytes;
}

DWORD THidDevice::HidOverlappedWriteResult() {
    if (FHidOverlappedWrite == INVALID_HANDLE_VALUE)
        return 0;
    DWORD bytes = 0;
    if (!GetOverlappedResult(FHidOverlappedWrite, &FOvlWrite, &bytes, FALSE))
        return 0;
    return bytes;
}

bool THidDevice::FlushQueue() {
    if (!OpenFile())
        return false;
    return HidD_FlushQueue(FHidFileHandle) != FALSE;
}

bool THidDevice::GetFeature(void* Report, std::int32_t Size) {
    if (!OpenFile())
        return false;
    return HidD_GetFeature(FHidFileHandle, Report, static_cast<ULONG>(Size)) != FALSE;
}

bool THidDevice::SetFeature(void* Report, std::int32_t Size) {
    if (!OpenFile())
        return false;
    return HidD_SetFeature(FHidFileHandle, Report, static_cast<ULONG>(Size)) != FALSE;
}

// Both are gated: without the entry nothing is opened.
bool THidDevice::GetInputReport(void* Report, DWORD Size) {
    if (!HidD_GetInputReport || !OpenFile())
        return false;
    return HidD_GetInputReport(FHidFileHandle, Report, Size) != FALSE;
}

bool THidDevice::SetOutputReport(void* Report, DWORD Size) {
    if (!HidD_SetOutputReport || !OpenFile())
        return false;
    return HidD_SetOutputReport(FHidFileHandle, Report, Size) != FALSE;
}

bool THidDevice::DeviceIoControl(DWORD IoControlCode, void* InBuffer, DWORD InSize, void* OutBuffer,
                                 DWORD OutSize, DWORD& BytesReturned) {
    if (!OpenFile())
        return false;
    return ::DeviceIoControl(FHidFileHandle, IoControlCode, InBuffer, InSize, OutBuffer, OutSize,
                             &BytesReturned, nullptr) != FALSE;
}

bool THidDevice::CancelIO(THidOpenExMode Mode) {
    if (Mode == omhRead) {
        const HANDLE handle = FHidOverlappedRead.load();
        return handle != INVALID_HANDLE_VALUE && CancelHandleIo(handle);
    }
    return FHidOverlappedWrite != INVALID_HANDLE_VALUE && CancelHandleIo(FHidOverlappedWrite);
}

// CancelIo is looked up at run time in the already loaded system library.
bool THidDevice::CancelHandleIo(HANDLE Handle) {
    using PFN_CancelIo = BOOL(WINAPI*)(HANDLE);
    const HMODULE kernel = GetModuleHandleW(KW("kernel32.dll"));
    if (!kernel)
        return false;
    const FARPROC proc = GetProcAddress(kernel, "CancelIo");
    if (!proc)
        return false;
    // Through the generic function type, which the warning on function casts exempts.
    const auto cancelIo = reinterpret_cast<PFN_CancelIo>(reinterpret_cast<void (*)()>(proc));
    return cancelIo(Handle) != FALSE;
}
