// The Win32 calls that the HID layer makes, with their Win32 names and
// signatures. On Windows they are the system's own; elsewhere the platform
// seam implements them (platform/posix, platform/services, the message loop).
//
// POSIX notes, where behaviour is ours rather than the system's:
// - Handles come from CreateFileW on a path that a registered device-file
//   backend claims (platform/devicefile.h); unknown paths give
//   ERROR_FILE_NOT_FOUND. Access 0 opens a query-only handle: reads and writes
//   fail with ERROR_ACCESS_DENIED, HID queries work.
// - ReadFileEx/WriteFileEx queue a transfer owned by the calling thread. The
//   data moves, the OVERLAPPED record is written (Internal = status,
//   STATUS_PENDING while pending; InternalHigh = bytes) and the completion
//   routine runs only inside an alertable SleepEx of that thread, which then
//   returns WAIT_IO_COMPLETION.
// - CloseHandle from any thread aborts the handle's pending transfers (they
//   complete with ERROR_OPERATION_ABORTED and 0 bytes at the owner's next
//   alertable wait) and wakes blocked ReadFile/WriteFile calls on it.
// - GetOverlappedResult with bWait TRUE waits only for the calling thread's
//   own transfers (the data moves on the owning thread); for another thread's
//   pending transfer it fails with ERROR_IO_INCOMPLETE.
// - PostMessageW and DefWindowProcW serve the windows of AllocateHWnd
//   (platform/messages.h).
#pragma once

#include "platform/win32types.h"

#ifndef _WIN32

#define STATUS_PENDING 0x00000103u
#define HasOverlappedIoCompleted(lpOverlapped)                                                     \
    (static_cast<DWORD>((lpOverlapped)->Internal) != STATUS_PENDING)

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_SHARE_DELETE 0x00000004u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define ERROR_NOACCESS 998u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define HWND_BROADCAST (reinterpret_cast<HWND>(std::uintptr_t{0xFFFF}))

// Files and devices.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI CloseHandle(HANDLE hObject);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                       LPOVERLAPPED lpOverlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
BOOL WINAPI WriteFileEx(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPOVERLAPPED lpOverlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
BOOL WINAPI CancelIo(HANDLE hFile);
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

// Waits and threads.
DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetCurrentThreadId();

// Last error of the calling thread.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// Modules (platform/services/modules.h registers them).
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, const char* lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
UINT WINAPI SetErrorMode(UINT uMode);
UINT WINAPI GetErrorMode();

// Messages (platform/messages.h makes the windows).
BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Locale names.
int WINAPI GetLocaleInfoW(LCID Locale, DWORD LCType, LPWSTR lpLCData, int cchData);

#endif // !_WIN32
