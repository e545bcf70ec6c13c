// The history of the recorded runs: pages of runs newest first under a
// filter, every run of one unit, and the statistics of a filter (first-pass
// and final yield, runs per day and per station, the Pareto of failing
// channels and of diagnoses). Reads the small per-run tables only; the 256
// channel rows of a run are read when that run is loaded.
#pragma once

#include "records/RecordsDatabase.h"
#include "records/RunRecord.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

struct TRunFilter {
    QString SerialContains; // a part of the serial number, in any case; empty: any
    QDateTime From;         // started at or after; invalid: no bound
    QDateTime Until;        // started before; invalid: no bound
    std::optional<TRecordVerdict> Verdict;
    QString Station; // exact; empty: any
    QString Operator;
    QString PlanName;
    std::optional<bool> Simulated; // none: both
};

// One line of the history.
struct TRunSummary {
    QUuid RunId;
    QDateTime StartedAt; // with the station's UTC offset
    qint64 DurationMs = 0;
    QString SerialNumber;
    QString Station;
    QString Socket;
    QString Operator;
    QString PlanName;
    QString PlanRevision;
    TRecordVerdict Verdict = TRecordVerdict::Incomplete;
    QString EndCause;
    int FailedChannels = 0;
    bool Simulated = false;
};

// Where a page ended; the next page starts after it. Valid in the database
// that gave it only.
struct TRunCursor {
    qint64 StartedUtcMs = 0;
    qint64 RunKey = 0;
};

struct TRunPage {
    std::vector<TRunSummary> Runs;
    std::optional<TRunCursor> Next; // none: this was the last page
};

struct TDayCount {
    QDate Day; // the station's local day
    qint64 Runs = 0;
    qint64 Passed = 0;
};

struct TGroupCount {
    QString Name;
    qint64 Runs = 0;
    qint64 Passed = 0;
    qint64 Failed = 0;
    qint64 Incomplete = 0;
};

struct TChannelCount {
    int Channel = 0;
    qint64 Runs = 0; // runs in which the channel failed
};

struct TDiagnosisCount {
    QString Diagnosis;
    qint64 Channels = 0; // failing channels, over all runs, that carried it
};

// Over the runs a filter keeps. A unit is a serial number; runs without one
// count as runs, not as units.
struct TRecordsStatistics {
    qint64 Runs = 0;
    qint64 Passed = 0;
    qint64 Failed = 0;
    qint64 Incomplete = 0;
    qint64 Units = 0;
    qint64 UnitsFirstPass = 0;              // units whose first run passed
    qint64 UnitsFinalPass = 0;              // units whose last run passed
    std::vector<TDayCount> PerDay;          // oldest first
    std::vector<TGroupCount> PerStation;    // most runs first
    std::vector<TChannelCount> Channels;    // the Pareto of failing channels, most first
    std::vector<TDiagnosisCount> Diagnoses; // the Pareto of diagnoses, most first

    double FirstPassYield() const { return Units == 0 ? 0 : double(UnitsFirstPass) / Units; }
    double FinalYield() const { return Units == 0 ? 0 : double(UnitsFinalPass) / Units; }
};

// The fields whose values the history offers to filter on.
enum class TRunField { Station, Operator, PlanName };

class TRecordsHistory {
public:
    explicit TRecordsHistory(TRecordsDatabase& database) : FDatabase(database) {}

    // Up to limit runs, newest first, after the cursor (none: from the newest).
    std::optional<TRunPage> Page(const TRunFilter& filter, const std::optional<TRunCursor>& after,
                                 int limit);
    std::optional<qint64> Count(const TRunFilter& filter);
    // Every run of one unit, oldest first.
    std::optional<std::vector<TRunSummary>> RunsOfSerial(const QString& serialNumber);
    // Read in one snapshot, so that the figures agree with one another while
    // other stations write.
    std::optional<TRecordsStatistics> Statistics(const TRunFilter& filter);
    // The distinct values of a field, sorted.
    std::optional<QStringList> Values(TRunField field);

    const QString& LastError() const { return FLastError; }

private:
    bool Counts(const TRunFilter& filter, TRecordsStatistics& stats);
    bool Yield(const TRunFilter& filter, TRecordsStatistics& stats);
    bool Paretos(const TRunFilter& filter, TRecordsStatistics& stats);
    std::optional<std::vector<TRunSummary>>
    Summaries(const QString& sql, const QVariantList& values, std::vector<qint64>* runKeys);

    TRecordsDatabase& FDatabase;
    QString FLastError;
};
