// What a production station runs and where its results go: the plan every
// unit plays, the folder and names of the reports, which reports, who works
// at it and how many sockets it serves. Plain data and the naming rules of
// the report files; no device, no widget.
#pragma once

#include "qualify/QualifyPlan.h"
#include "records/RecordsLocation.h"

#include <QDateTime>
#include <QString>

inline constexpr int kStationMaxSockets = 8;
inline constexpr int kStationSerialMaxLength = 64;
inline constexpr char kStationDefaultPattern[] = "{serie}_{date}_{verdict}";

struct TStationReports {
    bool Pdf = true;
    bool Csv = false;
    bool Json = false;
    bool Any() const { return Pdf || Csv || Json; }
};

struct TStationSettings {
    QString PlanPath;
    TQualifyPlan Plan; // as loaded from PlanPath
    QString ReportFolder;
    QString FileNamePattern = QString::fromLatin1(kStationDefaultPattern);
    TStationReports Reports;
    QString Operator;
    QString Station;
    int Sockets = kStationMaxSockets;
    TRecordsLocation Records = TRecordsLocation::DefaultLocation();
    QString RecordsSpool; // empty: the store's default
    // Runs on the simulated bus: their reports and records say so.
    bool Simulated = false;

    // Empty when a station can start with these; else why not, in French.
    QString Problem() const;
};

// A serial number as a file name may carry it: path separators, control
// characters and the characters that some systems refuse in a name become
// '_', and it is cut to kStationSerialMaxLength characters, so that nothing
// a unit or a scanner says can lead a report out of its folder.
QString FileSafeSerial(const QString& serial);

// The name of a unit's reports without extension: the pattern with {serie}
// (FileSafeSerial, "sans-numero" when empty), {date} (yyyyMMdd-HHmmss) and
// {verdict} ("CONFORME", "NON-CONFORME", "INCOMPLET") put in; whatever else
// the pattern holds is made safe in the same way.
QString ReportBaseName(const QString& pattern, const QString& serial, const QDateTime& when,
                       const QString& verdictWord);

// A serial number the operator typed or scanned: trimmed; empty when it
// cannot be one (nothing left, too long, more than one line of visible text).
QString OperatorSerial(const QString& typed);
