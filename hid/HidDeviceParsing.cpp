// THidDevice: the report-descriptor parser bound to the device. Each
// operation supplies the preparsed data and the filters held in the device's
// ...Param properties, and returns the service's status unchanged.
#include "hid/HidDevice.h"

#include "platform/services/hidservices.h"

namespace {

// Hands the caller's report buffer to the parser entries as the char pointer they take. Its size
// is never checked here: the ReportLength passed beside it is the only bound the service sees.
PCHAR AsReport(void* Report) {
    return static_cast<PCHAR>(Report);
}

// FReportTypeParam and the ReportType arguments are held as ULONG and reach the service through
// this cast unchecked, so a value outside the enumeration goes on as it is and only the returned
// status tells.
HIDP_REPORT_TYPE AsReportType(ULONG value) {
    return static_cast<HIDP_REPORT_TYPE>(value);
}

// The first twenty operations answer only for an accessible device, and say
// HIDP_STATUS_NULL without calling anything otherwise. The preparsed data is
// fetched through its getter and passed on even when it stays empty.
template <class Call> NTSTATUS IfAccessible(THidDevice& device, Call call) {
    // The accessibility test comes first, so an inaccessible device never triggers the
    // PreparsedData getter.
    if (!device.IsAccessible())
        return HIDP_STATUS_NULL;
    // The lambda runs at once and captures by reference, so the counts and values the service
    // writes land straight in the caller's variables.
    return call(device.PreparsedData());
}

} // namespace

// The caps are filtered by FUsagePageParam, FLinkCollectionParam and FUsageParam. Count goes in as
// the capacity of ButtonCaps and comes back as the number the service wrote.
NTSTATUS THidDevice::GetSpecificButtonCaps(PHIDP_BUTTON_CAPS ButtonCaps, USHORT& Count) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetSpecificButtonCaps(AsReportType(FReportTypeParam), FUsagePageParam,
                                          FLinkCollectionParam, FUsageParam, ButtonCaps, &Count,
                                          data);
    });
}

// The same entry with zero for page, collection and usage, which the parser takes as no filter:
// every button cap of the report type.
NTSTATUS THidDevice::GetButtonCaps(PHIDP_BUTTON_CAPS ButtonCaps, USHORT& Count) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetSpecificButtonCaps(AsReportType(FReportTypeParam), 0, 0, 0, ButtonCaps,
                                          &Count, data);
    });
}

// The value-caps counterpart of GetSpecificButtonCaps, filtered by the same three properties, with
// the same in-out Count.
NTSTATUS THidDevice::GetSpecificValueCaps(PHIDP_VALUE_CAPS ValueCaps, USHORT& Count) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetSpecificValueCaps(AsReportType(FReportTypeParam), FUsagePageParam,
                                         FLinkCollectionParam, FUsageParam, ValueCaps, &Count,
                                         data);
    });
}

// Zero filters again, so every value cap of the report type comes back.
NTSTATUS THidDevice::GetValueCaps(PHIDP_VALUE_CAPS ValueCaps, USHORT& Count) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetSpecificValueCaps(AsReportType(FReportTypeParam), 0, 0, 0, ValueCaps, &Count,
                                         data);
    });
}

// Only the report type comes from the properties; DataLength goes in as the capacity of DataList
// and comes back as the number of entries filled.
NTSTATUS THidDevice::GetData(PHIDP_DATA DataList, ULONG& DataLength, void* Report,
                             ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetData(AsReportType(FReportTypeParam), DataList, &DataLength, data,
                            AsReport(Report), ReportLength);
    });
}

// Writes the entries of DataList into Report. DataLength works in and out as in GetData.
NTSTATUS THidDevice::SetData(PHIDP_DATA DataList, ULONG& DataLength, void* Report,
                             ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_SetData(AsReportType(FReportTypeParam), DataList, &DataLength, data,
                            AsReport(Report), ReportLength);
    });
}

// Lists the usages that are on in Report, limited to FUsagePageParam and FLinkCollectionParam;
// FUsageParam plays no part. UsageLength goes in as a capacity and comes back as a count.
NTSTATUS THidDevice::GetUsages(PUSAGE UsageList, ULONG& UsageLength, void* Report,
                               ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetUsages(AsReportType(FReportTypeParam), FUsagePageParam, FLinkCollectionParam,
                              UsageList, &UsageLength, data, AsReport(Report), ReportLength);
    });
}

// Takes the same arguments as GetUsages but calls the buttons entry.
NTSTATUS THidDevice::GetButtons(PUSAGE UsageList, ULONG& UsageLength, void* Report,
                                ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetButtons(AsReportType(FReportTypeParam), FUsagePageParam,
                               FLinkCollectionParam, UsageList, &UsageLength, data,
                               AsReport(Report), ReportLength);
    });
}

// Sets the listed usages in Report on the filtered page and collection. On return, UsageLength is
// whatever the service wrote back.
NTSTATUS THidDevice::SetUsages(PUSAGE UsageList, ULONG& UsageLength, void* Report,
                               ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_SetUsages(AsReportType(FReportTypeParam), FUsagePageParam, FLinkCollectionParam,
                              UsageList, &UsageLength, data, AsReport(Report), ReportLength);
    });
}

NTSTATUS THidDevice::SetButtons(PUSAGE UsageList, ULONG& UsageLength, void* Report,
                                ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_SetButtons(AsReportType(FReportTypeParam), FUsagePageParam,
                               FLinkCollectionParam, UsageList, &UsageLength, data,
                               AsReport(Report), ReportLength);
    });
}

// The clearing counterpart of SetUsages, with the same filters.
NTSTATUS THidDevice::UnsetUsages(PUSAGE UsageList, ULONG& UsageLength, void* Report,
                                 ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_UnsetUsages(AsReportType(FReportTypeParam), FUsagePageParam,
                                FLinkCollectionParam, UsageList, &UsageLength, data,
                                AsReport(Report), ReportLength);
    });
}

NTSTATUS THidDevice::UnsetButtons(PUSAGE UsageList, ULONG& UsageLength, void* Report,
                                  ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_UnsetButtons(AsReportType(FReportTypeParam), FUsagePageParam,
                                 FLinkCollectionParam, UsageList, &UsageLength, data,
                                 AsReport(Report), ReportLength);
    });
}

// Answers usage and page pairs from every page, so FUsagePageParam is not passed; only the
// collection filter applies.
NTSTATUS THidDevice::GetUsagesEx(PUSAGE_AND_PAGE UsageList, ULONG& UsageLength, void* Report,
                                 ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetUsagesEx(AsReportType(FReportTypeParam), FLinkCollectionParam, UsageList,
                                &UsageLength, data, AsReport(Report), ReportLength);
    });
}

NTSTATUS THidDevice::GetButtonsEx(PUSAGE_AND_PAGE UsageList, ULONG& UsageLength, void* Report,
                                  ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetButtonsEx(AsReportType(FReportTypeParam), FLinkCollectionParam, UsageList,
                                 &UsageLength, data, AsReport(Report), ReportLength);
    });
}

// FUsageParam picks the single value read from Report. The raw unsigned field comes back in
// UsageValue.
NTSTATUS THidDevice::GetUsageValue(ULONG& UsageValue, void* Report, ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetUsageValue(AsReportType(FReportTypeParam), FUsagePageParam,
                                  FLinkCollectionParam, FUsageParam, &UsageValue, data,
                                  AsReport(Report), ReportLength);
    });
}

// The signed, scaled reading of the same value. Its success depends on the caps the descriptor
// gives that usage.
NTSTATUS THidDevice::GetScaledUsageValue(LONG& UsageValue, void* Report, ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetScaledUsageValue(AsReportType(FReportTypeParam), FUsagePageParam,
                                        FLinkCollectionParam, FUsageParam, &UsageValue, data,
                                        AsReport(Report), ReportLength);
    });
}

// Writes the raw value into Report at the position picked by the page, collection and usage
// properties.
NTSTATUS THidDevice::SetUsageValue(ULONG UsageValue, void* Report, ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_SetUsageValue(AsReportType(FReportTypeParam), FUsagePageParam,
                                  FLinkCollectionParam, FUsageParam, UsageValue, data,
                                  AsReport(Report), ReportLength);
    });
}

NTSTATUS THidDevice::SetScaledUsageValue(LONG UsageValue, void* Report, ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_SetScaledUsageValue(AsReportType(FReportTypeParam), FUsagePageParam,
                                        FLinkCollectionParam, FUsageParam, UsageValue, data,
                                        AsReport(Report), ReportLength);
    });
}

// Brace initialisation only widens the USHORT byte length to ULONG, so the buffer described is at
// most 65535 bytes.
NTSTATUS THidDevice::GetUsageValueArray(void* UsageValue, USHORT UsageValueByteLength, void* Report,
                                        ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_GetUsageValueArray(AsReportType(FReportTypeParam), FUsagePageParam,
                                       FLinkCollectionParam, FUsageParam, AsReport(UsageValue),
                                       ULONG{UsageValueByteLength}, data, AsReport(Report),
                                       ReportLength);
    });
}

// Copies UsageValue into the array field of Report. It takes the same length widening as
// GetUsageValueArray.
NTSTATUS THidDevice::SetUsageValueArray(void* UsageValue, USHORT UsageValueByteLength, void* Report,
                                        ULONG ReportLength) {
    return IfAccessible(*this, [&](PHIDP_PREPARSED_DATA data) {
        return HidP_SetUsageValueArray(AsReportType(FReportTypeParam), FUsagePageParam,
                                       FLinkCollectionParam, FUsageParam, AsReport(UsageValue),
                                       ULONG{UsageValueByteLength}, data, AsReport(Report),
                                       ReportLength);
    });
}

// The last two answer for any device: they pass the preparsed data held now,
// empty if nothing fetched it yet, and their entries are gated.
NTSTATUS THidDevice::GetExtendedAttributes(ULONG ReportType, USHORT DataIndex,
                                           PHIDP_EXTENDED_ATTRIBUTES Attributes,
                                           ULONG& LengthAttributes) {
    // A missing entry stops the call here with HIDP_STATUS_NOT_IMPLEMENTED, before any device
    // state is read.
    if (!HidP_GetExtendedAttributes)
        return HIDP_STATUS_NOT_IMPLEMENTED;
    // ReportType and DataIndex come from the arguments, not the Param properties. The atomic load
    // reads the preparsed data without the getter, so nothing is fetched and an empty value goes
    // to the service unchanged.
    return HidP_GetExtendedAttributes(AsReportType(ReportType), DataIndex, FPreparsedData.load(),
                                      Attributes, &LengthAttributes);
}

NTSTATUS THidDevice::InitializeReportForID(ULONG ReportType, BYTE ReportID, void* Report,
                                           ULONG ReportLength) {
    // The same gate as GetExtendedAttributes: a missing entry answers HIDP_STATUS_NOT_IMPLEMENTED
    // and leaves Report untouched.
    if (!HidP_InitializeReportForID)
        return HIDP_STATUS_NOT_IMPLEMENTED;
    // The report type and ReportID come from the arguments. Report is prepared in place within
    // ReportLength, using whatever preparsed data is held now.
    return HidP_InitializeReportForID(AsReportType(ReportType), ReportID, FPreparsedData.load(),
                                      AsReport(Report), ReportLength);
}
