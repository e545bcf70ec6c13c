// A test with the simulated bus selected, released again at its end.
#pragma once

#include "platform/sim/simbus.h"
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrine::test {
using namespace kplat;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Long enough never to expire in a passing run; reaching it shows a missing
// wake-up.
constexpr DWORD kLongWaitMs = 30000;

class SimBusTest : public ::testing::Test {
protected:
    void SetUp() override { bus = &sim::UseSimulatedBus(); }
    void TearDown() override { sim::ReleaseSimulatedBus(); }

    HANDLE Open(sim::SimDeviceId id, DWORD access, DWORD flags = 0) const {
        return OpenPath(bus->DevicePath(id), access, flags);
    }

    static HANDLE OpenPath(const WideString& path, DWORD access, DWORD flags = 0) {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }

    sim::SimBus* bus = nullptr;
};

// An output report of the interface: report ID 0, then 64 data bytes.
inline std::vector<BYTE> InterfaceReport(std::initializer_list<BYTE> data) {
    std::vector<BYTE> report(65, 0);
    std::size_t i = 1;
    for (BYTE b : data)
        report[i++] = b;
    return report;
}

} // namespace kestrine::test
