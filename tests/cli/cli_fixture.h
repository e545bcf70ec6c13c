// kestrine256-cli run in the test's own process over the simulated bus: the
// test plugs devices of its own, then runs commands with --simulate, which
// adds the interface after them.
#pragma once

#include "platform/sim/simbus.h"
#include "tools/cli/Cli.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class QTimer;

namespace kestrine::test {
using namespace kcli;

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A vendor device with numbered reports: inputs 1 (8 bytes) and 2 (3 bytes
// and 8 buttons), output 1 (4 bytes), feature 3 (16 bytes); caps lengths
// 9, 5 and 17.
kplat::sim::SimDeviceModel ReportIdDevice();
std::vector<BYTE> ReportIdDescriptor();

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the command line (without the program name) and returns its status
    // and output; errTerminal: the error output counts as a terminal. Timers
    // set with During run meanwhile.
    CliResult Run(const std::vector<std::string>& args, bool errTerminal = false);
    // Runs action every periodMs while the next Run lasts (the first time
    // after periodMs).
    void During(int periodMs, std::function<void()> action);
    // What the command running has printed so far (for a During action).
    std::string OutputSoFar() const;

    static QJsonObject Json(const std::string& text);
    // The device paths as the CLI prints them (UTF-8).
    std::string PathOf(kplat::sim::SimDeviceId id) const;

    kplat::sim::SimBus* bus = nullptr;
    // What the command reads as its standard input; -1: nothing.
    int inFd = -1;

private:
    std::vector<std::pair<int, std::function<void()>>> FDuring;
    const std::ostringstream* FRunningOut = nullptr;
};

} // namespace kestrine::test
