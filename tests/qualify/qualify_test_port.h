// A port of the tests' own, in this process: the simulated interface's fault
// model answers each write, and the port misbehaves as a test asks (writes
// that end late, end before or after their acknowledgement, time out or
// fail; acknowledgements sent twice; one answer with a wrong bit; a node
// that fails every transfer before its loss is told). Everything reaches the
// engine from the event loop, as from a real port.
#pragma once

#include "platform/sim/simfaults.h"
#include "qualify/QualifyPort.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrine::test {

class TestPort : public TQualifyPort {
public:
    TestPort();
    ~TestPort() override;
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

    // The interface behind the port: its faults answer every write taken.
    std::shared_ptr<kplat::sim::SimInterfaceFaults> faults;

    // How long a write takes to end (its acknowledgement may come before).
    std::chrono::milliseconds writeTime{0};
    // Each acknowledgement is sent this many times.
    int answers = 1;
    // Writes numbered from 1: these end with ERROR_TIMEOUT, not taken.
    std::vector<int> timedOutWrites;
    // From these writes on, the node fails as a device being pulled out does:
    // its reads first (nothing is answered), then its writes (they fail with
    // failError); the loss is told lossAfter after the first failed write
    // (never when negative).
    int silentFromWrite = 0;
    int failFromWrite = 0;
    DWORD failError = ERROR_DEVICE_NOT_CONNECTED;
    std::chrono::milliseconds lossAfter{-1};
    // The answer to this write has this channel read inverted (once).
    int glitchWrite = 0;
    int glitchChannel = 0;

    bool Attach(TQualifySink* Sink) override;
    void Detach() override;
    bool Write(const BYTE* Report, std::size_t Length, DWORD& Error) override;
    void CancelWrite() override;
    TQualifyDevice Device() override;

    // Every report written, the final one included, report ID byte first.
    const std::vector<std::vector<BYTE>>& Written() const { return FWritten; }
    int Cancelled() const { return FCancelled; }
    bool Attached() const { return FSink != nullptr; }

private:
    void Later(std::chrono::milliseconds delay, std::function<void()> what);

    TQualifySink* FSink = nullptr;
    std::vector<std::vector<BYTE>> FWritten;
    std::uint64_t FWriteTicket = 0;
    std::uint64_t FAttachment = 0;
    bool FLossTold = false;
    int FCancelled = 0;
    QObject FContext;
};

} // namespace kestrine::test
