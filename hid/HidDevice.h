// One HID device found by the controller: its handles, identity and
// capabilities, report transfers, descriptor queries, the report-descriptor
// operations bound to it, and the read thread that delivers its input reports.
//
// Everything runs on the user-interface thread except the read thread, which
// reads the capabilities, ThreadSleepTime and the presence flags and uses the
// overlapped read handle. Those members are atomics so that the thread reads
// whole values; the handlers are read only in the deliveries, which run on
// the user-interface thread.
#pragma once

#include "hid/EControllerError.h"
#include "hid/HidEvents.h"
#include "hid/HidPnPInfo.h"
#include "platform/hidtypes.h"
#include "platform/win32api.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class THidDeviceController;
class THidDeviceReadThread;

// Which overlapped handle of a device is meant.
enum THidOpenExMode { omhRead = 0, omhWrite = 1 };

// A dynamic array of 16-bit words whose copies share one storage, so that
// handing it out shares the array with the device's cache.
class THidPhysicalDescriptor {
public:
    std::size_t size() const { return FWords ? FWords->size() : 0; }
    bool empty() const { return size() == 0; }
    WORD* data() { return FWords ? FWords->data() : nullptr; }
    const WORD* data() const { return FWords ? FWords->data() : nullptr; }
    WORD& operator[](std::size_t i) { return (*FWords)[i]; }
    WORD operator[](std::size_t i) const { return (*FWords)[i]; }
    const WORD* begin() const { return data(); }
    const WORD* end() const { return data() + size(); }
    // Resizes this copy; storage shared with other copies is left to them.
    void SetLength(std::size_t length);
    bool SharesStorageWith(const THidPhysicalDescriptor& other) const {
        return FWords && FWords == other.FWords;
    }

private:
    std::shared_ptr<std::vector<WORD>> FWords;
};

class THidDevice : public TObject {
public:
    // Refused: devices are made only by CreateForController.
    THidDevice();
    // The only way to make a device. From the call on the device owns
    // PnPInfo, also when construction fails with EControllerError ("Device
    // cannot be opened", "Device cannot be identified"); the information is
    // then released with the failed device.
    static THidDevice* CreateForController(std::unique_ptr<THidPnPInfo> PnPInfo,
                                           THidDeviceController* Controller);
    // Releases everything the device owns. A device still in its
    // controller's list leaves a fresh, checked-in device for the same
    // interface in its place while it is present, and takes its entry out
    // when it is unplugged.
    ~THidDevice() override;
    THidDevice(const THidDevice&) = delete;
    THidDevice& operator=(const THidDevice&) = delete;

    // --- Opening, identity and capabilities ---
    bool CheckOut();
    bool OpenFile();
    bool OpenFileEx(THidOpenExMode Mode);
    void CloseFile();
    void CloseFileEx(THidOpenExMode Mode);

    const HIDD_ATTRIBUTES& Attributes() const { return FAttributes; }
    HIDP_CAPS Caps();
    bool HasReadWriteAccess() const { return FHasReadWriteAccess; }
    HANDLE HidFileHandle() const { return FHidFileHandle; }
    HANDLE HidOverlappedRead() const { return FHidOverlappedRead.load(); }
    HANDLE HidOverlappedWrite() const { return FHidOverlappedWrite; }
    bool IsCheckedOut() const { return FIsCheckedOut.load(); }
    bool IsPluggedIn() const { return FIsPluggedIn.load(); }
    ULONG MaxButtonListLength() const { return FMaxButtonListLength; }
    ULONG MaxDataListLength() const { return FMaxDataListLength; }
    ULONG MaxUsageListLength() const { return FMaxUsageListLength; }
    THidPnPInfo* PnPInfo() const { return FPnPInfo.get(); }
    PHIDP_PREPARSED_DATA PreparsedData();
    WideString ProductName();
    WideString VendorName();

    std::uint16_t LinkCollectionParam() const { return FLinkCollectionParam; }
    void SetLinkCollectionParam(std::uint16_t Value) { FLinkCollectionParam = Value; }
    ULONG ReportTypeParam() const { return FReportTypeParam; }
    void SetReportTypeParam(ULONG Value);
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t Value) { FTag = Value; }
    std::int32_t ThreadSleepTime() const { return FThreadSleepTime.load(); }
    // Keeps only 10 to 10000 milliseconds; other values are ignored.
    void SetThreadSleepTime(std::int32_t Value);
    std::uint16_t UsagePageParam() const { return FUsagePageParam; }
    void SetUsagePageParam(std::uint16_t Value);
    std::uint16_t UsageParam() const { return FUsageParam; }
    void SetUsageParam(std::uint16_t Value) { FUsageParam = Value; }

    // --- Events ---
    // OnData and OnDataError run on the user-interface thread, one delivery
    // at a time, while the read thread waits for them. Their handlers may
    // check the device in, clear OnData or release the device: the call
    // returns at once, the thread is told to end and runs no further
    // delivery, and it is waited for and freed once the handler has returned.
    //
    // An exception that leaves an OnData handler does not end reading: that
    // report is lost, OnDataError (when assigned) is called once for it with
    // kHidDataHandlerFailed, and the thread reads on. An exception that
    // leaves OnDataError is dropped, and the thread reads on. Both go to the
    // trace channel (area "hid") with the exception's message.
    const THidDataEvent& OnData() const { return FData; }
    // An unassigned handler stops the read thread; an assigned one starts it
    // on a checked-out device that has none.
    void SetOnData(const THidDataEvent& Value);
    const THidDataErrorEvent& OnDataError() const { return FDataError; }
    void SetOnDataError(const THidDataErrorEvent& Value) { FDataError = Value; }
    const THidPlugEvent& OnUnplug() const { return FUnplug; }
    void SetOnUnplug(const THidPlugEvent& Value) { FUnplug = Value; }

    // --- Report transfer ---
    bool ReadFile(void* Report, DWORD ToRead, DWORD& BytesRead);
    bool WriteFile(const void* Report, DWORD ToWrite, DWORD& BytesWritten);
    bool ReadFileEx(void* Report, DWORD ToRead, LPOVERLAPPED_COMPLETION_ROUTINE CallBack);
    bool WriteFileEx(const void* Report, DWORD ToWrite, LPOVERLAPPED_COMPLETION_ROUTINE CallBack);
    DWORD HidOverlappedReadResult();
    DWORD HidOverlappedWriteResult();
    bool FlushQueue();
    bool GetFeature(void* Report, std::int32_t Size);
    bool SetFeature(void* Report, std::int32_t Size);
    bool GetInputReport(void* Report, DWORD Size);
    bool SetOutputReport(void* Report, DWORD Size);
    bool DeviceIoControl(DWORD IoControlCode, void* InBuffer, DWORD InSize, void* OutBuffer,
                         DWORD OutSize, DWORD& BytesReturned);
    bool CancelIO(THidOpenExMode Mode);

    // --- Descriptor queries and buffer settings ---
    WideString SerialNumber();
    const std::vector<WideString>& LanguageStrings();
    THidPhysicalDescriptor PhysicalDescriptor();
    HIDD_CONFIGURATION Configuration();
    void SetConfiguration(const HIDD_CONFIGURATION& Value);
    std::int32_t NumInputBuffers() const { return FNumInputBuffers; }
    void SetNumInputBuffers(std::int32_t Value);
    std::int32_t NumOverlappedBuffers() const { return FNumOverlappedBuffers.load(); }
    void SetNumOverlappedBuffers(std::int32_t Value);

    // --- Report-descriptor operations (HIDP status codes) ---
    NTSTATUS GetSpecificButtonCaps(PHIDP_BUTTON_CAPS ButtonCaps, USHORT& Count);
    NTSTATUS GetButtonCaps(PHIDP_BUTTON_CAPS ButtonCaps, USHORT& Count);
    NTSTATUS GetSpecificValueCaps(PHIDP_VALUE_CAPS ValueCaps, USHORT& Count);
    NTSTATUS GetValueCaps(PHIDP_VALUE_CAPS ValueCaps, USHORT& Count);
    NTSTATUS GetData(PHIDP_DATA DataList, ULONG& DataLength, void* Report, ULONG ReportLength);
    NTSTATUS SetData(PHIDP_DATA DataList, ULONG& DataLength, void* Report, ULONG ReportLength);
    NTSTATUS GetUsages(PUSAGE UsageList, ULONG& UsageLength, void* Report, ULONG ReportLength);
    NTSTATUS GetButtons(PUSAGE UsageList, ULONG& UsageLength, void* Report, ULONG ReportLength);
    NTSTATUS SetUsages(PUSAGE UsageList, ULONG& UsageLength, void* Report, ULONG ReportLength);
    NTSTATUS SetButtons(PUSAGE UsageList, ULONG& UsageLength, void* Report, ULONG ReportLength);
    NTSTATUS UnsetUsages(PUSAGE UsageList, ULONG& UsageLength, void* Report, ULONG ReportLength);
    NTSTATUS UnsetButtons(PUSAGE UsageList, ULONG& UsageLength, void* Report, ULONG ReportLength);
    NTSTATUS GetUsagesEx(PUSAGE_AND_PAGE UsageList, ULONG& UsageLength, void* Report,
                         ULONG ReportLength);
    NTSTATUS GetButtonsEx(PUSAGE_AND_PAGE UsageList, ULONG& UsageLength, void* Report,
                          ULONG ReportLength);
    NTSTATUS GetUsageValue(ULONG& UsageValue, void* Report, ULONG ReportLength);
    NTSTATUS GetScaledUsageValue(LONG& UsageValue, void* Report, ULONG ReportLength);
    NTSTATUS SetUsageValue(ULONG UsageValue, void* Report, ULONG ReportLength);
    NTSTATUS SetScaledUsageValue(LONG UsageValue, void* Report, ULONG ReportLength);
    NTSTATUS GetUsageValueArray(void* UsageValue, USHORT UsageValueByteLength, void* Report,
                                ULONG ReportLength);
    NTSTATUS SetUsageValueArray(void* UsageValue, USHORT UsageValueByteLength, void* Report,
                                ULONG ReportLength);
    NTSTATUS GetExtendedAttributes(ULONG ReportType, USHORT DataIndex,
                                   PHIDP_EXTENDED_ATTRIBUTES Attributes, ULONG& LengthAttributes);
    NTSTATUS InitializeReportForID(ULONG ReportType, BYTE ReportID, void* Report,
                                   ULONG ReportLength);

    // --- Used by the controller and the read thread ---
    // Plugged in, and checked out or inside one of the controller's event or
    // callback calls.
    bool IsAccessible() const;
    void DoUnplug();
    void UpdateListLengths();
    // Starts nothing while a stop waits for the thread to end: a delivery
    // run meanwhile finds the thread still there.
    void StartThread();
    // Tells the thread to end and, unless called from inside one of its own
    // deliveries (or while another stop waits for it), waits for it to end
    // before the device lets go of it.
    void StopThread();

private:
    friend class THidDeviceController;
    friend class THidDeviceReadThread;
    // Tests reach the fields through this peer, declared only by the tests.
    friend struct THidTestPeer;

    THidDevice(std::unique_ptr<THidPnPInfo> PnPInfo, THidDeviceController* Controller);

    // Read-write first, then query only; sets FHasReadWriteAccess.
    void OpenSynchronousHandle();
    // What the destructor and a failed construction release alike.
    void ReleaseHandlesAndData();
    WideString FetchString(WideString& Cache, PFN_HidD_GetString Fetch);
    // The capabilities from the preparsed data held now, without fetching it:
    // the read thread must not open the synchronous handle.
    HIDP_CAPS HeldCaps() const;
    // The length of the language list in Ids, a 254-word buffer preset to
    // 0xFFFF before the device wrote into it.
    static DWORD LanguageListLength(const WORD* Ids);
    bool CancelHandleIo(HANDLE Handle);

    THidDeviceController* FMyController = nullptr;
    std::atomic<bool> FIsPluggedIn{true};
    std::atomic<bool> FIsCheckedOut{false};
    std::atomic<bool> FIsEnumerated{false};
    HANDLE FHidFileHandle = INVALID_HANDLE_VALUE;
    std::atomic<HANDLE> FHidOverlappedRead{INVALID_HANDLE_VALUE};
    HANDLE FHidOverlappedWrite = INVALID_HANDLE_VALUE;
    OVERLAPPED FOvlRead{};
    OVERLAPPED FOvlWrite{};
    HIDD_ATTRIBUTES FAttributes{};
    std::unique_ptr<THidPnPInfo> FPnPInfo;
    WideString FVendorName;
    WideString FProductName;
    THidPhysicalDescriptor FPhysicalDescriptor;
    std::atomic<PHIDP_PREPARSED_DATA> FPreparsedData{nullptr};
    WideString FSerialNumber;
    std::vector<WideString> FLanguageStrings;
    std::int32_t FNumInputBuffers = 0;
    std::atomic<std::int32_t> FNumOverlappedBuffers{0};
    std::atomic<std::int32_t> FThreadSleepTime{100};
    std::vector<HIDP_LINK_COLLECTION_NODE> FLinkCollection;
    ULONG FMaxDataListLength = 0;
    ULONG FMaxUsageListLength = 0;
    ULONG FMaxButtonListLength = 0;
    ULONG FReportTypeParam = HidP_Input;
    std::uint16_t FUsagePageParam = 0;
    std::uint16_t FLinkCollectionParam = 0;
    std::uint16_t FUsageParam = 0;
    THidDataEvent FData;
    THidDataErrorEvent FDataError;
    THidPlugEvent FUnplug;
    bool FHasReadWriteAccess = false;
    std::unique_ptr<THidDeviceReadThread> FDataThread;
    std::int32_t FTag = 0;
    // Left to its holder by a destroyed controller: the device keeps the HID
    // class services bound for its read thread and its own calls until it
    // is released.
    bool FHoldsHidServices = false;
    // A stop is waiting for the read thread to end.
    bool FStoppingThread = false;
    // Inside its destructor: check-ins and the controller's releases leave
    // it alone, so it is released once.
    bool FDestroying = false;
};
