// Parse and release, and the checks every entry makes on preparsed data.
#include "platform/hidparse/hidparse.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/hidparse/descriptor_parser.h"
#include "platform/hidparse/preparsed_data.h"

namespace kplat::hidparse {

// The substitute module exports these functions under the binding's entry types.
static_assert(std::is_same_v<decltype(&HidP_GetCaps), PFN_HidP_GetCaps>);
static_assert(
    std::is_same_v<decltype(&HidP_GetLinkCollectionNodes), PFN_HidP_GetLinkCollectionNodes>);
static_assert(
    std::is_same_v<decltype(&HidP_GetSpecificButtonCaps), PFN_HidP_GetSpecificButtonCaps>);
static_assert(std::is_same_v<decltype(&HidP_GetButtonCaps), PFN_HidP_GetButtonCaps>);
static_assert(std::is_same_v<decltype(&HidP_GetSpecificValueCaps), PFN_HidP_GetSpecificValueCaps>);
static_assert(std::is_same_v<decltype(&HidP_GetValueCaps), PFN_HidP_GetValueCaps>);
static_assert(std::is_same_v<decltype(&HidP_GetData), PFN_HidP_GetData>);
static_assert(std::is_same_v<decltype(&HidP_SetData), PFN_HidP_SetData>);
static_assert(std::is_same_v<decltype(&HidP_GetUsages), PFN_HidP_GetUsages>);
static_assert(std::is_same_v<decltype(&HidP_SetUsages), PFN_HidP_SetUsages>);
static_assert(std::is_same_v<decltype(&HidP_UnsetUsages), PFN_HidP_UnsetUsages>);
static_assert(std::is_same_v<decltype(&HidP_GetUsagesEx), PFN_HidP_GetUsagesEx>);
static_assert(std::is_same_v<decltype(&HidP_GetUsageValue), PFN_HidP_GetUsageValue>);
static_assert(std::is_same_v<decltype(&HidP_GetScaledUsageValue), PFN_HidP_GetScaledUsageValue>);
static_assert(std::is_same_v<decltype(&HidP_SetUsageValue), PFN_HidP_SetUsageValue>);
static_assert(std::is_same_v<decltype(&HidP_SetScaledUsageValue), PFN_HidP_SetScaledUsageValue>);
static_assert(std::is_same_v<decltype(&HidP_GetUsageValueArray), PFN_HidP_GetUsageValueArray>);
static_assert(std::is_same_v<decltype(&HidP_SetUsageValueArray), PFN_HidP_SetUsageValueArray>);
static_assert(std::is_same_v<decltype(&HidP_MaxDataListLength), PFN_HidP_MaxDataListLength>);
static_assert(std::is_same_v<decltype(&HidP_MaxUsageListLength), PFN_HidP_MaxUsageListLength>);
static_assert(std::is_same_v<decltype(&HidP_UsageListDifference), PFN_HidP_UsageListDifference>);
static_assert(std::is_same_v<decltype(&HidP_TranslateUsagesToI8042ScanCodes),
                             PFN_HidP_TranslateUsagesToI8042ScanCodes>);
static_assert(
    std::is_same_v<decltype(&HidP_GetExtendedAttributes), PFN_HidP_GetExtendedAttributes>);
static_assert(
    std::is_same_v<decltype(&HidP_InitializeReportForID), PFN_HidP_InitializeReportForID>);

namespace detail {

const _HIDP_PREPARSED_DATA* Checked(PHIDP_PREPARSED_DATA preparsedData) {
    if (preparsedData == nullptr)
        return nullptr;
    // Compared byte-wise: a foreign pointer need not be aligned for our type.
    unsigned char signature[sizeof kSignature];
    std::memcpy(signature, preparsedData, sizeof signature);
    if (std::memcmp(signature, kSignature.data(), sizeof signature) != 0)
        return nullptr;
    return preparsedData;
}

DataIndexHit FindDataIndex(const ReportTypeData& typeData, USHORT dataIndex) {
    // Data indices rise along each cap list.
    const auto find = [dataIndex](const std::vector<Cap>& caps) -> const Cap* {
        const auto after =
            std::upper_bound(caps.begin(), caps.end(), dataIndex,
                             [](USHORT index, const Cap& cap) { return index < cap.dataIndexMin; });
        if (after == caps.begin() || !(after - 1)->HoldsDataIndex(dataIndex))
            return nullptr;
        return &*(after - 1);
    };
    if (const Cap* cap = find(typeData.buttonCaps))
        return DataIndexHit{cap, true};
    return DataIndexHit{find(typeData.valueCaps), false};
}

} // namespace detail

PHIDP_PREPARSED_DATA ParseReportDescriptor(const BYTE* descriptor, std::size_t length,
                                           const ParseOptions& options) {
    return detail::ParseDescriptor(descriptor, length, options.topLevelCollection).release();
}

bool FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    if (detail::Checked(preparsedData) == nullptr)
        return false;
    // Spoil the signature first: a second release is refused while the memory
    // has not been reused.
    volatile unsigned char* signature = preparsedData->signature.data();
    signature[0] = 0;
    delete preparsedData;
    return true;
}

bool UsesReportIds(PHIDP_PREPARSED_DATA preparsedData) {
    const _HIDP_PREPARSED_DATA* pd = detail::Checked(preparsedData);
    return pd != nullptr && pd->usesReportIds;
}

} // namespace kplat::hidparse
