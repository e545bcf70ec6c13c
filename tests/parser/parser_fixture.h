// Small helpers shared by the parser tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/hidparse/hidparse.h"
#include "tests/parser/descriptors.h"

namespace kestrine::test {

namespace hp = kplat::hidparse;

// Owns the preparsed data of one descriptor.
class Preparsed {
public:
    // The parse result is not checked here; a test that needs a valid parse asserts that get() is
    // non-null itself.
    explicit Preparsed(const Descriptor& descriptor, unsigned topLevelCollection = 0)
        : FData(hp::ParseReportDescriptor(descriptor.data(), descriptor.size(),
                                          hp::ParseOptions{topLevelCollection})) {}
    // The destructor frees the data and copying is deleted, so one parse always has exactly one
    // owner and is freed once.
    ~Preparsed() { hp::FreePreparsedData(FData); }
    Preparsed(const Preparsed&) = delete;
    Preparsed& operator=(const Preparsed&) = delete;

    PHIDP_PREPARSED_DATA get() const { return FData; }
    // This implicit conversion lets a Preparsed be passed straight to the hp:: calls that take
    // PHIDP_PREPARSED_DATA.
    operator PHIDP_PREPARSED_DATA() const { return FData; }

    HIDP_CAPS Caps() const {
        HIDP_CAPS caps{};
        // A failing HidP_GetCaps records a non-fatal failure but still returns the zeroed caps, so
        // every report length then reads as 0.
        EXPECT_EQ(hp::HidP_GetCaps(FData, &caps), HIDP_STATUS_SUCCESS);
        return caps;
    }

    // A zeroed report buffer of the length HidP_GetCaps gives for the type.
    std::vector<char> Report(HIDP_REPORT_TYPE type) const {
        const HIDP_CAPS caps = Caps();
        const USHORT lengths[] = {caps.InputReportByteLength, caps.OutputReportByteLength,
                                  caps.FeatureReportByteLength};
        // The array is indexed by the report type's value, relying on HidP_Input, HidP_Output and
        // HidP_Feature being 0, 1 and 2.
        return std::vector<char>(lengths[type], 0);
    }

private:
    PHIDP_PREPARSED_DATA FData;
};

inline ULONG Length(const std::vector<char>& report) {
    return static_cast<ULONG>(report.size());
}

inline unsigned Byte(const std::vector<char>& report, std::size_t index) {
    // The byte is read through unsigned char so values from 0x80 up compare as 128..255, not as
    // negatives; at() throws on an index past the end.
    return static_cast<unsigned char>(report.at(index));
}

} // namespace kestrine::test
