// Records, status codes and entry signatures of the HID class services, with
// the documented layouts. Our own declarations on every system: no platform
// HID header is included, so the binding and the substitute share one set.
#pragma once

#include "platform/win32types.h"

using NTSTATUS = LONG;
using USAGE = USHORT;
using PUSAGE = USAGE*;
using PCHAR = char*;
using PULONG = ULONG*;
using PUSHORT = USHORT*;
using PLONG = LONG*;

// Opaque: the parsed report descriptor of one top-level collection.
struct _HIDP_PREPARSED_DATA;
using PHIDP_PREPARSED_DATA = _HIDP_PREPARSED_DATA*;

enum HIDP_REPORT_TYPE : int { HidP_Input = 0, HidP_Output = 1, HidP_Feature = 2 };

// HIDP status: severity << 28 | facility 0x11 << 16 | code.
constexpr NTSTATUS HidpStatus(unsigned severity, unsigned code) {
    return static_cast<NTSTATUS>((severity << 28) | (0x11u << 16) | code);
}
constexpr NTSTATUS HIDP_STATUS_SUCCESS = HidpStatus(0x0, 0x0);
constexpr NTSTATUS HIDP_STATUS_NULL = HidpStatus(0x8, 0x1);
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = HidpStatus(0xC, 0x1);
constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_TYPE = HidpStatus(0xC, 0x2);
constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_LENGTH = HidpStatus(0xC, 0x3);
constexpr NTSTATUS HIDP_STATUS_USAGE_NOT_FOUND = HidpStatus(0xC, 0x4);
constexpr NTSTATUS HIDP_STATUS_VALUE_OUT_OF_RANGE = HidpStatus(0xC, 0x5);
constexpr NTSTATUS HIDP_STATUS_BAD_LOG_PHY_VALUES = HidpStatus(0xC, 0x6);
constexpr NTSTATUS HIDP_STATUS_BUFFER_TOO_SMALL = HidpStatus(0xC, 0x7);
constexpr NTSTATUS HIDP_STATUS_INTERNAL_ERROR = HidpStatus(0xC, 0x8);
constexpr NTSTATUS HIDP_STATUS_I8042_TRANS_UNKNOWN = HidpStatus(0xC, 0x9);
constexpr NTSTATUS HIDP_STATUS_INCOMPATIBLE_REPORT_ID = HidpStatus(0xC, 0xA);
constexpr NTSTATUS HIDP_STATUS_NOT_VALUE_ARRAY = HidpStatus(0xC, 0xB);
constexpr NTSTATUS HIDP_STATUS_IS_VALUE_ARRAY = HidpStatus(0xC, 0xC);
constexpr NTSTATUS HIDP_STATUS_DATA_INDEX_NOT_FOUND = HidpStatus(0xC, 0xD);
constexpr NTSTATUS HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE = HidpStatus(0xC, 0xE);
constexpr NTSTATUS HIDP_STATUS_BUTTON_NOT_PRESSED = HidpStatus(0xC, 0xF);
constexpr NTSTATUS HIDP_STATUS_REPORT_DOES_NOT_EXIST = HidpStatus(0xC, 0x10);
constexpr NTSTATUS HIDP_STATUS_NOT_IMPLEMENTED = HidpStatus(0xC, 0x20);
constexpr NTSTATUS HIDP_STATUS_NOT_BUTTON_ARRAY = HidpStatus(0xC, 0x21);

// The HID records are laid out with 4-byte packing, as the services expect.
#pragma pack(push, 4)

struct HIDD_ATTRIBUTES {
    ULONG Size; // set by the caller to sizeof(HIDD_ATTRIBUTES)
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};
using PHIDD_ATTRIBUTES = HIDD_ATTRIBUTES*;

struct HIDD_CONFIGURATION {
    PVOID cookie;
    ULONG size;
    ULONG RingBufferSize;
};
using PHIDD_CONFIGURATION = HIDD_CONFIGURATION*;

struct HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
};
using PHIDP_CAPS = HIDP_CAPS*;

struct HIDP_CAPS_RANGE {
    USAGE UsageMin, UsageMax;
    USHORT StringMin, StringMax;
    USHORT DesignatorMin, DesignatorMax;
    USHORT DataIndexMin, DataIndexMax;
};
struct HIDP_CAPS_NOT_RANGE {
    USAGE Usage, Reserved1;
    USHORT StringIndex, Reserved2;
    USHORT DesignatorIndex, Reserved3;
    USHORT DataIndex, Reserved4;
};

struct HIDP_BUTTON_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    ULONG Reserved[10];
    union {
        HIDP_CAPS_RANGE Range;
        HIDP_CAPS_NOT_RANGE NotRange;
    };
};
using PHIDP_BUTTON_CAPS = HIDP_BUTTON_CAPS*;

struct HIDP_VALUE_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    BOOLEAN HasNull;
    UCHAR Reserved;
    USHORT BitSize;
    USHORT ReportCount;
    USHORT Reserved2[5];
    ULONG UnitsExp;
    ULONG Units;
    LONG LogicalMin, LogicalMax;
    LONG PhysicalMin, PhysicalMax;
    union {
        HIDP_CAPS_RANGE Range;
        HIDP_CAPS_NOT_RANGE NotRange;
    };
};
using PHIDP_VALUE_CAPS = HIDP_VALUE_CAPS*;

struct HIDP_DATA {
    USHORT DataIndex;
    USHORT Reserved;
    union {
        ULONG RawValue;
        BOOLEAN On;
    };
};
using PHIDP_DATA = HIDP_DATA*;

struct USAGE_AND_PAGE {
    USAGE Usage;
    USAGE UsagePage;
};
using PUSAGE_AND_PAGE = USAGE_AND_PAGE*;

struct HIDP_LINK_COLLECTION_NODE {
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    USHORT Parent;
    USHORT NumberOfChildren;
    USHORT NextSibling;
    USHORT FirstChild;
    ULONG CollectionType : 8;
    ULONG IsAlias : 1;
    ULONG Reserved : 23;
    PVOID UserContext;
};
using PHIDP_LINK_COLLECTION_NODE = HIDP_LINK_COLLECTION_NODE*;

struct HIDP_UNKNOWN_TOKEN {
    UCHAR Token;
    UCHAR Reserved[3];
    ULONG BitField;
};
using PHIDP_UNKNOWN_TOKEN = HIDP_UNKNOWN_TOKEN*;

struct HIDP_EXTENDED_ATTRIBUTES {
    UCHAR NumGlobalUnknowns;
    UCHAR Reserved[3];
    PHIDP_UNKNOWN_TOKEN GlobalUnknowns;
    ULONG Data[1];
};
using PHIDP_EXTENDED_ATTRIBUTES = HIDP_EXTENDED_ATTRIBUTES*;

#pragma pack(pop)

static_assert(sizeof(HIDD_ATTRIBUTES) == 12);
static_assert(sizeof(HIDP_CAPS) == 64);
static_assert(sizeof(HIDP_BUTTON_CAPS) == 72);
static_assert(sizeof(HIDP_VALUE_CAPS) == 72);
static_assert(sizeof(HIDP_DATA) == 8);
static_assert(sizeof(USAGE_AND_PAGE) == 4);
static_assert(sizeof(HIDP_UNKNOWN_TOKEN) == 8);
static_assert(sizeof(HIDP_LINK_COLLECTION_NODE) == 12 + 4 + sizeof(void*));
static_assert(sizeof(HIDP_EXTENDED_ATTRIBUTES) == 8 + sizeof(void*));
static_assert(sizeof(HIDD_CONFIGURATION) == 8 + sizeof(void*));

enum HIDP_KEYBOARD_DIRECTION : int { HidP_Keyboard_Break = 0, HidP_Keyboard_Make = 1 };

struct HIDP_KEYBOARD_MODIFIER_BITS {
    ULONG LeftControl : 1;
    ULONG LeftShift : 1;
    ULONG LeftAlt : 1;
    ULONG LeftGUI : 1;
    ULONG RightControl : 1;
    ULONG RightShift : 1;
    ULONG RightAlt : 1;
    ULONG RigthGUI : 1;
    ULONG CapsLock : 1;
    ULONG ScollLock : 1;
    ULONG NumLock : 1;
    ULONG Reserved : 21;
};
struct HIDP_KEYBOARD_MODIFIER_STATE {
    union {
        HIDP_KEYBOARD_MODIFIER_BITS bits;
        ULONG ul;
    };
};
using PHIDP_KEYBOARD_MODIFIER_STATE = HIDP_KEYBOARD_MODIFIER_STATE*;
using PHIDP_INSERT_SCANCODES = BOOLEAN(WINAPI*)(PVOID Context, PCHAR NewScanCodes, ULONG Length);

// Entry signatures of "HID.dll". The binding holds one pointer of each; the
// substitute services on other systems implement functions of these types.
using PFN_HidD_Hello = ULONG(WINAPI*)(PCHAR Buffer, ULONG BufferLength);
using PFN_HidD_GetHidGuid = void(WINAPI*)(LPGUID HidGuid);
using PFN_HidD_GetPreparsedData = BOOLEAN(WINAPI*)(HANDLE, PHIDP_PREPARSED_DATA*);
using PFN_HidD_FreePreparsedData = BOOLEAN(WINAPI*)(PHIDP_PREPARSED_DATA);
using PFN_HidD_GetConfiguration = BOOLEAN(WINAPI*)(HANDLE, PHIDD_CONFIGURATION, ULONG);
using PFN_HidD_SetConfiguration = BOOLEAN(WINAPI*)(HANDLE, PHIDD_CONFIGURATION, ULONG);
using PFN_HidD_FlushQueue = BOOLEAN(WINAPI*)(HANDLE);
using PFN_HidD_GetFeature = BOOLEAN(WINAPI*)(HANDLE, PVOID Report, ULONG Size);
using PFN_HidD_SetFeature = BOOLEAN(WINAPI*)(HANDLE, PVOID Report, ULONG Size);
using PFN_HidD_GetInputReport = BOOLEAN(WINAPI*)(HANDLE, PVOID Report, ULONG Size);
using PFN_HidD_SetOutputReport = BOOLEAN(WINAPI*)(HANDLE, PVOID Report, ULONG Size);
using PFN_HidD_GetNumInputBuffers = BOOLEAN(WINAPI*)(HANDLE, PULONG NumBuffers);
using PFN_HidD_SetNumInputBuffers = BOOLEAN(WINAPI*)(HANDLE, ULONG NumBuffers);
using PFN_HidD_GetAttributes = BOOLEAN(WINAPI*)(HANDLE, PHIDD_ATTRIBUTES);
using PFN_HidD_GetString = BOOLEAN(WINAPI*)(HANDLE, PVOID Buffer, ULONG BufferLength);
using PFN_HidD_GetManufacturerString = PFN_HidD_GetString;
using PFN_HidD_GetProductString = PFN_HidD_GetString;
using PFN_HidD_GetSerialNumberString = PFN_HidD_GetString;
using PFN_HidD_GetPhysicalDescriptor = PFN_HidD_GetString;
using PFN_HidD_GetIndexedString = BOOLEAN(WINAPI*)(HANDLE, ULONG StringIndex, PVOID Buffer,
                                                   ULONG BufferLength);

using PFN_HidP_GetCaps = NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
using PFN_HidP_GetLinkCollectionNodes = NTSTATUS(WINAPI*)(PHIDP_LINK_COLLECTION_NODE,
                                                          PULONG LinkCollectionNodesLength,
                                                          PHIDP_PREPARSED_DATA);
using PFN_HidP_GetSpecificButtonCaps = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                         USHORT LinkCollection, USAGE Usage,
                                                         PHIDP_BUTTON_CAPS, PUSHORT Length,
                                                         PHIDP_PREPARSED_DATA);
using PFN_HidP_GetButtonCaps = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS,
                                                 PUSHORT Length, PHIDP_PREPARSED_DATA);
using PFN_HidP_GetSpecificValueCaps = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                        USHORT LinkCollection, USAGE Usage,
                                                        PHIDP_VALUE_CAPS, PUSHORT Length,
                                                        PHIDP_PREPARSED_DATA);
using PFN_HidP_GetValueCaps = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, PHIDP_VALUE_CAPS,
                                                PUSHORT Length, PHIDP_PREPARSED_DATA);
using PFN_HidP_GetData = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, PHIDP_DATA DataList,
                                           PULONG DataLength, PHIDP_PREPARSED_DATA,
                                           PCHAR Report, ULONG ReportLength);
using PFN_HidP_SetData = PFN_HidP_GetData;
using PFN_HidP_GetUsages = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                             USHORT LinkCollection, PUSAGE UsageList,
                                             PULONG UsageLength, PHIDP_PREPARSED_DATA,
                                             PCHAR Report, ULONG ReportLength);
using PFN_HidP_SetUsages = PFN_HidP_GetUsages;
using PFN_HidP_UnsetUsages = PFN_HidP_GetUsages;
using PFN_HidP_GetUsagesEx = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USHORT LinkCollection,
                                               PUSAGE_AND_PAGE ButtonList, PULONG UsageLength,
                                               PHIDP_PREPARSED_DATA, PCHAR Report,
                                               ULONG ReportLength);
using PFN_HidP_GetUsageValue = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                 USHORT LinkCollection, USAGE Usage,
                                                 PULONG UsageValue, PHIDP_PREPARSED_DATA,
                                                 PCHAR Report, ULONG ReportLength);
using PFN_HidP_GetScaledUsageValue = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                       USHORT LinkCollection, USAGE Usage,
                                                       PLONG UsageValue, PHIDP_PREPARSED_DATA,
                                                       PCHAR Report, ULONG ReportLength);
using PFN_HidP_SetUsageValue = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                 USHORT LinkCollection, USAGE Usage,
                                                 ULONG UsageValue, PHIDP_PREPARSED_DATA,
                                                 PCHAR Report, ULONG ReportLength);
using PFN_HidP_SetScaledUsageValue = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                       USHORT LinkCollection, USAGE Usage,
                                                       LONG UsageValue, PHIDP_PREPARSED_DATA,
                                                       PCHAR Report, ULONG ReportLength);
// The byte length is a 16-bit count on the wire; it is passed widened to 32
// bits, which every calling convention in use accepts in the same slot.
using PFN_HidP_GetUsageValueArray = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                      USHORT LinkCollection, USAGE Usage,
                                                      PCHAR UsageValue,
                                                      ULONG UsageValueByteLength,
                                                      PHIDP_PREPARSED_DATA, PCHAR Report,
                                                      ULONG ReportLength);
using PFN_HidP_SetUsageValueArray = PFN_HidP_GetUsageValueArray;
using PFN_HidP_MaxDataListLength = ULONG(WINAPI*)(HIDP_REPORT_TYPE, PHIDP_PREPARSED_DATA);
using PFN_HidP_MaxUsageListLength = ULONG(WINAPI*)(HIDP_REPORT_TYPE, USAGE UsagePage,
                                                   PHIDP_PREPARSED_DATA);
using PFN_HidP_UsageListDifference = NTSTATUS(WINAPI*)(PUSAGE PreviousUsageList,
                                                       PUSAGE CurrentUsageList,
                                                       PUSAGE BreakUsageList,
                                                       PUSAGE MakeUsageList,
                                                       ULONG UsageListLength);
using PFN_HidP_TranslateUsagesToI8042ScanCodes = NTSTATUS(WINAPI*)(
    PUSAGE ChangedUsageList, ULONG UsageListLength, HIDP_KEYBOARD_DIRECTION KeyAction,
    PHIDP_KEYBOARD_MODIFIER_STATE ModifierState, PHIDP_INSERT_SCANCODES InsertCodesProcedure,
    PVOID InsertCodesContext);
using PFN_HidP_GetExtendedAttributes = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, USHORT DataIndex,
                                                         PHIDP_PREPARSED_DATA,
                                                         PHIDP_EXTENDED_ATTRIBUTES Attributes,
                                                         PULONG LengthAttributes);
using PFN_HidP_InitializeReportForID = NTSTATUS(WINAPI*)(HIDP_REPORT_TYPE, UCHAR ReportID,
                                                         PHIDP_PREPARSED_DATA, PCHAR Report,
                                                         ULONG ReportLength);
