/*
 * Sets up a simulated interface on a simulated bus and holds it through a controller, as the
 * window does. A fault set is shared between the interface and the rig, so tests can change the
 * faults while a run is going. The constructor waits for the first scan, checks the device out,
 * installs the holder handlers, waits for a pending read, and only then wraps the device in a
 * port. Run seeds the faults and pumps the engine to its end. The file also builds the two
 * standard plans and renders findings as words for comparison.
 */
#include "tests/qualify/qualify_rig.h"

#include "platform/messages.h"

QualifyRig::QualifyRig(std::chrono::milliseconds ackDelay)
    : bus(kplat::sim::UseSimulatedBus()),
      faults(std::make_shared<kplat::sim::SimInterfaceFaults>()) {
    id = bus.Plug(kplat::sim::Kestrine256Interface(faults, ackDelay));
    controller = std::make_unique<THidDeviceController>();
    PumpUntil([this] { return controller->NumCheckedInDevices() > 0; }); // the first scan
    // If the checkout fails, device and port stay null and the destructor skips the check-in.
    if (!controller->CheckOutByID(device, 0x1234, 0x0001))
        return;
    device->SetOnUnplug(MakeMethod(this, &QualifyRig::HolderUnplug));
    device->SetOnData(HolderDataEvent());
    PumpUntil([this] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; });
    port = std::make_unique<THidQualifyPort>(device);
}

// The port holding the device is dropped first and the controller after the check-in. Queued
// messages are processed before the simulated bus is released.
QualifyRig::~QualifyRig() {
    port.reset();
    if (device != nullptr)
        controller->CheckIn(device);
    controller.reset();
    kplat::ProcessMessages();
    kplat::sim::ReleaseSimulatedBus();
}

void QualifyRig::HolderData(THidDevice*, BYTE, const void*, WORD) {
    ++holderReports;
}

void QualifyRig::HolderUnplug(THidDevice*) {
    ++holderUnplugs;
    // Checks in only when the device itself reports it is no longer plugged in.
    if (device != nullptr && !device->IsPluggedIn())
        controller->CheckIn(device);
}

bool RunToEnd(TQualifyEngine& engine, const TQualifyConfig& config, TQualifyPort* port) {
    bool finished = false;
    const auto connection =
        QObject::connect(&engine, &TQualifyEngine::Finished, [&finished] { finished = true; });
    const bool started = engine.Start(config, port);
    // The && skips pumping when Start refuses the plan, and pumping is capped at 300 seconds.
    const bool ended = started && PumpUntil([&] { return finished; }, 300s);
    // Disconnecting stops the lambda, which refers to the local finished, from firing after
    // return.
    QObject::disconnect(connection);
    return ended;
}

bool QualifyRig::Run(TQualifyEngine& engine, const TQualifyConfig& config) {
    // Seeding from the plan makes a run's fault draws repeat for the same config.
    faults->SetSeed(config.Seed);
    return RunToEnd(engine, config, port.get());
}

TQualifyConfig FullConfig(std::chrono::milliseconds timeout) {
    TQualifyConfig config;
    for (TQualifySequence kind : kQualifySequences)
        config.Entries.push_back(TPlanEntry{kind, 1, 16});
    config.Seed = 20260101;
    config.Timeout = timeout;
    return config;
}

TQualifyConfig FastConfig(std::chrono::milliseconds timeout) {
    TQualifyConfig config;
    config.Entries = {TPlanEntry{TQualifySequence::FastScreen, 1}};
    config.Seed = 20260101;
    config.Timeout = timeout;
    return config;
}

std::vector<std::string> FindingWords(const TQualifyResult& r) {
    std::vector<std::string> words;
    for (const TChannelFinding& f : r.Findings) {
        std::string word = FindingId(f.Kind).toStdString();
        // Only shorts and drives carry a wiring suffix, and drive channels are joined by '>'. For
        // example, an Or drive over {40, 41} becomes "drive-or:40>41".
        if (f.Kind == TFindingKind::Short || f.Kind == TFindingKind::Drive)
            word += f.Wiring == TWiring::Or ? "-or" : "-and";
        word += ":";
        for (std::size_t i = 0; i < f.Channels.size(); ++i)
            word += (i == 0 ? "" : (f.Kind == TFindingKind::Drive ? ">" : ",")) +
                    std::to_string(f.Channels[i]);
        words.push_back(word);
    }
    return words;
}
