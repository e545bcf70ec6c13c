// The simulated interface held through a controller, as the window and the
// command line hold it, with the faults it should show; and a run of the
// engine over it, driven on this (the user-interface) thread.
#pragma once

#include "hid/HidControllerClass.h"
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"
#include "qualify/HidQualifyPort.h"
#include "qualify/QualifyEngine.h"
#include "tests/support/pump.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// The wait for an acknowledgement in a run that must see every one that
// comes: no load stretches a round trip that far, and only a dropped
// acknowledgement waits it out.
inline constexpr std::chrono::milliseconds kAckWait = 10s;
// The wait in a run that waits out dropped acknowledgements: still far above
// any round trip of a loaded machine, and short enough to wait out a few.
inline constexpr std::chrono::milliseconds kDropWait = 2s;

using kestrine::test::PumpUntil;

class QualifyRig {
public:
    explicit QualifyRig(std::chrono::milliseconds ackDelay = 0ms);
    ~QualifyRig();
    QualifyRig(const QualifyRig&) = delete;
    QualifyRig& operator=(const QualifyRig&) = delete;

    // The holder's handlers, as the window has them: count the reports, and
    // on unplug check the device in (which releases it).
    void HolderData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size);
    void HolderUnplug(THidDevice* HidDev);
    THidDataEvent HolderDataEvent() { return MakeMethod(this, &QualifyRig::HolderData); }

    // Starts the run and pumps until it has ended; false when it did not start
    // or did not end in time. The faults draw from the run's seed.
    bool Run(TQualifyEngine& engine, const TQualifyConfig& config);

    kplat::sim::SimBus& bus;
    std::shared_ptr<kplat::sim::SimInterfaceFaults> faults;
    kplat::sim::SimDeviceId id = 0;
    std::unique_ptr<THidDeviceController> controller;
    THidDevice* device = nullptr;
    std::unique_ptr<THidQualifyPort> port;
    int holderReports = 0;
    int holderUnplugs = 0;
};

// Starts a run on port and pumps until it has ended; false when it did not
// start or did not end in time.
bool RunToEnd(TQualifyEngine& engine, const TQualifyConfig& config, TQualifyPort* port);

// Every sequence of the walking plan once, 16 random patterns: 1 + 1 + 256 +
// 256 + 2 + 16 steps.
TQualifyConfig FullConfig(std::chrono::milliseconds timeout = kAckWait);
// The fast screen: 20 steps.
TQualifyConfig FastConfig(std::chrono::milliseconds timeout = kAckWait);

// The faults found, in words: "short-or:60,61,62", "drive-or:40>41", ...
std::vector<std::string> FindingWords(const TQualifyResult& r);
