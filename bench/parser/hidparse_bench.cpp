// Parse time of the interface's and a keyboard's descriptor, and the rate of
// value reads from realistic reports. Each benchmark times its work and a
// baseline in alternating batches of the same run and prints both per
// operation with their ratio:
// - parsing beside a copy of the descriptor's bytes;
// - HidP_GetUsageValue beside extracting the same field's bits directly;
// - HidP_GetUsageValueArray of the interface's 64 acknowledgement bytes
//   beside a copy of those bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/hidparse/hidparse.h"
#include "tests/parser/descriptors.h"

#ifdef __linux__
#include <time.h>
#endif

namespace {

namespace hp = kplat::hidparse;
using kestrine::test::Descriptor;

#ifdef __linux__
// The thread's CPU time: other work on a shared machine does not count.
struct Clock {
    using duration = std::chrono::nanoseconds;
    static duration now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};
#else
struct Clock {
    using duration = std::chrono::steady_clock::duration;
    static duration now() { return std::chrono::steady_clock::now().time_since_epoch(); }
};
#endif

template <class Work, class Baseline>
void CompareWithBaseline(benchmark::State& state, Work work, Baseline baseline) {
    constexpr int kBatch = 256;
    Clock::duration workTime{};
    Clock::duration baselineTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            work();
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            baseline();
        baselineTime += Clock::now() - middle;
        workTime += middle - start;
    }
    const double operations = static_cast<double>(state.iterations()) * kBatch;
    const auto nanoseconds = [](Clock::duration d) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    state.counters["ns_per_op"] = nanoseconds(workTime) / operations;
    state.counters["baseline_ns_per_op"] = nanoseconds(baselineTime) / operations;
    state.counters["ratio"] = nanoseconds(workTime) / nanoseconds(baselineTime);
    state.SetItemsProcessed(static_cast<std::int64_t>(operations));
}

void ParseBesideCopy(benchmark::State& state, const Descriptor& descriptor) {
    std::vector<BYTE> copy(descriptor.size());
    CompareWithBaseline(
        state,
        [&] {
            PHIDP_PREPARSED_DATA pd =
                hp::ParseReportDescriptor(descriptor.data(), descriptor.size());
            benchmark::DoNotOptimize(pd);
            hp::FreePreparsedData(pd);
        },
        [&] {
            std::memcpy(copy.data(), descriptor.data(), descriptor.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
}

void BM_ParseInterface256(benchmark::State& state) {
    ParseBesideCopy(state, kestrine::test::kInterface256);
}
BENCHMARK(BM_ParseInterface256);

void BM_ParseBootKeyboard(benchmark::State& state) {
    ParseBesideCopy(state, kestrine::test::kBootKeyboard);
}
BENCHMARK(BM_ParseBootKeyboard);

// The field extraction a hand-written reader would do for a known layout.
ULONG ExtractBits(const unsigned char* report, unsigned bitOffset, unsigned bits) {
    std::uint64_t value = 0;
    const unsigned first = bitOffset / 8;
    const unsigned bytes = (bitOffset % 8 + bits + 7) / 8;
    for (unsigned i = 0; i < bytes; ++i)
        value |= std::uint64_t{report[first + i]} << (8 * i);
    return static_cast<ULONG>((value >> (bitOffset % 8)) & ((std::uint64_t{1} << bits) - 1));
}

// The gamepad's Y axis (third input byte after the ID byte and two button bytes).
void BM_GetUsageValueGamepadY(benchmark::State& state) {
    const Descriptor& descriptor = kestrine::test::kGamepad;
    PHIDP_PREPARSED_DATA pd = hp::ParseReportDescriptor(descriptor.data(), descriptor.size());
    std::vector<char> report = {0, 0x05, 0x00, 0x10, 0x20, 0x30, 0x40, 0x03};
    unsigned char* bytes = reinterpret_cast<unsigned char*>(report.data());
    ULONG value = 0;
    CompareWithBaseline(
        state,
        [&] {
            hp::HidP_GetUsageValue(HidP_Input, 0x01, 0, 0x31, &value, pd, report.data(),
                                   static_cast<ULONG>(report.size()));
            benchmark::DoNotOptimize(value);
        },
        [&] {
            benchmark::DoNotOptimize(bytes);
            value = ExtractBits(bytes, 32, 8);
            benchmark::DoNotOptimize(value);
        });
    if (value != 0x20)
        state.SkipWithError("the field read back wrong");
    hp::FreePreparsedData(pd);
}
BENCHMARK(BM_GetUsageValueGamepadY);

void BM_GetUsageValueArrayInterface256(benchmark::State& state) {
    const Descriptor& descriptor = kestrine::test::kInterface256;
    PHIDP_PREPARSED_DATA pd = hp::ParseReportDescriptor(descriptor.data(), descriptor.size());
    std::vector<char> report(65);
    for (std::size_t i = 0; i < report.size(); ++i)
        report[i] = static_cast<char>(i);
    std::vector<char> acknowledgements(64);
    CompareWithBaseline(
        state,
        [&] {
            hp::HidP_GetUsageValueArray(HidP_Input, 0xFF00, 0, 0x02, acknowledgements.data(), 64,
                                        pd, report.data(), 65);
            benchmark::DoNotOptimize(acknowledgements.data());
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(acknowledgements.data(), report.data() + 1, 64);
            benchmark::DoNotOptimize(acknowledgements.data());
            benchmark::ClobberMemory();
        });
    if (acknowledgements[63] != 64)
        state.SkipWithError("the array read back wrong");
    hp::FreePreparsedData(pd);
}
BENCHMARK(BM_GetUsageValueArrayInterface256);

} // namespace
