// Replays the fuzz target over its seed corpus and over every prefix of the
// test descriptors. Built with the address and undefined-behaviour sanitizers
// where the compiler has them, so an access past a buffer fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/parser/descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kestrine::test {
namespace {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(FuzzReplay, SeedCorpusRunsClean) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KESTRINE_HIDPARSE_CORPUS)) {
        const auto bytes = ReadFile(entry.path());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 10u);
}

TEST(FuzzReplay, EveryPrefixOfTheTestDescriptorsRunsClean) {
    for (const Descriptor* descriptor : {&kBootKeyboard, &kBootMouse, &kGamepad, &kMultiReport,
                                         &kInterface256, &kTwoCollections}) {
        for (std::size_t length = 0; length <= descriptor->size(); ++length) {
            // A heap copy of exactly this length, so a read past it is caught.
            const std::vector<std::uint8_t> prefix(descriptor->begin(),
                                                   descriptor->begin() + length);
            EXPECT_EQ(LLVMFuzzerTestOneInput(prefix.data(), prefix.size()), 0);
        }
    }
}

} // namespace
} // namespace kestrine::test
