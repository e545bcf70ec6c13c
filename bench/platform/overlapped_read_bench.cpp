// Reports per second through the overlapped read path the read thread uses
// (ReadFileEx, alertable SleepEx, completion routine, GetOverlappedResult),
// beside a bare poll()+read() loop on the same SOCK_SEQPACKET descriptor; the
// ratio of the two is printed at the end. Each iteration the device end sends
// one 65-byte report first, in both cases. Rates are per wall-clock second.
#include "platform/devicefile.h"
#include "platform/win32api.h"
#include "tests/platform/socketpair_device.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const WideString kPath = u"\\\\?\\hid#bench";
constexpr DWORD kReportSize = 65;

// One device opened for overlapped reads, its report descriptor and its peer.
struct Rig {
    kestrine::test::ScopedBackend backend;
    HANDLE handle = INVALID_HANDLE_VALUE;
    kestrine::test::Fd peer;
    int fd = -1;
    std::array<BYTE, kReportSize> report{};

    Rig() {
        backend->AddDevice(kPath);
        handle = CreateFileW(kPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        peer = backend->TakePeer(kPath);
        if (auto device = kplat::DeviceFileFromHandle(handle))
            fd = device->ReportFd();
        report.fill(0xA5);
        report[0] = 0;
    }
    ~Rig() { CloseHandle(handle); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Ready() const { return handle != INVALID_HANDLE_VALUE && peer.get() >= 0 && fd >= 0; }
    void Send() const { ::send(peer.get(), report.data(), report.size(), MSG_NOSIGNAL); }
};

void WINAPI EmptyCompletion(DWORD, DWORD, LPOVERLAPPED) {}

void BM_BarePollRead(benchmark::State& state) {
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("test device did not open");
        return;
    }
    std::array<BYTE, kReportSize> buffer{};
    for (auto _ : state) {
        rig.Send();
        pollfd p{rig.fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        benchmark::DoNotOptimize(::read(rig.fd, buffer.data(), buffer.size()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePollRead)->UseRealTime();

void BM_OverlappedRead(benchmark::State& state) {
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("test device did not open");
        return;
    }
    std::array<BYTE, kReportSize> buffer{};
    OVERLAPPED ovl{};
    for (auto _ : state) {
        rig.Send();
        ovl = OVERLAPPED{};
        ReadFileEx(rig.handle, buffer.data(), kReportSize, &ovl, EmptyCompletion);
        if (SleepEx(INFINITE, TRUE) != WAIT_IO_COMPLETION) {
            state.SkipWithError("the read did not complete");
            break;
        }
        DWORD bytes = 0;
        GetOverlappedResult(rig.handle, &ovl, &bytes, FALSE);
        if (bytes != kReportSize) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlappedRead)->UseRealTime();

// Prints as usual and keeps each benchmark's rate for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double bare = reporter.rates["BM_BarePollRead"];
    const double overlapped = reporter.rates["BM_OverlappedRead"];
    if (bare > 0 && overlapped > 0)
        std::printf("\nreports/s: overlapped path %.0f, bare poll+read %.0f; ratio %.2f "
                    "(overlapped / bare)\n",
                    overlapped, bare, overlapped / bare);
    return 0;
}
