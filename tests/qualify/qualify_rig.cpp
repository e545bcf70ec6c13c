#include "tests/qualify/qualify_rig.h"

#include "platform/messages.h"

QualifyRig::QualifyRig(std::chrono::milliseconds ackDelay)
    : bus(kplat::sim::UseSimulatedBus()),
      faults(std::make_shared<kplat::sim::SimInterfaceFaults>()) {
    id = bus.Plug(kplat::sim::Kestrine256Interface(faults, ackDelay));
    controller = std::make_unique<THidDeviceController>();
    PumpUntil([this] { return controller->NumCheckedInDevices() > 0; }); // the first scan
    if (!controller->CheckOutByID(device, 0x1234, 0x0001))
        return;
    device->SetOnUnplug(MakeMethod(this, &QualifyRig::HolderUnplug));
    device->SetOnData(HolderDataEvent());
    PumpUntil([this] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; });
    port = std::make_unique<THidQualifyPort>(device);
}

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
    if (device != nullptr && !device->IsPluggedIn())
        controller->CheckIn(device);
}

bool QualifyRig::Run(TQualifyEngine& engine, const TQualifyConfig& config) {
    bool finished = false;
    const auto connection =
        QObject::connect(&engine, &TQualifyEngine::Finished, [&finished] { finished = true; });
    const bool started = engine.Start(config, port.get());
    const bool ended = started && PumpUntil([&] { return finished; }, 120s);
    QObject::disconnect(connection);
    return ended;
}

TQualifyConfig FullConfig(std::chrono::milliseconds timeout) {
    TQualifyConfig config;
    for (TQualifySequence kind : kQualifySequences)
        config.Sequences.push_back(TSequenceSpec{kind, 1, 16});
    config.Seed = 20260101;
    config.Timeout = timeout;
    return config;
}
