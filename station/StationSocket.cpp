#include "station/StationSocket.h"

#include "hid/HidDevice.h"
#include "interface/InterfaceWriter.h"
#include "qualify/HidQualifyPort.h"
#include "qualify/QualifyEngine.h"

namespace {

// Short: a unit slow to take its last report must not hold the other sockets.
constexpr std::chrono::milliseconds kLastReportWait{200};

} // namespace

TStationSocket::TStationSocket(QString port, QString name, QObject* parent)
    : QObject(parent), FPort(std::move(port)), FName(std::move(name)) {}

TStationSocket::~TStationSocket() {
    // The engine first: it still reaches the port while it stops.
    FEngine.reset();
    FQualifyPort.reset();
    FWriter.reset();
    if (FDevice != nullptr &&
        FDevice->OnUnplug() == MakeMethod(this, &TStationSocket::DeviceUnplug))
        FDevice->SetOnUnplug(THidPlugEvent());
}

bool TStationSocket::Begin(THidDevice* device, const QString& serial, const TQualifyConfig& config,
                           QString* problem) {
    FEngine.reset();
    FQualifyPort.reset();
    FWriter.reset();
    FOutcome.reset();
    FEnded = false;
    FNeedsSerial = false;
    FNotice.clear();
    FSerial = serial;
    FDevice = device;
    FHasUnit = true;
    // The port hands the unplug to this handler after the run heard of it.
    FDevice->SetOnUnplug(MakeMethod(this, &TStationSocket::DeviceUnplug));
    FWriter = std::make_shared<TInterfaceWriter>(FDevice);
    FQualifyPort = std::make_unique<THidQualifyPort>(FDevice, FWriter);
    FEngine = std::make_unique<TQualifyEngine>();
    connect(FEngine.get(), &TQualifyEngine::StepDone, this, &TStationSocket::Progress);
    connect(FEngine.get(), &TQualifyEngine::Finished, this, &TStationSocket::EngineFinished);
    if (FEngine->Start(config, FQualifyPort.get()))
        return true;
    if (problem != nullptr)
        *problem = FEngine->StartProblem();
    FEngine.reset();
    FQualifyPort.reset();
    FWriter.reset();
    FDevice->SetOnUnplug(THidPlugEvent());
    FDevice = nullptr;
    FHasUnit = false;
    return false;
}

void TStationSocket::Stop() {
    if (FEngine != nullptr && FEngine->Running())
        FEngine->Stop();
}

bool TStationSocket::Running() const {
    return FEngine != nullptr && FEngine->Running();
}

THidDevice* TStationSocket::TakeDevice() {
    // The run's last report (every channel off) reaches a unit still there
    // before its handles close.
    if (FWriter != nullptr && FDevice != nullptr && FDevice->IsPluggedIn())
        FWriter->WaitIdle(kLastReportWait);
    FQualifyPort.reset();
    FWriter.reset();
    THidDevice* device = FDevice;
    FDevice = nullptr;
    if (device != nullptr && device->OnUnplug() == MakeMethod(this, &TStationSocket::DeviceUnplug))
        device->SetOnUnplug(THidPlugEvent());
    return device;
}

const TQualifyResult& TStationSocket::Result() const {
    static const TQualifyResult kNone;
    return FEngine != nullptr ? FEngine->Result() : kNone;
}

void TStationSocket::Conclude(const TStationOutcome& outcome) {
    FEnded = false;
    FOutcome = std::make_unique<TStationOutcome>(outcome);
}

void TStationSocket::DeviceUnplug(THidDevice*) {
    FHasUnit = false;
}

void TStationSocket::EngineFinished() {
    FEnded = true;
    emit RunEnded();
}
