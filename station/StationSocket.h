// One socket of the production station: the USB port a unit is plugged
// into, the unit it holds and the qualification run on it. Each socket runs
// on its own device, with that device's own read thread, so that a slow or
// failing unit never holds back another.
#pragma once

#include "qualify/QualifyResult.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

class THidDevice;
class THidQualifyPort;
class TInterfaceWriter;
class TQualifyEngine;

// What became of one unit.
struct TStationOutcome {
    QString Port;
    QString Name;
    QString Serial;
    TQualifyVerdict Verdict = TQualifyVerdict::Incomplete;
    QString Cause; // how the run ended, in a sentence
    std::vector<int> FailedChannels;
    QStringList Reports; // the files written
    QStringList Errors;  // what could not be done (reports, record), in French
    QUuid RunId;
    bool Recorded = false; // in the results database or its spool
};
Q_DECLARE_METATYPE(TStationOutcome)

class TStationSocket : public QObject {
    Q_OBJECT

public:
    TStationSocket(QString port, QString name, QObject* parent = nullptr);
    ~TStationSocket() override;

    const QString& Port() const { return FPort; }
    void SetPort(const QString& port) { FPort = port; }
    const QString& Name() const { return FName; }
    void SetName(const QString& name) { FName = name; }

    // Starts a run on a device the station has checked out; false, with why
    // in French, when it could not start (the device stays with the caller).
    bool Begin(THidDevice* device, const QString& serial, const TQualifyConfig& config,
               QString* problem);
    // Ends the run at once; RunEnded follows.
    void Stop();
    bool Running() const;
    // A run ended and waits to be concluded (reports, record).
    bool Ended() const { return FEnded; }
    // The unit is still plugged into the socket (a run on it, or done and
    // not yet taken out).
    bool HasUnit() const { return FHasUnit; }
    void UnitRemoved() { FHasUnit = false; }
    // The device, while the socket holds it.
    THidDevice* Device() const { return FDevice; }
    // Gives the device back to the caller, who checks it in.
    THidDevice* TakeDevice();

    const QString& Serial() const { return FSerial; }
    void SetSerial(const QString& serial) { FSerial = serial; }
    bool NeedsSerial() const { return FNeedsSerial; }
    void SetNeedsSerial(bool needs) { FNeedsSerial = needs; }
    const QString& Notice() const { return FNotice; }
    void SetNotice(const QString& notice) { FNotice = notice; }

    // The run's result so far, final once RunEnded was emitted.
    const TQualifyResult& Result() const;
    // Marks the run concluded; its outcome stays shown until the next unit.
    void Conclude(const TStationOutcome& outcome);
    const TStationOutcome* Outcome() const { return FOutcome.get(); }

signals:
    void Progress(int done, int total);
    void RunEnded();

private:
    void DeviceUnplug(THidDevice* HidDev);
    void EngineFinished();

    QString FPort;
    QString FName;
    THidDevice* FDevice = nullptr;
    std::shared_ptr<TInterfaceWriter> FWriter;
    std::unique_ptr<THidQualifyPort> FQualifyPort;
    std::unique_ptr<TQualifyEngine> FEngine;
    QString FSerial;
    bool FNeedsSerial = false;
    bool FEnded = false;
    bool FHasUnit = false;
    QString FNotice;
    std::unique_ptr<TStationOutcome> FOutcome;
};
