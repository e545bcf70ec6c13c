// The recorded runs under a filter, newest first, as a table the history
// shows: read a page at a time as the view scrolls down, so that a database
// of a hundred thousand runs opens at once and costs only what is looked at.
#pragma once

#include "records/RecordsHistory.h"

#include <QAbstractTableModel>

#include <optional>
#include <vector>

class TRunsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum TColumn {
        ColStarted,
        ColSerial,
        ColVerdict,
        ColSimulated, // beside the verdict, that no one takes it for a unit's
        ColFailed,
        ColStation,
        ColOperator,
        ColPlan,
        ColDuration,
        ColumnCount
    };
    static constexpr int kPageSize = 200;

    // history stays with the caller and outlives the model; none: no rows.
    explicit TRunsModel(TRecordsHistory* history, QObject* parent = nullptr);

    // Starts again from the newest run the filter keeps; false, with why in
    // LastError(), when the first page cannot be read.
    bool SetFilter(const TRunFilter& filter);
    const TRunFilter& Filter() const { return FFilter; }
    const TRunSummary& Run(int row) const { return FRuns.at(static_cast<std::size_t>(row)); }
    const QString& LastError() const { return FLastError; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The texts of one cell, as the table and its export show them.
    static QString CellText(const TRunSummary& run, int column);
    // "2026-03-04 09:05:07 +01:00": the station's own time and its offset.
    static QString StartText(const QDateTime& started);

signals:
    // A later page could not be read; the rows already there stay.
    void ReadFailed(const QString& error);

private:
    TRecordsHistory* FHistory;
    TRunFilter FFilter;
    std::vector<TRunSummary> FRuns;
    std::optional<TRunCursor> FNext;
    QString FLastError;
};
