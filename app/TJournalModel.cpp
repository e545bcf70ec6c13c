/*
 * Presents the ring's lines as a table through FRows, which holds the ring numbers of the lines
 * that pass the direction filter, oldest first. Each cell is fetched from the ring by its number.
 * Sync must follow growth of the ring: it first removes rows whose lines the ring has dropped,
 * then, unless frozen, appends new lines from FSynced up to the ring's next number. A filter
 * change and Reset rebuild the whole list inside a model reset. Csv writes the same rows in one of
 * two layouts.
 */
#include "app/TJournalModel.h"

#include "app/uFonts.h"
#include "inspect/DeviceInspection.h"
#include "inspect/DeviceText.h"

#include <QFont>

namespace {

// Reads the QString's UTF-16 code units as WCHAR units, so the length is counted in code units and
// no transcoding takes place; Narrow reads them back the same way.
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
QString CsvField(const QString& text, QChar separator) {
    return Narrow(kinspect::CsvField(Wide(text), separator.unicode()));
}

// A device's name as read, but never a formula for the spreadsheet that
// opens the file (by a double-click, it may split the line at ';').
QString DeviceCsvField(const QString& name, QChar separator) {
    // Passes the raw name through SpreadsheetText before quoting, unlike CsvField, so a name
    // beginning with a formula character cannot become a cell formula.
    return Narrow(kinspect::CsvField(kinspect::SpreadsheetText(Wide(name)), separator.unicode()));
}

// A tooltip shows rich text when its text looks like markup: a device's name
// is escaped inside a paragraph that keeps it on one line.
QString PlainTip(const QString& text, bool fixedPitch) {
    const QString tag = fixedPitch ? QStringLiteral("pre") : QStringLiteral("p");
    // For example, the name "a<b" becomes "<p style='white-space:pre'>a&lt;b</p>". The bytes use
    // pre so that the line breaks from BytesRows stay in the tooltip.
    return QStringLiteral("<%1 style='white-space:pre'>%2</%1>").arg(tag, text.toHtmlEscaped());
}

} // namespace

TJournalModel::TJournalModel(TJournalRing& Ring, QObject* parent)
    : QAbstractTableModel(parent), FRing(Ring) {
    // Fills the rows from whatever the ring already holds, without reset signals, because no view
    // can be attached yet.
    Rebuild();
}

int TJournalModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TJournalModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const TJournalLine& TJournalModel::Line(int row) const {
    // The row must be below rowCount, and its line must still be in the ring; DropGone keeps this
    // true by removing rows as soon as their lines go.
    return FRing.ByNumber(FRows[static_cast<std::size_t>(row)]);
}

QVariant TJournalModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TJournalLine& line = Line(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColClock:
            return FRing.ClockText(line);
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
    case Qt::ToolTipRole:
        if (index.column() == ColDevice)
            return PlainTip(FRing.ShownDeviceName(line.Device), false);
        if (index.column() == ColBytes)
            return PlainTip(TJournalRing::BytesRows(line), true);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ColTime)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::FontRole:
        if (index.column() == ColBytes)
            return DesignFixedFont();
        return {};
    default:
        return {};
    }
}

QVariant TJournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::ToolTipRole && section == ColTime)
        return QStringLiteral("Millisecondes depuis l'ouverture du journal");
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColClock:
        return QStringLiteral("Heure");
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
    // There are only two directions, so anything other than Written is filtered as Received.
    return line.Direction == TJournalDirection::Written ? FShowWritten : FShowReceived;
}

void TJournalModel::SetShown(TJournalDirection direction, bool shown) {
    bool& flag = direction == TJournalDirection::Written ? FShowWritten : FShowReceived;
    // An unchanged flag returns early and so avoids a reset that the view would have to redraw
    // from scratch.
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

// Frozen, the lines that came since the freeze stay out.
void TJournalModel::Rebuild() {
    const std::uint64_t end = FFrozen ? FSynced : FRing.NextNumber();
    FRows.clear();
    for (std::size_t i = 0; i < FRing.Size() && FRing.At(i).Number < end; ++i)
        if (Passes(FRing.At(i)))
            FRows.push_back(FRing.At(i).Number);
    // The end can lie below the oldest kept line, for example a freeze at 120 after the ring has
    // moved its first line to 130. Starting FSynced at 130 then keeps Sync from asking the ring
    // for lines it no longer has.
    FSynced = std::max(end, FRing.FirstNumber());
}

void TJournalModel::Reset() {
    beginResetModel();
    Rebuild();
    endResetModel();
}

void TJournalModel::SetFrozen(bool frozen) {
    // Freezing calls Sync, which only drops rows that are gone. Thawing calls Sync, which then
    // appends every kept line from FSynced onward.
    FFrozen = frozen;
    Sync();
}

std::size_t TJournalModel::HeldLines() const {
    if (!FFrozen)
        return 0;
    std::size_t held = 0;
    // Walks every held line on each call, so its cost grows with the number of lines that arrived
    // during the freeze.
    for (std::uint64_t n = std::max(FSynced, FRing.FirstNumber()); n < FRing.NextNumber(); ++n)
        held += Passes(FRing.ByNumber(n)) ? 1 : 0;
    return held;
}

// Lines the ring let go of since the last look.
void TJournalModel::DropGone() {
    std::size_t gone = 0;
    // FRows is oldest first and ring numbers only increase, so the dropped lines form a prefix.
    // For example, with FirstNumber 100 and rows 95, 97, 101, gone is 2 and rows 0 and 1 are
    // removed.
    while (gone < FRows.size() && FRows[gone] < FRing.FirstNumber())
        ++gone;
    if (gone == 0)
        return;
    beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
    FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(gone));
    endRemoveRows();
}

void TJournalModel::Sync() {
    DropGone();
    // While frozen, FSynced stays at the freeze point, so the next Sync after the thaw picks up
    // the held lines.
    if (FFrozen)
        return;
    // New lines, the ones still kept.
    std::uint64_t from = std::max(FSynced, FRing.FirstNumber());
    std::deque<std::uint64_t> added;
    for (; from < FRing.NextNumber(); ++from)
        if (Passes(FRing.ByNumber(from)))
            added.push_back(from);
    // FSynced also moves past lines the filter rejected, so Sync never looks at them again; a
    // later filter change brings them back through Rebuild.
    FSynced = FRing.NextNumber();
    if (added.empty())
        return;
    const int first = static_cast<int>(FRows.size());
    // For example, with 10 rows and 3 added, rows 10 to 12 are announced before the insert.
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    FRows.insert(FRows.end(), added.begin(), added.end());
    endInsertRows();
}

QByteArray TJournalModel::Csv(TJournalCsvForm form) const {
    // The French form uses ';' between fields and a decimal comma, so 12.5 ms is written "12,500".
    // It also starts with a byte order mark and puts the clock time first.
    const bool french = form == TJournalCsvForm::FrenchSpreadsheet;
    const QChar separator = french ? QLatin1Char(';') : QLatin1Char(',');
    const QChar decimalSign = french ? QLatin1Char(',') : QLatin1Char('.');
    QString text = french ? QStringLiteral("\uFEFFheure;temps_ms;sens;peripherique;octets\n")
                          : QStringLiteral("temps_ms,sens,peripherique,octets\n");
    // Only the rows shown are exported: filtered, and without the held lines while frozen.
    for (std::uint64_t number : FRows) {
        const TJournalLine& line = FRing.ByNumber(number);
        if (french)
            text += CsvField(FRing.ClockText(line), separator) + separator;
        // Uses the device name as read, not the shown name, so the CSV keeps the raw text.
        text += CsvField(FRing.TimeText(line, decimalSign), separator) + separator +
                CsvField(TJournalRing::DirectionText(line.Direction), separator) + separator +
                DeviceCsvField(FRing.DeviceName(line.Device), separator) + separator +
                CsvField(TJournalRing::BytesText(line), separator) + QLatin1Char('\n');
    }
    // Unpaired surrogates become U+FFFD, as in the command line's JSON.
    return QByteArray::fromStdString(kinspect::Utf8(Wide(text)));
}
