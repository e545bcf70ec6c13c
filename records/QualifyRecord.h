// The hand-over between the engine and the results database: a finished
// run's result as the record keeps it, and the record back as a result from
// which the same reports can be written again.
#pragma once

#include "qualify/QualifyResult.h"
#include "records/RunRecord.h"

#include <QDateTime>

#include <optional>

// The columns hold what the history filters and counts on; what only the
// reports need (every finding with its wiring and confirmation, the coverage
// of channels short of complete, the lesser counters) goes in Extra as JSON.
TRunRecord RunRecordFromResult(const TQualifyResult& result);

// The result a record describes, with ReissuedAt set to reissuedAt so that
// its reports say they were made again; nothing, with why in French, when
// the record cannot be read back (a newer program's Extra, a broken plan).
std::optional<TQualifyResult> ResultFromRunRecord(const TRunRecord& record,
                                                  const QDateTime& reissuedAt,
                                                  QString* error = nullptr);

// "CONFORME", "NON CONFORME", "INCOMPLET", as the reports say them.
QString RecordVerdictText(TRecordVerdict verdict);
// A recorded diagnosis in words ("stuck-at-0": "collée à 0"); an unknown one
// as it is stored.
QString RecordDiagnosisText(const QString& id);
