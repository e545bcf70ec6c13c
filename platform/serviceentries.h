// The one table of the entries that the binding looks up in "HID.dll" and
// "SetupApi.dll". Everything that names the entries comes from it:
// - the entry types PFN_<name> (platform/hidtypes.h, platform/setupapitypes.h);
// - the binding's entry pointers and which of them are required or gated
//   (platform/services/hidservices.h/.cpp);
// - the substitutes' functions and the export tables of their modules
//   (platform/hidparse/hidparse.h, platform/substitute/);
// - the export lists of the Windows smoke check and of the binding's tests.
//
// Adding an entry is one row here; the compiler then asks for the
// substitute's implementation. The lists are X-macros: each consumer passes
// a macro that is expanded once per row.
//
// Rows of the entries with an export of their own:
//     X(name, gate, result, (parameters))
// name is the exported name and the binding's pointer; gate says when the
// binding looks it up (kplat::ServiceGate). Button entries have no export:
//     X(name, exportName)
// binds name, required, under the export (and the type) of its usage
// counterpart.
#pragma once

namespace kplat {

// When the binding looks an entry up. A gated entry that the system does not
// offer stays empty without failing the bind; callers test it first.
enum class ServiceGate {
    Required,
    InputOutputReports, // NT 5.1 and later
    ExtendedParsing,    // NT 5.0 and later
};

} // namespace kplat

// Each row stays on one line, however long: one entry, one line.
// clang-format off

// "HID.dll", the HidD_* device calls (the substitute's are in platform/substitute).
#define KPLAT_HIDD_ENTRIES(X) \
    X(HidD_Hello, Required, ULONG, (PCHAR Buffer, ULONG BufferLength)) \
    X(HidD_GetHidGuid, Required, void, (LPGUID HidGuid)) \
    X(HidD_GetPreparsedData, Required, BOOLEAN, (HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData)) \
    X(HidD_FreePreparsedData, Required, BOOLEAN, (PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidD_GetConfiguration, Required, BOOLEAN, (HANDLE HidDeviceObject, PHIDD_CONFIGURATION Configuration, ULONG ConfigurationLength)) \
    X(HidD_SetConfiguration, Required, BOOLEAN, (HANDLE HidDeviceObject, PHIDD_CONFIGURATION Configuration, ULONG ConfigurationLength)) \
    X(HidD_FlushQueue, Required, BOOLEAN, (HANDLE HidDeviceObject)) \
    X(HidD_GetFeature, Required, BOOLEAN, (HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)) \
    X(HidD_SetFeature, Required, BOOLEAN, (HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)) \
    X(HidD_GetInputReport, InputOutputReports, BOOLEAN, (HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)) \
    X(HidD_SetOutputReport, InputOutputReports, BOOLEAN, (HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength)) \
    X(HidD_GetNumInputBuffers, Required, BOOLEAN, (HANDLE HidDeviceObject, PULONG NumberBuffers)) \
    X(HidD_SetNumInputBuffers, Required, BOOLEAN, (HANDLE HidDeviceObject, ULONG NumberBuffers)) \
    X(HidD_GetAttributes, Required, BOOLEAN, (HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes)) \
    X(HidD_GetManufacturerString, Required, BOOLEAN, (HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)) \
    X(HidD_GetProductString, Required, BOOLEAN, (HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)) \
    X(HidD_GetSerialNumberString, Required, BOOLEAN, (HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)) \
    X(HidD_GetPhysicalDescriptor, Required, BOOLEAN, (HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength)) \
    X(HidD_GetIndexedString, Required, BOOLEAN, (HANDLE HidDeviceObject, ULONG StringIndex, PVOID Buffer, ULONG BufferLength))

// "HID.dll", the HidP_* report-descriptor calls (the substitute's are in platform/hidparse).
// HidP_GetUsageValueArray's byte length is a 16-bit count on the wire, passed
// widened to 32 bits, which every calling convention in use takes in the same slot.
#define KPLAT_HIDP_ENTRIES(X) \
    X(HidP_GetCaps, Required, NTSTATUS, (PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities)) \
    X(HidP_GetLinkCollectionNodes, Required, NTSTATUS, (PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes, PULONG LinkCollectionNodesLength, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_GetSpecificButtonCaps, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, PHIDP_BUTTON_CAPS ButtonCaps, PUSHORT ButtonCapsLength, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_GetButtonCaps, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, PHIDP_BUTTON_CAPS ButtonCaps, PUSHORT ButtonCapsLength, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_GetSpecificValueCaps, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_GetValueCaps, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_GetData, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList, PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_SetData, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList, PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_MaxDataListLength, Required, ULONG, (HIDP_REPORT_TYPE ReportType, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_GetUsages, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, PUSAGE UsageList, PULONG UsageLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_SetUsages, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, PUSAGE UsageList, PULONG UsageLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_UnsetUsages, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, PUSAGE UsageList, PULONG UsageLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_GetUsagesEx, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USHORT LinkCollection, PUSAGE_AND_PAGE ButtonList, PULONG UsageLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_GetUsageValue, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, PULONG UsageValue, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_GetScaledUsageValue, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, PLONG UsageValue, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_SetUsageValue, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, ULONG UsageValue, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_SetScaledUsageValue, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, LONG UsageValue, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_GetUsageValueArray, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, PCHAR UsageValue, ULONG UsageValueByteLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_SetUsageValueArray, Required, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection, USAGE Usage, PCHAR UsageValue, ULONG UsageValueByteLength, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength)) \
    X(HidP_MaxUsageListLength, Required, ULONG, (HIDP_REPORT_TYPE ReportType, USAGE UsagePage, PHIDP_PREPARSED_DATA PreparsedData)) \
    X(HidP_UsageListDifference, Required, NTSTATUS, (PUSAGE PreviousUsageList, PUSAGE CurrentUsageList, PUSAGE BreakUsageList, PUSAGE MakeUsageList, ULONG UsageListLength)) \
    X(HidP_TranslateUsagesToI8042ScanCodes, Required, NTSTATUS, (PUSAGE ChangedUsageList, ULONG UsageListLength, HIDP_KEYBOARD_DIRECTION KeyAction, PHIDP_KEYBOARD_MODIFIER_STATE ModifierState, PHIDP_INSERT_SCANCODES InsertCodesProcedure, PVOID InsertCodesContext)) \
    X(HidP_GetExtendedAttributes, ExtendedParsing, NTSTATUS, (HIDP_REPORT_TYPE ReportType, USHORT DataIndex, PHIDP_PREPARSED_DATA PreparsedData, PHIDP_EXTENDED_ATTRIBUTES Attributes, PULONG LengthAttributes)) \
    X(HidP_InitializeReportForID, ExtendedParsing, NTSTATUS, (HIDP_REPORT_TYPE ReportType, UCHAR ReportID, PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report, ULONG ReportLength))

// The button entries of the HidP_* calls, bound under their usage counterparts.
#define KPLAT_HIDP_BUTTON_ENTRIES(X) \
    X(HidP_GetButtons, HidP_GetUsages) \
    X(HidP_SetButtons, HidP_SetUsages) \
    X(HidP_UnsetButtons, HidP_UnsetUsages) \
    X(HidP_GetButtonsEx, HidP_GetUsagesEx) \
    X(HidP_MaxButtonListLength, HidP_MaxUsageListLength)

// "SetupApi.dll" (the substitute's are in platform/substitute).
#define KPLAT_SETUP_ENTRIES(X) \
    X(SetupDiGetClassDevsW, Required, HDEVINFO, (const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags)) \
    X(SetupDiEnumDeviceInterfaces, Required, BOOL, (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const GUID* InterfaceClassGuid, DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)) \
    X(SetupDiGetDeviceInterfaceDetailW, Required, BOOL, (HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData, PSP_DEVICE_INTERFACE_DETAIL_DATA_W Detail, DWORD DetailSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)) \
    X(SetupDiGetDeviceRegistryPropertyW, Required, BOOL, (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize, PDWORD RequiredSize)) \
    X(SetupDiDestroyDeviceInfoList, Required, BOOL, (HDEVINFO DeviceInfoSet))

// clang-format on

// Every "HID.dll" entry with an export of its own.
#define KPLAT_HID_ENTRIES(X) KPLAT_HIDD_ENTRIES(X) KPLAT_HIDP_ENTRIES(X)

// Expansions shared by the consumers.
#define KPLAT_ENTRY_TYPE(name, gate, result, parameters)                                           \
    using PFN_##name = result(WINAPI*) parameters;
#define KPLAT_ENTRY_FUNCTION(name, gate, result, parameters) result WINAPI name parameters;
#define KPLAT_ENTRY_NAME(name, ...) #name,
