// The reports of one unit, written into the station's folder under the
// station's file-name pattern. A report that cannot be written never changes
// the verdict: the reason is handed back for the operator to see.
#pragma once

#include "qualify/QualifyResult.h"
#include "station/StationSettings.h"

#include <QStringList>

// The word a file name carries for a verdict: "CONFORME", "NON-CONFORME",
// "INCOMPLET".
QString VerdictFileWord(TQualifyVerdict verdict);

// Writes the reports the settings ask for; the paths written go to written,
// what failed (in French) to errors. A name already taken in the folder
// gets "-2", "-3"... so that no earlier report is overwritten.
void WriteStationReports(const TQualifyResult& result, const TStationSettings& settings,
                         QStringList& written, QStringList& errors);
