/*
 * Keeps one growing vector of run summaries for the current filter, and a cursor to the page after
 * the last one read. SetFilter resets the model and reads the first page; the view then calls
 * canFetchMore and fetchMore as it scrolls, and each call appends up to kPageSize more runs until
 * the history returns no cursor. A failed read leaves its error in FLastError, reported by
 * SetFilter's return value or by ReadFailed from fetchMore. CellText and StartText are static, so
 * code outside the view can render a run exactly as a cell does.
 */
#include "app/TRunsModel.h"

#include "qualify/QualifyResult.h"
#include "qualify/QualifyWriters.h"
#include "records/QualifyRecord.h"

#include <QColor>
#include <QRegularExpression>

TRunsModel::TRunsModel(TRecordsHistory* history, QObject* parent)
    : QAbstractTableModel(parent), FHistory(history) {}

bool TRunsModel::SetFilter(const TRunFilter& filter) {
    // The reset brackets every change to the rows and the cursor, so attached views drop their old
    // rows before FRuns is cleared.
    beginResetModel();
    FFilter = filter;
    FRuns.clear();
    FNext.reset();
    FLastError.clear();
    std::optional<TRunPage> page;
    // Without a history the model stays empty and SetFilter still reports success.
    if (FHistory != nullptr) {
        page = FHistory->Page(FFilter, std::nullopt, kPageSize);
        // No page means the read failed; a page without a cursor was the last one.
        if (page) {
            FRuns = std::move(page->Runs);
            FNext = page->Next;
        } else {
            FLastError = FHistory->LastError();
        }
    }
    endResetModel();
    return FLastError.isEmpty();
}

int TRunsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRuns.size());
}

int TRunsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString TRunsModel::StartText(const QDateTime& started) {
    // An ISO-style text such as "2026-03-04T09:05:07+01:00" becomes "2026-03-04 09:05:07 +01:00",
    // and a trailing "Z" becomes " Z"; every 'T' is replaced, not only the date separator.
    return ReportTime(started)
        .replace(QLatin1Char('T'), QLatin1Char(' '))
        .replace(QRegularExpression(QStringLiteral("([+-]\\d\\d:\\d\\d|Z)$")),
                 QStringLiteral(" \\1"));
}

QString TRunsModel::CellText(const TRunSummary& run, int column) {
    switch (column) {
    case ColStarted:
        return StartText(run.StartedAt);
    case ColSerial:
        return run.SerialNumber;
    case ColVerdict:
        return RecordVerdictText(run.Verdict);
    case ColFailed:
        return QString::number(run.FailedChannels);
    case ColStation:
        return run.Station;
    case ColOperator:
        return run.Operator;
    case ColPlan:
        return run.PlanRevision.isEmpty()
                   ? run.PlanName
                   : QStringLiteral("%1 (rév. %2)").arg(run.PlanName, run.PlanRevision);
    case ColDuration:
        return DurationText(run.DurationMs);
    case ColSimulated:
        return run.Simulated ? QStringLiteral("simulé") : QString();
    default:
        return {};
    }
}

QVariant TRunsModel::data(const QModelIndex& index, int role) const {
    // Checked before Run(), which uses at() and would throw on a row past the end.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TRunSummary& run = Run(index.row());
    if (role == Qt::DisplayRole)
        return CellText(run, index.column());
    // The two numeric columns line up on the right.
    if (role == Qt::TextAlignmentRole &&
        (index.column() == ColFailed || index.column() == ColDuration))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // A simulated run never passes for a unit's: greyed in every column.
    if (role == Qt::ForegroundRole && run.Simulated)
        return QColor(Qt::darkGray);
    if (role == Qt::ToolTipRole && run.Simulated)
        return QStringLiteral("Essai sur l'interface simulée, pas sur une unité réelle");
    return {};
}

QVariant TRunsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList kTitles{QStringLiteral("Début"),
                                     QStringLiteral("N° de série"),
                                     QStringLiteral("Verdict"),
                                     QStringLiteral("Simulé"),
                                     QStringLiteral("Voies en défaut"),
                                     QStringLiteral("Poste"),
                                     QStringLiteral("Opérateur"),
                                     QStringLiteral("Plan"),
                                     QStringLiteral("Durée")};
    // The list follows TColumn's order, and value() gives an empty title for a section beyond it.
    return kTitles.value(section);
}

bool TRunsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && FHistory != nullptr && FNext.has_value();
}

void TRunsModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    std::optional<TRunPage> page = FHistory->Page(FFilter, FNext, kPageSize);
    if (!page) {
        // Stop here rather than ask again at every scroll.
        FNext.reset();
        FLastError = FHistory->LastError();
        // With the cursor gone, canFetchMore stays false, so only a new SetFilter reads further.
        emit ReadFailed(FLastError);
        return;
    }
    FNext = page->Next;
    // An empty page only moves the cursor on, since inserting zero rows would make the last row
    // come before the first.
    if (page->Runs.empty())
        return;
    const int first = rowCount();
    // With 200 rows loaded and a full page, rows 200 to 399 are announced before the runs are
    // moved in.
    beginInsertRows({}, first, first + static_cast<int>(page->Runs.size()) - 1);
    FRuns.insert(FRuns.end(), std::make_move_iterator(page->Runs.begin()),
                 std::make_move_iterator(page->Runs.end()));
    endInsertRows();
}
