// Records every run of the test window in the results database the setting
// names (the user's SQLite file without one), or in the spool while a shared
// server is away, and tells the main window how many runs wait to be sent.
#pragma once

#include "qualify/QualifyResult.h"
#include "records/RecordsLocation.h"

#include <QObject>
#include <QString>

// The QSettings key of the database's location: a sqlite:/// or
// postgresql:// URL, empty for the default file.
inline constexpr char kRecordsDatabaseKey[] = "records/database";

class TRunRecorder : public QObject {
    Q_OBJECT
public:
    // The one recorder of the program, shared by its windows.
    static TRunRecorder& Instance();

    // What to tell the operator: empty when the run went to the database.
    // Never throws and never loses the run silently.
    QString Record(const TQualifyResult& result);
    // Reads the spool and signals the count.
    void RefreshWaiting();
    // The database the setting names; the default file, with why in problem,
    // when the setting cannot be read.
    static TRecordsLocation DatabaseLocation(QString* problem = nullptr);

signals:
    void WaitingChanged(qint64 waiting);
};
