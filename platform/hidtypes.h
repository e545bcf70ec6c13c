// Records, status codes and entry signatures of the HID class services, with
// the documented layouts. Our own declarations on every system: no platform
// HID header is included, so the binding and the substitute share one set.
#pragma once

#include "platform/serviceentries.h"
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

// These are the values passed as ReportType to every HidP_ entry, with int fixed as the underlying
// type.
enum HIDP_REPORT_TYPE : int { HidP_Input = 0, HidP_Output = 1, HidP_Feature = 2 };

// HIDP status: severity << 28 | facility 0x11 << 16 | code.
constexpr NTSTATUS HidpStatus(unsigned severity, unsigned code) {
    // For example, HidpStatus(0xC, 0x4) gives 0xC0110004 and HidpStatus(0x8, 0x1) gives
    // 0x80110001. Severity 0x8 marks a warning, 0xC an error.
    return static_cast<NTSTATUS>((severity << 28) | (0x11u << 16) | code);
}
constexpr NTSTATUS HIDP_STATUS_SUCCESS = HidpStatus(0x0, 0x0);
// This is the only warning here. The scaled value calls return it for a field in its null state
// instead of a value.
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
    // Set by the caller before the call, and read back as the record's size.
    ULONG Size; // set by the caller to sizeof(HIDD_ATTRIBUTES)
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};
using PHIDD_ATTRIBUTES = HIDD_ATTRIBUTES*;

// Holds the input ring size. hidraw's file answers with cookie set to itself and accepts back only
// a record that carries that cookie.
struct HIDD_CONFIGURATION {
    PVOID cookie;
    ULONG size;
    ULONG RingBufferSize;
};
using PHIDD_CONFIGURATION = HIDD_CONFIGURATION*;

// Reserved[17] keeps the counts at the offsets the services use, and the record totals 64 bytes,
// as asserted below.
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

// Range and NotRange overlay each other in the caps records, and IsRange selects which one
// applies. The NotRange Reserved slots sit where Range keeps its max values.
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

// Asserted at 72 bytes, the same size as HIDP_VALUE_CAPS, so both records share the offsets up to
// IsAbsolute.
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
    // Set for an item with a null state. The scaled value entries then report HIDP_STATUS_NULL
    // instead of VALUE_OUT_OF_RANGE.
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

// RawValue carries a value field and On carries a button. Both start at offset 4, which keeps the
// record at 8 bytes.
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
    // The three bit fields share one ULONG, giving six USHORTs (12 bytes) plus 4, then the
    // pointer, as asserted below.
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
    // Data[1] is the head of a trailing run that can be longer than one element.
    ULONG Data[1];
};
using PHIDP_EXTENDED_ATTRIBUTES = HIDP_EXTENDED_ATTRIBUTES*;

#pragma pack(pop)

// These assertions pin the records to the documented layouts, so a changed field or packing fails
// to compile instead of misreading the services' data.
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);
static_assert(sizeof(HIDP_CAPS) == 64);
static_assert(sizeof(HIDP_BUTTON_CAPS) == 72);
static_assert(sizeof(HIDP_VALUE_CAPS) == 72);
static_assert(sizeof(HIDP_DATA) == 8);
static_assert(sizeof(USAGE_AND_PAGE) == 4);
static_assert(sizeof(HIDP_UNKNOWN_TOKEN) == 8);
// This gives 24 bytes on 64-bit and 20 on 32-bit, where pack(4) adds no padding before the
// pointer.
static_assert(sizeof(HIDP_LINK_COLLECTION_NODE) == 12 + 4 + sizeof(void*));
// Four bytes come before the pointer, which pack(4) places at offset 4 even on 64-bit: 4 + 8 + 4
// gives 16 there, and 4 + 4 + 4 gives 12 on 32-bit.
static_assert(sizeof(HIDP_EXTENDED_ATTRIBUTES) == 8 + sizeof(void*));
static_assert(sizeof(HIDD_CONFIGURATION) == 8 + sizeof(void*));

enum HIDP_KEYBOARD_DIRECTION : int { HidP_Keyboard_Break = 0, HidP_Keyboard_Make = 1 };

// Eleven flag bits, padded by Reserved to one ULONG.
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
// The union lets the whole state be cleared or compared through ul in one ULONG.
struct HIDP_KEYBOARD_MODIFIER_STATE {
    union {
        HIDP_KEYBOARD_MODIFIER_BITS bits;
        ULONG ul;
    };
};
using PHIDP_KEYBOARD_MODIFIER_STATE = HIDP_KEYBOARD_MODIFIER_STATE*;
using PHIDP_INSERT_SCANCODES = BOOLEAN(WINAPI*)(PVOID Context, PCHAR NewScanCodes, ULONG Length);

// Entry types of "HID.dll", from the table of service entries. The binding
// holds one pointer of each; the substitute services implement them.
KPLAT_HID_ENTRIES(KPLAT_ENTRY_TYPE)
// The four string calls share one signature.
using PFN_HidD_GetString = PFN_HidD_GetProductString;
