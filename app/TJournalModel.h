// The journal's lines as a table for a view: time, direction, device, bytes,
// with a filter on the direction. The ring fills on its own; Sync brings the
// table up to date with it (new lines below, lines given way gone above), so
// the view follows in batches rather than report by report.
#pragma once

#include "app/TJournalRing.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <deque>

class TJournalModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TJournalModel(TJournalRing& Ring, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetShown(TJournalDirection direction, bool shown);
    bool Shown(TJournalDirection direction) const;
    // Takes in the lines added to the ring and drops those it let go.
    void Sync();
    // After the ring was cleared.
    void Reset();
    // The line of a row.
    const TJournalLine& Line(int row) const;
    // The rows shown, as CSV: "temps_ms,sens,peripherique,octets", the
    // device's name as read (a formula character where a cell could start
    // gets a quote mark before it).
    QByteArray Csv() const;

private:
    bool Passes(const TJournalLine& line) const;
    void Rebuild();

    TJournalRing& FRing;
    std::deque<std::uint64_t> FRows; // line numbers shown, oldest first
    std::uint64_t FSynced = 0;       // next line number to look at
    bool FShowWritten = true;
    bool FShowReceived = true;
};
