#include "app/TJournalModel.h"

#include "inspect/DeviceInspection.h"
#include "inspect/DeviceText.h"

#include <QFont>
#include <QFontDatabase>

namespace {

enum Column { ColTime, ColDirection, ColDevice, ColBytes, ColumnCount };

WideString Wide(const QString& text) {
    return WideString(reinterpret_cast<const WCHAR*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
}

QString Narrow(const WideString& text) {
    return QStringView(reinterpret_cast<const char16_t*>(text.data()),
                       static_cast<qsizetype>(text.size()))
        .toString();
}

// One field of the CSV, quoted as the format needs.
QString CsvField(const QString& text) {
    return Narrow(kinspect::CsvField(Wide(text)));
}

// A device's name as read, but never a formula for the spreadsheet that
// opens the file (by a double-click, it may split the line at ';').
QString DeviceCsvField(const QString& name) {
    return Narrow(kinspect::CsvField(kinspect::SpreadsheetText(Wide(name))));
}

} // namespace

TJournalModel::TJournalModel(TJournalRing& Ring, QObject* parent)
    : QAbstractTableModel(parent), FRing(Ring) {
    Rebuild();
}

int TJournalModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TJournalModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const TJournalLine& TJournalModel::Line(int row) const {
    return FRing.ByNumber(FRows[static_cast<std::size_t>(row)]);
}

QVariant TJournalModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TJournalLine& line = Line(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case ColTime:
            return FRing.TimeText(line);
        case ColDirection:
            return TJournalRing::DirectionText(line.Direction);
        case ColDevice:
            return FRing.ShownDeviceName(line.Device);
        case ColBytes:
            return TJournalRing::BytesText(line);
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == ColTime)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::FontRole && index.column() == ColBytes)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return {};
}

QVariant TJournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColTime:
        return QStringLiteral("Temps (ms)");
    case ColDirection:
        return QStringLiteral("Sens");
    case ColDevice:
        return QStringLiteral("Périphérique");
    case ColBytes:
        return QStringLiteral("Octets");
    default:
        return {};
    }
}

bool TJournalModel::Passes(const TJournalLine& line) const {
    return line.Direction == TJournalDirection::Written ? FShowWritten : FShowReceived;
}

void TJournalModel::SetShown(TJournalDirection direction, bool shown) {
    bool& flag = direction == TJournalDirection::Written ? FShowWritten : FShowReceived;
    if (flag == shown)
        return;
    flag = shown;
    beginResetModel();
    Rebuild();
    endResetModel();
}

bool TJournalModel::Shown(TJournalDirection direction) const {
    return direction == TJournalDirection::Written ? FShowWritten : FShowReceived;
}

void TJournalModel::Rebuild() {
    FRows.clear();
    for (std::size_t i = 0; i < FRing.Size(); ++i)
        if (Passes(FRing.At(i)))
            FRows.push_back(FRing.At(i).Number);
    FSynced = FRing.NextNumber();
}

void TJournalModel::Reset() {
    beginResetModel();
    Rebuild();
    endResetModel();
}

void TJournalModel::Sync() {
    // Lines the ring let go of since the last look.
    std::size_t gone = 0;
    while (gone < FRows.size() && FRows[gone] < FRing.FirstNumber())
        ++gone;
    if (gone > 0) {
        beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
        FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(gone));
        endRemoveRows();
    }
    // New lines, the ones still kept.
    std::uint64_t from = std::max(FSynced, FRing.FirstNumber());
    std::deque<std::uint64_t> added;
    for (; from < FRing.NextNumber(); ++from)
        if (Passes(FRing.ByNumber(from)))
            added.push_back(from);
    FSynced = FRing.NextNumber();
    if (added.empty())
        return;
    const int first = static_cast<int>(FRows.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    FRows.insert(FRows.end(), added.begin(), added.end());
    endInsertRows();
}

QByteArray TJournalModel::Csv() const {
    QString text = QStringLiteral("temps_ms,sens,peripherique,octets\n");
    for (std::uint64_t number : FRows) {
        const TJournalLine& line = FRing.ByNumber(number);
        text += CsvField(FRing.TimeText(line)) + QLatin1Char(',') +
                CsvField(TJournalRing::DirectionText(line.Direction)) + QLatin1Char(',') +
                DeviceCsvField(FRing.DeviceName(line.Device)) + QLatin1Char(',') +
                CsvField(TJournalRing::BytesText(line)) + QLatin1Char('\n');
    }
    // Unpaired surrogates become U+FFFD, as in the command line's JSON.
    return QByteArray::fromStdString(kinspect::Utf8(Wide(text)));
}
