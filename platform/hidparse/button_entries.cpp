// Usage (button) lists: HidP_GetUsages, HidP_GetUsagesEx, HidP_SetUsages,
// HidP_UnsetUsages.
#include <optional>

#include "platform/hidparse/hidparse.h"
#include "platform/hidparse/report_fields.h"

namespace kplat::hidparse {

using namespace detail;

namespace {

// What a walk over the button items of a report type met.
struct ButtonScan {
    bool inReport = false;  // an item matched and lies in the caller's report
    bool elsewhere = false; // an item matched but lies in another report
};

// An item's button caps are a contiguous run of typeData.buttonCaps that starts at item.firstCap,
// so i must stay below item.capCount.
const Cap& ItemCap(const ReportTypeData& typeData, const MainItem& item, std::uint32_t i) {
    return typeData.buttonCaps[item.firstCap + i];
}

// With no page, every item passes. Otherwise the item passes when any one of its caps is on that
// page, so the item may still hold caps on other pages.
bool ItemHasPage(const ReportTypeData& typeData, const MainItem& item, std::optional<USAGE> page) {
    if (!page)
        return true;
    for (std::uint32_t i = 0; i < item.capCount; ++i)
        if (ItemCap(typeData, item, i).usage.page == *page)
            return true;
    return false;
}

// For an array item, each of its reportCount slots holds a selector of bitSize bits; a selector
// that SelectionOf marks invalid, or one that maps to usage 0, is an empty slot. For a variable
// item, each cap covers reportCount one-bit fields from cap.bitOffset, and bit k stands for usage
// min + k.
template <class Visit>
void VisitPressed(const ReportTypeData& typeData, const MainItem& item, const std::uint8_t* report,
                  Visit& visit) {
    if (item.isArray) {
        for (std::uint32_t slot = 0; slot < item.reportCount; ++slot) {
            const Selection selection = SelectionOf(
                item, ReadBits(report, FieldOffset(item, item.bitOffset, slot), item.bitSize));
            if (selection.valid && selection.usage != 0)
                visit(selection.page, selection.usage);
        }
        return;
    }
    for (std::uint32_t i = 0; i < item.capCount; ++i) {
        const Cap& cap = ItemCap(typeData, item, i);
        // With usage min 5, bitOffset 8 and reportCount 3, a set bit 9 is visited as usage 6.
        for (std::uint32_t bit = 0; bit < cap.reportCount; ++bit)
            if (ReadBits(report, cap.bitOffset + bit, 1) != 0)
                visit(cap.usage.page, static_cast<USAGE>(cap.usage.min + bit));
    }
}

// Calls visit(page, usage) for every pressed button of the caller's report
// in the items on `page` (any page when none) and in the link collection.
template <class Visit>
ButtonScan ForEachPressed(const ReportTypeData& typeData, std::optional<USAGE> page,
                          USHORT linkCollection, const std::uint8_t* report, Visit visit) {
    ButtonScan scan;
    for (const MainItem& item : typeData.items) {
        if (!item.isButton || !LinkMatches(linkCollection, item.linkCollection) ||
            !ItemHasPage(typeData, item, page))
            continue;
        // An item on the right page and link collection whose report ID does not fit is only noted
        // and never read.
        if (!IdFitsForGet(item, report)) {
            scan.elsewhere = true;
            continue;
        }
        scan.inReport = true;
        VisitPressed(typeData, item, report, visit);
    }
    return scan;
}

// Fills the caller's list with what fits and reports how many there are.
template <class Record, class MakeRecord>
NTSTATUS ListPressed(HIDP_REPORT_TYPE type, std::optional<USAGE> page, USHORT linkCollection,
                     Record* list, PULONG length, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                     ULONG reportLength, MakeRecord makeRecord) {
    const _HIDP_PREPARSED_DATA* pd = Checked(preparsedData);
    const NTSTATUS status = CheckReport(pd, type, report, reportLength);
    if (status != HIDP_STATUS_SUCCESS)
        return status;
    // The report and preparsed data are checked before length, so a bad report wins over a null
    // length.
    if (length == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    // A null list gives capacity 0. The scan then only counts, and any pressed button makes the
    // call return BUFFER_TOO_SMALL with the full count.
    const ULONG capacity = list != nullptr ? *length : 0;
    ULONG count = 0;
    const ButtonScan scan = ForEachPressed(TypeData(*pd, type), page, linkCollection,
                                           ReportBytes(report), [&](USAGE usagePage, USAGE usage) {
                                               // The item filter passed whole items that hold the
                                               // page, so usages from their caps on other pages are
                                               // dropped here.
                                               if (page && usagePage != *page)
                                                   return;
                                               // Records past capacity are counted but not stored.
                                               // With capacity 2 and three pressed buttons, the
                                               // list gets the first two, *length becomes 3, and
                                               // the status is BUFFER_TOO_SMALL.
                                               if (count < capacity)
                                                   list[count] = makeRecord(usagePage, usage);
                                               ++count;
                                           });
    // One fitting item is enough for success, even if other items matched only in other reports.
    // INCOMPATIBLE_REPORT_ID comes back only when every matching item lay elsewhere.
    if (!scan.inReport) {
        *length = 0;
        return scan.elsewhere ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
    }
    *length = count;
    return count > capacity ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

// The first cap of the item whose usage range holds the page and usage; overlapping caps later in
// the item are never reached.
const Cap* VariableButtonCap(const ReportTypeData& typeData, const MainItem& item, USAGE page,
                             USAGE usage) {
    for (std::uint32_t i = 0; i < item.capCount; ++i) {
        const Cap& cap = ItemCap(typeData, item, i);
        if (cap.usage.Holds(page, usage))
            return &cap;
    }
    return nullptr;
}

NTSTATUS ChangeVariableButton(const Cap& cap, USAGE usage, std::uint8_t* report, bool press) {
    // With bitOffset 16, min 3 and usage 5, the button lives at bit 18.
    const std::uint32_t bit = cap.bitOffset + (usage - cap.usage.min);
    // Releasing a clear bit fails, but pressing a set bit just rewrites the 1.
    if (!press && ReadBits(report, bit, 1) == 0)
        return HIDP_STATUS_BUTTON_NOT_PRESSED;
    WriteBits(report, bit, 1, press ? 1 : 0);
    return HIDP_STATUS_SUCCESS;
}

// Presses or releases one button, in the first item of the caller's report
// that has it.
NTSTATUS ChangeButton(const ReportTypeData& typeData, USAGE page, USHORT linkCollection,
                      USAGE usage, std::uint8_t* report, bool press) {
    bool elsewhere = false;
    for (const MainItem& item : typeData.items) {
        if (!item.isButton || !LinkMatches(linkCollection, item.linkCollection))
            continue;
        const Cap* cap = nullptr;
        std::optional<std::uint32_t> selector;
        // Array items are searched by selector and variable items by cap; exactly one of the two
        // is set when the item has the usage.
        if (item.isArray)
            selector = SelectorFor(item, page, usage);
        else
            cap = VariableButtonCap(typeData, item, page, usage);
        if (cap == nullptr && !selector)
            continue;
        // An item holding the usage in a report whose ID does not fit is skipped, and a later item
        // may still take the change.
        if (!IdFitsForSet(item, report)) {
            elsewhere = true;
            continue;
        }
        NTSTATUS status = HIDP_STATUS_SUCCESS;
        if (cap != nullptr)
            status = ChangeVariableButton(*cap, usage, report, press);
        else
            status = press ? SelectInArray(item, report, *selector)
                           : UnselectInArray(item, report, *selector);
        // Only a successful change stamps the item's report ID into byte 0.
        if (status == HIDP_STATUS_SUCCESS)
            report[0] = item.reportId;
        // The first fitting item decides the outcome, failure included; later items that also hold
        // the usage are not tried.
        return status;
    }
    return elsewhere ? HIDP_STATUS_INCOMPATIBLE_REPORT_ID : HIDP_STATUS_USAGE_NOT_FOUND;
}

// On failure the length comes back as the index of the usage that failed;
// the usages before it stay changed.
NTSTATUS ChangeButtons(HIDP_REPORT_TYPE type, USAGE page, USHORT linkCollection, PUSAGE usageList,
                       PULONG usageLength, PHIDP_PREPARSED_DATA preparsedData, PCHAR report,
                       ULONG reportLength, bool press) {
    const _HIDP_PREPARSED_DATA* pd = Checked(preparsedData);
    const NTSTATUS status = CheckReport(pd, type, report, reportLength);
    if (status != HIDP_STATUS_SUCCESS)
        return status;
    if (usageLength == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    // A null usage list counts as zero usages, so the call succeeds and sets *usageLength to 0.
    const ULONG count = usageList != nullptr ? *usageLength : 0;
    for (ULONG i = 0; i < count; ++i) {
        // Each usage is searched for over all items anew, so one call may change buttons in
        // different items. Each successful change restamps byte 0.
        const NTSTATUS changed = ChangeButton(TypeData(*pd, type), page, linkCollection,
                                              usageList[i], ReportBytes(report), press);
        if (changed != HIDP_STATUS_SUCCESS) {
            *usageLength = i;
            return changed;
        }
    }
    *usageLength = count;
    return HIDP_STATUS_SUCCESS;
}

} // namespace

NTSTATUS WINAPI HidP_GetUsages(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection,
                               PUSAGE UsageList, PULONG UsageLength,
                               PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                               ULONG ReportLength) {
    // Records carry only the usage number, since every one is on UsagePage.
    return ListPressed(ReportType, UsagePage, LinkCollection, UsageList, UsageLength, PreparsedData,
                       Report, ReportLength, [](USAGE, USAGE usage) { return usage; });
}

NTSTATUS WINAPI HidP_GetUsagesEx(HIDP_REPORT_TYPE ReportType, USHORT LinkCollection,
                                 PUSAGE_AND_PAGE ButtonList, PULONG UsageLength,
                                 PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                 ULONG ReportLength) {
    // No page filter is applied, and each record pairs the usage with its own page.
    return ListPressed(ReportType, std::nullopt, LinkCollection, ButtonList, UsageLength,
                       PreparsedData, Report, ReportLength, [](USAGE page, USAGE usage) {
                           return USAGE_AND_PAGE{usage, page};
                       });
}

NTSTATUS WINAPI HidP_SetUsages(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection,
                               PUSAGE UsageList, PULONG UsageLength,
                               PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                               ULONG ReportLength) {
    // Presses the listed buttons in order. If one fails, the buttons before it stay pressed.
    return ChangeButtons(ReportType, UsagePage, LinkCollection, UsageList, UsageLength,
                         PreparsedData, Report, ReportLength, true);
}

NTSTATUS WINAPI HidP_UnsetUsages(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                 USHORT LinkCollection, PUSAGE UsageList, PULONG UsageLength,
                                 PHIDP_PREPARSED_DATA PreparsedData, PCHAR Report,
                                 ULONG ReportLength) {
    // Releases the listed buttons. A button that is not pressed stops the call with
    // BUTTON_NOT_PRESSED at its index.
    return ChangeButtons(ReportType, UsagePage, LinkCollection, UsageList, UsageLength,
                         PreparsedData, Report, ReportLength, false);
}

} // namespace kplat::hidparse
