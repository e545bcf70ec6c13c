/*
 * Runs the station's flow: the controller's arrival handler finds or makes a socket for the unit's
 * port, checks the device out and starts a run with a fresh config. The operator's serial number
 * is asked for when the device has none or another socket holds it, and a past pass today sets a
 * notice. When a run ends, Conclude writes the reports, records the run and checks the device back
 * in, waiting while a serial number is still owed. Sockets are only ever appended to FSockets, so
 * an index given out in a signal keeps naming the same socket.
 */
#include "station/Station.h"

#include "hid/HidControllerClass.h"
#include "interface/InterfaceWriter.h"
#include "qualify/QualifyWriters.h"
#include "records/QualifyRecord.h"
#include "records/RecordsHistory.h"
#include "records/RecordsStore.h"
#include "station/StationReports.h"

#include <QDate>
#include <QRandomGenerator>

namespace {

// Assumes the device has PnP info; the removal handler checks for that before calling.
QString PortPathOf(THidDevice* device) {
    const WideString& path = device->PnPInfo()->PortPath();
    return QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size()));
}

QString DeviceSerialOf(THidDevice* device) {
    const WideString serial = device->SerialNumber();
    return QString::fromUtf16(serial.data(), static_cast<qsizetype>(serial.size()));
}

} // namespace

TStation::TStation(TStationSettings settings, QObject* parent)
    : QObject(parent), FSettings(std::move(settings)) {
    qRegisterMetaType<TStationOutcome>();
}

TStation::~TStation() {
    Stop();
}

// A second call while started does nothing and returns true; the settings are checked on every
// call, before that.
bool TStation::Start(QString* problem) {
    if (const QString why = FSettings.Problem(); !why.isEmpty()) {
        if (problem != nullptr)
            *problem = why;
        return false;
    }
    if (FController != nullptr)
        return true;
    // The store is made before the controller, so it exists by the time any unit can arrive and
    // conclude.
    FStore = FSettings.RecordsSpool.isEmpty()
                 ? std::make_unique<TRecordsStore>(FSettings.Records)
                 : std::make_unique<TRecordsStore>(FSettings.Records, FSettings.RecordsSpool);
    FController = std::make_unique<THidDeviceController>();
    FController->SetOnArrival(MakeMethod(this, &TStation::ControllerArrival));
    FController->SetOnRemoval(MakeMethod(this, &TStation::ControllerRemoval));
    return true;
}

void TStation::Stop() {
    // Ends every run first; only then are the ended sockets concluded here rather than through the
    // queued RunEnded.
    for (auto& socket : FSockets)
        socket->Stop();
    // Every run has ended now; the operator's serial numbers still missing
    // are not waited for.
    for (int i = 0; i < SocketCount(); ++i)
        if (FSockets[static_cast<std::size_t>(i)]->Ended()) {
            // The serial still owed is given up, so Conclude no longer waits and the device's own
            // serial number, if any, goes into the reports.
            FSockets[static_cast<std::size_t>(i)]->SetNeedsSerial(false);
            // Runs while the controller still exists, so each device is checked back in; a queued
            // RunEnded arriving later finds the socket no longer ended and concludes nothing
            // twice.
            Conclude(i);
        }
    // The handlers are cleared before the controller is destroyed, so no arrival or removal
    // reaches the station during teardown.
    if (FController != nullptr) {
        FController->SetOnArrival(THidPlugEvent());
        FController->SetOnRemoval(THidPlugEvent());
        FController.reset();
    }
}

// Returns nullptr for any index outside 0..SocketCount()-1.
const TStationSocket* TStation::Socket(int index) const {
    return index >= 0 && index < SocketCount() ? FSockets[static_cast<std::size_t>(index)].get()
                                               : nullptr;
}

// Renames every stored entry for this port; only when none exists is a new one added, then the
// sockets already on that port take the name.
void TStation::SetSocketName(const QString& port, const QString& name) {
    for (auto& entry : FNames)
        if (entry.first == port)
            entry.second = name;
    if (std::none_of(FNames.begin(), FNames.end(), [&](const auto& e) { return e.first == port; }))
        FNames.emplace_back(port, name);
    for (auto& socket : FSockets)
        if (socket->Port() == port)
            socket->SetName(name);
}

bool TStation::ProvideSerial(int index, const QString& typed) {
    if (index < 0 || index >= SocketCount())
        return false;
    TStationSocket& socket = *FSockets[static_cast<std::size_t>(index)];
    const QString serial = OperatorSerial(typed);
    // Refused when the socket did not ask, when OperatorSerial leaves nothing, or when another
    // socket with a unit holds the same text.
    if (!socket.NeedsSerial() || serial.isEmpty() || SerialTaken(index, serial))
        return false;
    socket.SetSerial(serial);
    socket.SetNeedsSerial(false);
    // The history check skipped in BeginUnit for lack of a usable serial is made now.
    CheckHistory(index);
    // A run that ended while the question waited was held back by Conclude; it is concluded here.
    if (socket.Ended())
        Conclude(index);
    return true;
}

void TStation::ControllerArrival(THidDevice* HidDev) {
    // Only the interface, known by its IDs and its product string.
    if (!IsInterface(HidDev))
        return;
    const QString port = PortPathOf(HidDev);
    const int index = SocketFor(port);
    // No socket free: the interface is left unchecked-out and only reported.
    if (index < 0) {
        emit Problem(QStringLiteral("tous les supports sont occupés : interface du port %1 "
                                    "ignorée")
                         .arg(port));
        return;
    }
    // The device is checked out before any run touches it; failing that, no socket state changes.
    if (!HidDev->CheckOut()) {
        emit Problem(QStringLiteral("interface du port %1 indisponible").arg(port));
        return;
    }
    BeginUnit(index, HidDev);
}

void TStation::ControllerRemoval(THidDevice* HidDev) {
    // Without PnP info no port path can be read, so the removal cannot be matched to a socket.
    if (HidDev->PnPInfo() == nullptr)
        return;
    const QString port = PortPathOf(HidDev);
    for (int i = 0; i < SocketCount(); ++i) {
        TStationSocket& socket = *FSockets[static_cast<std::size_t>(i)];
        // The socket's own unit, not one that has taken its place since.
        if (socket.Port() == port && (socket.Device() == nullptr || socket.Device() == HidDev)) {
            socket.UnitRemoved();
            emit UnitRemoved(i);
        }
    }
}

int TStation::SocketFor(const QString& port) {
    for (int i = 0; i < SocketCount(); ++i)
        if (FSockets[static_cast<std::size_t>(i)]->Port() == port)
            return FSockets[static_cast<std::size_t>(i)]->Running() ? -1 : i;
    // The last name stored for this port, or empty when none was given.
    QString name;
    for (const auto& entry : FNames)
        if (entry.first == port)
            name = entry.second;
    if (SocketCount() < FSettings.Sockets) {
        auto socket = std::make_unique<TStationSocket>(port, name);
        const int index = SocketCount();
        // The index is captured by value; it stays right because sockets are never removed or
        // reordered.
        connect(socket.get(), &TStationSocket::Progress, this,
                [this, index](int done, int total) { emit Progress(index, done, total); });
        // Concluded from the event loop: the run's end may come from inside
        // a delivery of its device, which must not check the device in.
        connect(
            socket.get(), &TStationSocket::RunEnded, this, [this, index] { Conclude(index); },
            Qt::QueuedConnection);
        FSockets.push_back(std::move(socket));
        emit SocketAdded(index);
        return index;
    }
    // Every socket made: one whose unit has gone serves this port now (a
    // system that tells no port names each plug-in anew).
    for (int i = 0; i < SocketCount(); ++i) {
        TStationSocket& socket = *FSockets[static_cast<std::size_t>(i)];
        // A reused socket must have no unit, no run and no end still awaiting its conclusion.
        if (!socket.HasUnit() && !socket.Running() && !socket.Ended()) {
            socket.SetPort(port);
            socket.SetName(name);
            return i;
        }
    }
    return -1;
}

void TStation::BeginUnit(int index, THidDevice* device) {
    TStationSocket& socket = *FSockets[static_cast<std::size_t>(index)];
    const QString serial = DeviceSerialOf(device);
    QString problem;
    // Each run gets its own config, and so its own seed, from RunConfig.
    if (!socket.Begin(device, serial, RunConfig(socket), &problem)) {
        // The run could not start: the checked-out device goes back to the controller at once.
        FController->CheckIn(device);
        emit Problem(QStringLiteral("support %1 : %2").arg(socket.Port(), problem));
        return;
    }
    emit UnitStarted(index);
    QString why;
    // An empty device serial or one another socket holds means the operator must supply it before
    // the run is concluded.
    if (serial.isEmpty())
        why = QStringLiteral("l'interface n'a pas de numéro de série");
    else if (SerialTaken(index, serial))
        why = QStringLiteral("le numéro de série %1 est déjà sur un autre support").arg(serial);
    if (why.isEmpty()) {
        CheckHistory(index);
        return;
    }
    // The serial is cleared so that SerialTaken on other sockets does not match this unit's
    // duplicate.
    socket.SetSerial(QString());
    socket.SetNeedsSerial(true);
    // Asked from the event loop: the question may wait for a person, and the
    // controller's scan must not.
    QMetaObject::invokeMethod(
        this, [this, index, why] { emit SerialNeeded(index, why); }, Qt::QueuedConnection);
}

bool TStation::SerialTaken(int index, const QString& serial) const {
    for (int i = 0; i < SocketCount(); ++i) {
        const TStationSocket& other = *FSockets[static_cast<std::size_t>(i)];
        // The comparison is exact text; sockets whose unit has left do not count.
        if (i != index && other.HasUnit() && other.Serial() == serial)
            return true;
    }
    return false;
}

// A unit that passed today is flagged: a second pass is most often a unit
// that went round again by mistake.
void TStation::CheckHistory(int index) {
    TStationSocket& socket = *FSockets[static_cast<std::size_t>(index)];
    QString error;
    TRecordsDatabase* database = FStore->Database(&error);
    // A database that cannot be opened, or a unit with no serial, gives no notice; the error is
    // not reported.
    if (database == nullptr || socket.Serial().isEmpty())
        return;
    const auto runs = TRecordsHistory(*database).RunsOfSerial(socket.Serial());
    if (!runs)
        return;
    const QDate today = QDate::currentDate();
    QDateTime passedAt;
    // Only passes of the same kind (simulated or real) started on today's local date count; the
    // last such run in the list gives the time shown.
    for (const TRunSummary& run : *runs)
        if (run.Verdict == TRecordVerdict::Pass && run.Simulated == FSettings.Simulated &&
            run.StartedAt.toLocalTime().date() == today)
            passedAt = run.StartedAt.toLocalTime();
    // No matching pass today: the socket's notice stays as Begin left it, empty.
    if (!passedAt.isValid())
        return;
    socket.SetNotice(
        QStringLiteral("déjà testée : %1 à %2")
            .arg(VerdictText(TQualifyVerdict::Pass), passedAt.toString(QStringLiteral("HH:mm"))));
    emit Notice(index, socket.Notice());
}

void TStation::Conclude(int index) {
    TStationSocket& socket = *FSockets[static_cast<std::size_t>(index)];
    // The reports and the record wait for the serial number the operator
    // was asked for.
    if (!socket.Ended() || socket.NeedsSerial())
        return;
    // A copy, so the serial the operator supplied can replace the device's own in the reports and
    // the record.
    TQualifyResult result = socket.Result();
    if (!socket.Serial().isEmpty())
        result.Device.SerialNumber = socket.Serial();
    TStationOutcome outcome;
    outcome.Port = socket.Port();
    outcome.Name = socket.Name();
    outcome.Serial = result.Device.SerialNumber;
    outcome.Verdict = result.Verdict();
    outcome.Cause = EndText(result);
    outcome.FailedChannels = result.FailedChannels();
    outcome.RunId = result.RunId;
    WriteStationReports(result, FSettings, outcome.Reports, outcome.Errors);
    // Reports are written before the record; a failure of either goes to outcome.Errors and never
    // changes the verdict.
    const TRecordResult recorded = FStore->Record(RunRecordFromResult(result));
    // Any outcome other than Failed counts as recorded.
    outcome.Recorded = recorded.Outcome != TRecordOutcome::Failed;
    if (recorded.Outcome == TRecordOutcome::Failed)
        outcome.Errors << QStringLiteral("passage non enregistré : %1").arg(recorded.Error);
    socket.Conclude(outcome);
    // TakeDevice waits briefly for the last report to reach a unit still plugged in; the device is
    // checked in only while a controller exists.
    if (THidDevice* device = socket.TakeDevice(); device != nullptr && FController != nullptr)
        FController->CheckIn(device);
    emit UnitFinished(index, outcome);
}

TQualifyConfig TStation::RunConfig(const TStationSocket& socket) const {
    // A new 64-bit seed from the global generator for every run.
    TQualifyConfig config = FSettings.Plan.Config(QRandomGenerator::global()->generate64());
    config.Operator = FSettings.Operator;
    config.Station = FSettings.Station;
    const QString socketName = socket.Name().isEmpty() ? socket.Port() : socket.Name();
    // The port path stands in when no name was given; a name IsReportName refuses leaves the
    // report's socket field empty.
    config.Socket = IsReportName(socketName) ? socketName : QString();
    config.Simulated = FSettings.Simulated;
    // Every channel off once the run is over, whatever the run left.
    config.FinalReport = std::vector<BYTE>(kQualifyReportLength, 0);
    return config;
}
