// The journal's lines as a table for a view: clock time, time since the
// journal opened, direction, device, bytes, with a filter on the direction.
// The ring fills on its own; Sync brings the table up to date with it (new
// lines below, lines given way gone above), so the view follows in batches
// rather than report by report. Frozen, the table keeps its lines while the
// ring goes on filling: they are shown when it thaws.
#pragma once

#include "app/TJournalRing.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <deque>

// How the CSV is written: for scripts (today's form, commas, UTF-8), or for
// a spreadsheet set for French (a byte order mark so that it reads UTF-8,
// ';' between fields, a decimal comma, and the clock time first).
enum class TJournalCsvForm { Plain, FrenchSpreadsheet };

class TJournalModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ColClock, ColTime, ColDirection, ColDevice, ColBytes, ColumnCount };

    explicit TJournalModel(TJournalRing& Ring, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // The device and the bytes also whole in their tooltips, as plain text.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetShown(TJournalDirection direction, bool shown);
    bool Shown(TJournalDirection direction) const;
    // Takes in the lines added to the ring and drops those it let go; frozen,
    // only the latter (a line the ring no longer keeps cannot be shown).
    void Sync();
    // After the ring was cleared.
    void Reset();
    // Frozen: no new line comes into the table until it thaws.
    void SetFrozen(bool frozen);
    bool Frozen() const { return FFrozen; }
    // Lines that came while frozen and pass the filter: shown at the thaw.
    std::size_t HeldLines() const;
    // The line of a row.
    const TJournalLine& Line(int row) const;
    // The rows shown, as CSV. Plain: "temps_ms,sens,peripherique,octets";
    // for a French spreadsheet: "heure;temps_ms;sens;peripherique;octets".
    // The device's name as read (a formula character where a cell could
    // start gets a quote mark before it).
    QByteArray Csv(TJournalCsvForm form = TJournalCsvForm::Plain) const;

private:
    bool Passes(const TJournalLine& line) const;
    void Rebuild();
    void DropGone();

    TJournalRing& FRing;
    std::deque<std::uint64_t> FRows; // line numbers shown, oldest first
    std::uint64_t FSynced = 0;       // next line number to look at
    bool FShowWritten = true;
    bool FShowReceived = true;
    bool FFrozen = false;
};
