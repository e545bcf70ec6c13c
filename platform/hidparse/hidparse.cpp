// Parse and release, and the checks every entry makes on preparsed data.
#include "platform/hidparse/hidparse.h"

#include <algorithm>
#include <cstring>

#include "platform/hidparse/descriptor_parser.h"
#include "platform/hidparse/preparsed_data.h"

namespace kplat::hidparse {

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

USHORT ReportByteLength(const HIDP_CAPS& caps, HIDP_REPORT_TYPE type) {
    switch (type) {
    case HidP_Input:
        return caps.InputReportByteLength;
    case HidP_Output:
        return caps.OutputReportByteLength;
    case HidP_Feature:
        return caps.FeatureReportByteLength;
    }
    return 0;
}

} // namespace kplat::hidparse
