// Report-descriptor parser and the HidP_* operations of the substitute HID
// services, for systems that have no HID parser service to bind.
//
// The HidP_* functions carry the signatures of the PFN_HidP_* entries and the
// documented Windows behaviour and HIDP_STATUS codes. They live in a namespace
// so that they never clash with the binding's global entry pointers.
//
// One hidraw node carries the whole report descriptor, while Windows makes one
// interface per top-level collection. The preparsed data therefore describes
// one top-level collection (the first, unless ParseOptions picks another), as
// one Windows interface would: its usage, link collections, button and value
// caps, data indices and report IDs. The three report byte lengths, however,
// are the longest report of that type on the whole node (ID byte included), so
// that a buffer sized from HidP_GetCaps holds every report the node can
// deliver or accept, whichever collection it belongs to.
//
// A report descriptor is untrusted input from a USB device. It is refused
// (nullptr) when it has no top-level collection, is longer than 64 KiB,
// declares Report ID 0 or an ID above 255, overflows or underflows the
// Push/Pop stack (16 levels), nests collections deeper than 32 levels or
// declares more than 1024 collections, gives a report more than 8192 bytes
// (ID byte included), declares more than 1024 usages before one main item, or
// makes more than 4096 caps or 65535 data indices of one report type.
// Tolerated: a truncated last item ends the descriptor (what came before is
// kept); long items are skipped; zero report sizes and counts give no caps;
// data items wider than 32 bits are kept as opaque padding; usage ranges with
// min > max, or whose ends lie on different pages, are dropped; a missing End
// Collection is implied and a surplus one is ignored; of several delimited
// usage sets before one main item only the first is kept; constant items
// without usages are padding.
//
// Array (selector) fields follow the HID rule: the field's value minus the
// Logical Minimum indexes the item's usage list in declaration order; values
// outside the logical range and usage 0 mean "no selection", and 0 is written
// to clear a slot.
//
// Operations on a caller's report check, in this order: the preparsed data,
// the report type, that the node has reports of that type
// (REPORT_DOES_NOT_EXIST), and that ReportLength equals the caps length
// (INVALID_REPORT_LENGTH). Reads want the report's ID in byte 0; Set
// operations also take a report whose byte 0 is still 0, and write the ID
// there. Usage-list and value operations match the usage page exactly; only
// the caps queries and HidP_MaxUsageListLength read page 0 as "any page".
// HidP_SetUsageValue and HidP_SetData write raw values: bits beyond the
// field's size are dropped.
//
// Null caller pointers never crash: a null list with a capacity counts as an
// empty list, a null report as a wrong report length, and a null count or
// result pointer gives HIDP_STATUS_INTERNAL_ERROR.
#pragma once

#include <cstddef>

#include "platform/hidtypes.h"

namespace kplat::hidparse {

struct ParseOptions {
    // The top-level collection to describe, counted from 0 in declaration order.
    unsigned topLevelCollection = 0;
};

// Parses a report descriptor; nullptr when it is refused. The result is given
// back with FreePreparsedData.
PHIDP_PREPARSED_DATA ParseReportDescriptor(const BYTE* descriptor, std::size_t length,
                                           const ParseOptions& options = {});

// Releases what ParseReportDescriptor made; false (and nothing done) for a
// null or foreign pointer.
bool FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);

// Whether the descriptor declares report IDs: hidraw then puts the ID byte in
// front of every report, otherwise the reports come without it.
bool UsesReportIds(PHIDP_PREPARSED_DATA preparsedData);

// Link-collection filters of the Get/Set operations: 0 means any collection,
// kLinkCollectionRoot the top-level collection (node 0) alone.
constexpr USHORT kLinkCollectionUnspecified = 0;
constexpr USHORT kLinkCollectionRoot = 0xFFFF;

// The HidP_* entries of platform/serviceentries.h.
KPLAT_HIDP_ENTRIES(KPLAT_ENTRY_FUNCTION)

// The byte length of the longest report of a type (ID byte included), from
// the caps; 0 for an unknown type.
USHORT ReportByteLength(const HIDP_CAPS& caps, HIDP_REPORT_TYPE type);

} // namespace kplat::hidparse
