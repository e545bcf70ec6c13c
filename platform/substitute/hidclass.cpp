// HidD_* over the device file of a handle.
#include "platform/substitute/hidclass.h"

#include "platform/devicefile.h"
#include "platform/hidparse/hidparse.h"
#include "platform/substitute/hidguids.h"
#include "platform/substitute/setupapi.h"
#include "platform/trace.h"
#include "platform/win32api.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kplat::substitute {

namespace {

// Fail sets the thread's last error and returns FALSE. Result turns ERROR_SUCCESS into TRUE and
// any other code into a Fail.
BOOLEAN Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOLEAN Result(DWORD error) {
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// The device's report descriptor, parsed for the checks of one call.
class ParsedDescriptor {
public:
    // Data stays null when the descriptor cannot be read, is empty or does not parse. Copying is
    // deleted so the parse is freed exactly once, by the destructor.
    explicit ParsedDescriptor(DeviceFile& file) {
        std::vector<BYTE> descriptor;
        if (file.GetReportDescriptor(descriptor) == ERROR_SUCCESS && !descriptor.empty())
            FData = hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size());
    }
    ~ParsedDescriptor() {
        if (FData)
            hidparse::FreePreparsedData(FData);
    }
    ParsedDescriptor(const ParsedDescriptor&) = delete;
    ParsedDescriptor& operator=(const ParsedDescriptor&) = delete;

    PHIDP_PREPARSED_DATA Data() const { return FData; }

private:
    PHIDP_PREPARSED_DATA FData = nullptr;
};

// Checks a report buffer against the device's caps. On success length is
// the count of bytes the device file is given: the caps length, or the
// caller's length when the descriptor cannot be read.
DWORD CheckReport(DeviceFile& file, HIDP_REPORT_TYPE type, const void* report, ULONG size,
                  ULONG& length) {
    // Size is checked before the pointer, so a null buffer with size 0 gets
    // ERROR_INVALID_USER_BUFFER.
    if (size == 0)
        return ERROR_INVALID_USER_BUFFER;
    if (!report)
        return ERROR_NOACCESS;
    // Set before parsing, so a device whose descriptor is unreadable gets the caller's own size.
    length = size;
    ParsedDescriptor parsed(file);
    if (!parsed.Data())
        return ERROR_SUCCESS; // nothing to check against: the device decides
    HIDP_CAPS caps{};
    hidparse::HidP_GetCaps(parsed.Data(), &caps);
    const USHORT capsLength = hidparse::ReportByteLength(caps, type);
    // A caps length of 0 means the device has no report of this type. With a caps length of 9, a
    // 64-byte buffer passes and only 9 bytes go to the device file, while an 8-byte buffer is
    // refused.
    if (capsLength == 0 || size < capsLength)
        return ERROR_INVALID_PARAMETER;
    // A report ID the device does not have for this type cannot be initialised.
    std::vector<char> scratch(capsLength);
    // The first byte is read as the report ID. It is readable because size is at least capsLength,
    // which is at least 1 here.
    const UCHAR id = *static_cast<const UCHAR*>(report);
    // The scratch buffer only serves to test the ID and is thrown away.
    if (hidparse::HidP_InitializeReportForID(type, id, parsed.Data(), scratch.data(), capsLength) !=
        HIDP_STATUS_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    length = capsLength;
    return ERROR_SUCCESS;
}

// A handle with no device file returns FALSE without a Fail of its own. Refusals and transfer
// failures are traced apart, each with the device path and error code.
template <class Transfer>
BOOLEAN ReportCall(const char* call, HANDLE handle, HIDP_REPORT_TYPE type, PVOID report, ULONG size,
                   Transfer&& transfer) {
    auto file = DeviceFileFromHandle(handle);
    if (!file)
        return FALSE;
    ULONG length = 0;
    if (DWORD error = CheckReport(*file, type, report, size, length)) {
        KPLAT_TRACE("hidclass", "%s of %lu bytes on \"%s\" refused: error %lu", call,
                    static_cast<unsigned long>(size),
                    TraceText(DevicePathFromHandle(handle)).c_str(),
                    static_cast<unsigned long>(error));
        return Fail(error);
    }
    // The transfer gets the length checked against the caps, not the caller's size.
    const DWORD error = transfer(*file, report, length);
    if (error != ERROR_SUCCESS)
        KPLAT_TRACE("hidclass", "%s of %lu bytes on \"%s\" failed: error %lu", call,
                    static_cast<unsigned long>(length),
                    TraceText(DevicePathFromHandle(handle)).c_str(),
                    static_cast<unsigned long>(error));
    return Result(error);
}

// Copies text into the caller's buffer of size bytes, never past it.
DWORD CopyString(const WideString& text, PVOID buffer, ULONG size) {
    // An odd byte count loses its last byte: size 7 gives 3 units.
    const std::size_t units = size / sizeof(WCHAR);
    if (units == 0)
        return ERROR_INVALID_USER_BUFFER;
    if (!buffer)
        return ERROR_NOACCESS;
    const std::size_t copied = std::min(text.size(), units);
    auto* out = static_cast<BYTE*>(buffer);
    std::memcpy(out, text.data(), copied * sizeof(WCHAR));
    // Text that fills the buffer is cut off without a terminator. "ABC" in 3 units gets none, and
    // in 4 units it gets one.
    if (copied < units) {
        const WCHAR zero = 0;
        std::memcpy(out + copied * sizeof(WCHAR), &zero, sizeof zero);
    }
    return ERROR_SUCCESS;
}

// A buffer too small for one unit fails before the device is asked. A null buffer is only caught
// in CopyString, after the fetch.
template <class Fetch> BOOLEAN StringCall(HANDLE handle, PVOID buffer, ULONG size, Fetch&& fetch) {
    auto file = DeviceFileFromHandle(handle);
    if (!file)
        return FALSE;
    if (size / sizeof(WCHAR) == 0)
        return Fail(ERROR_INVALID_USER_BUFFER);
    WideString text;
    if (DWORD error = fetch(*file, text))
        return Fail(error);
    return Result(CopyString(text, buffer, size));
}

} // namespace

// Copies at most 7 bytes, terminator included, and always returns 7. A length of 3 copies "Hel"
// without a terminator.
ULONG WINAPI HidD_Hello(PCHAR Buffer, ULONG BufferLength) {
    static constexpr char kHello[] = "Hello\n";
    if (Buffer)
        std::memcpy(Buffer, kHello, std::min<ULONG>(BufferLength, sizeof kHello));
    return sizeof kHello;
}

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
    if (HidGuid)
        *HidGuid = kHidInterfaceGuid;
}

// The output is nulled first, so a caller sees null on every failure after the parameter check.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    if (!PreparsedData)
        return Fail(ERROR_INVALID_PARAMETER);
    *PreparsedData = nullptr;
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    std::vector<BYTE> descriptor;
    if (DWORD error = file->GetReportDescriptor(descriptor))
        return Fail(error);
    PHIDP_PREPARSED_DATA parsed =
        hidparse::ParseReportDescriptor(descriptor.data(), descriptor.size());
    if (!parsed) {
        KPLAT_TRACE("hidclass", "report descriptor of %zu bytes on \"%s\" refused by the parser",
                    descriptor.size(), TraceText(DevicePathFromHandle(HidDeviceObject)).c_str());
        return Fail(ERROR_INVALID_DATA);
    }
    *PreparsedData = parsed;
    return TRUE;
}

// Any refusal by hidparse to free the pointer is reported as ERROR_INVALID_PARAMETER.
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    if (!hidparse::FreePreparsedData(PreparsedData))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

// The buffer and its length are checked before the handle is resolved, so a bad buffer fails even
// on a bad handle.
BOOLEAN WINAPI HidD_GetConfiguration(HANDLE HidDeviceObject, PHIDD_CONFIGURATION Configuration,
                                     ULONG ConfigurationLength) {
    if (!Configuration || ConfigurationLength < sizeof(HIDD_CONFIGURATION))
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    return Result(file->GetConfiguration(*Configuration));
}

BOOLEAN WINAPI HidD_SetConfiguration(HANDLE HidDeviceObject, PHIDD_CONFIGURATION Configuration,
                                     ULONG ConfigurationLength) {
    if (!Configuration || ConfigurationLength < sizeof(HIDD_CONFIGURATION))
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    return Result(file->SetConfiguration(*Configuration));
}

BOOLEAN WINAPI HidD_FlushQueue(HANDLE HidDeviceObject) {
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    return Result(file->FlushQueue());
}

// The four report calls differ only in report type and in the device-file method they call.
BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    return ReportCall(__func__, HidDeviceObject, HidP_Feature, ReportBuffer, ReportBufferLength,
                      [](DeviceFile& f, PVOID r, ULONG n) { return f.GetFeature(r, n); });
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    return ReportCall(__func__, HidDeviceObject, HidP_Feature, ReportBuffer, ReportBufferLength,
                      [](DeviceFile& f, PVOID r, ULONG n) { return f.SetFeature(r, n); });
}

BOOLEAN WINAPI HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer,
                                   ULONG ReportBufferLength) {
    return ReportCall(__func__, HidDeviceObject, HidP_Input, ReportBuffer, ReportBufferLength,
                      [](DeviceFile& f, PVOID r, ULONG n) { return f.GetInputReport(r, n); });
}

BOOLEAN WINAPI HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer,
                                    ULONG ReportBufferLength) {
    return ReportCall(__func__, HidDeviceObject, HidP_Output, ReportBuffer, ReportBufferLength,
                      [](DeviceFile& f, PVOID r, ULONG n) { return f.SetOutputReport(r, n); });
}

BOOLEAN WINAPI HidD_GetNumInputBuffers(HANDLE HidDeviceObject, PULONG NumberBuffers) {
    if (!NumberBuffers)
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    return Result(file->GetNumInputBuffers(*NumberBuffers));
}

// Here the handle is resolved before the range check, so a bad handle fails first, even with a
// count out of range.
BOOLEAN WINAPI HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers) {
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    if (NumberBuffers < kMinInputBuffers || NumberBuffers > kMaxInputBuffers)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(file->SetNumInputBuffers(NumberBuffers));
}

// Size must match exactly. Only the three ID fields are written, and Size is left as the caller
// set it.
BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    if (!Attributes || Attributes->Size != sizeof(HIDD_ATTRIBUTES))
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    DeviceAttributes attributes;
    if (DWORD error = file->GetAttributes(attributes))
        return Fail(error);
    Attributes->VendorID = attributes.VendorID;
    Attributes->ProductID = attributes.ProductID;
    Attributes->VersionNumber = attributes.VersionNumber;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer,
                                          ULONG BufferLength) {
    return StringCall(HidDeviceObject, Buffer, BufferLength,
                      [](DeviceFile& f, WideString& s) { return f.GetManufacturerString(s); });
}

BOOLEAN WINAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return StringCall(HidDeviceObject, Buffer, BufferLength,
                      [](DeviceFile& f, WideString& s) { return f.GetProductString(s); });
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer,
                                          ULONG BufferLength) {
    return StringCall(HidDeviceObject, Buffer, BufferLength,
                      [](DeviceFile& f, WideString& s) { return f.GetSerialNumberString(s); });
}

// StringIndex is captured by reference. The lambda only runs inside StringCall, while that
// reference is live.
BOOLEAN WINAPI HidD_GetIndexedString(HANDLE HidDeviceObject, ULONG StringIndex, PVOID Buffer,
                                     ULONG BufferLength) {
    return StringCall(HidDeviceObject, Buffer, BufferLength, [&](DeviceFile& f, WideString& s) {
        return f.GetIndexedString(StringIndex, s);
    });
}

// The whole descriptor is copied or nothing is. An empty one counts as unsupported, and the length
// is checked before the pointer.
BOOLEAN WINAPI HidD_GetPhysicalDescriptor(HANDLE HidDeviceObject, PVOID Buffer,
                                          ULONG BufferLength) {
    auto file = DeviceFileFromHandle(HidDeviceObject);
    if (!file)
        return FALSE;
    std::vector<BYTE> descriptor;
    if (DWORD error = file->GetPhysicalDescriptor(descriptor))
        return Fail(error);
    if (descriptor.empty())
        return Fail(ERROR_NOT_SUPPORTED);
    if (BufferLength < descriptor.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!Buffer)
        return Fail(ERROR_NOACCESS);
    std::memcpy(Buffer, descriptor.data(), descriptor.size());
    return TRUE;
}

} // namespace kplat::substitute
