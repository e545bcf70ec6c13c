// The production station: every recognised interface plugged into a USB
// port is qualified at once with the station's plan; at the end its reports
// are written and its run recorded, with no click per unit. Each port is a
// socket (TStationSocket), found again by its port path when the next unit
// is plugged into it; up to TStationSettings::Sockets sockets run side by
// side. Other devices are left alone.
//
// The station has its own device controller, so that it takes the units it
// sees plugged in and nothing else. Everything runs on the user-interface
// thread, as the engine does; the devices' read threads hand their reports
// over to it.
#pragma once

#include "station/StationSettings.h"
#include "station/StationSocket.h"

#include <QObject>

#include <memory>
#include <vector>

class THidDevice;
class THidDeviceController;
class TRecordsStore;

class TStation : public QObject {
    Q_OBJECT

public:
    explicit TStation(TStationSettings settings, QObject* parent = nullptr);
    // Stops the runs still going, as Stop does.
    ~TStation() override;

    const TStationSettings& Settings() const { return FSettings; }

    // Makes the controller; the units already plugged in arrive with its
    // first scan. False, with why in French, when the settings cannot run.
    bool Start(QString* problem = nullptr);
    // Ends every run at once (INCOMPLET), writes their reports and records
    // them, and gives every device back. UnitFinished is emitted for each.
    void Stop();
    bool Started() const { return FController != nullptr; }

    int SocketCount() const { return static_cast<int>(FSockets.size()); }
    const TStationSocket* Socket(int index) const;
    // The names the operator gave, by port path: a socket made for that port
    // takes its name.
    void SetSocketName(const QString& port, const QString& name);
    // The operator's serial number for the unit of a socket that asked for
    // it (SerialNeeded); false when the text cannot be a serial number.
    bool ProvideSerial(int socket, const QString& typed);

signals:
    // A socket was made for a port it had not seen.
    void SocketAdded(int socket);
    void UnitStarted(int socket);
    void Progress(int socket, int done, int total);
    // The unit has no serial number, or one that another socket holds: the
    // operator types or scans it (ProvideSerial). Why, in French.
    void SerialNeeded(int socket, const QString& why);
    // "déjà testée : CONFORME à 10:42".
    void Notice(int socket, const QString& text);
    void UnitFinished(int socket, const TStationOutcome& outcome);
    // A unit left its socket.
    void UnitRemoved(int socket);
    // Something the operator should know that belongs to no unit.
    void Problem(const QString& text);

private:
    void ControllerArrival(THidDevice* HidDev);
    void ControllerRemoval(THidDevice* HidDev);
    // The socket for a port: its own, else a new one, else one whose unit
    // has gone; -1 when every socket is busy.
    int SocketFor(const QString& port);
    void BeginUnit(int index, THidDevice* device);
    bool SerialTaken(int index, const QString& serial) const;
    void CheckHistory(int index);
    void Conclude(int index);
    TQualifyConfig RunConfig(const TStationSocket& socket) const;

    TStationSettings FSettings;
    std::unique_ptr<THidDeviceController> FController;
    std::unique_ptr<TRecordsStore> FStore;
    std::vector<std::unique_ptr<TStationSocket>> FSockets;
    std::vector<std::pair<QString, QString>> FNames; // port, name
};
