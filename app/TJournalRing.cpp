/*
 * Keeps journal lines in a vector that grows up to its capacity and is then reused as a circular
 * buffer. FHead marks the oldest slot, and FNext gives each line a number that keeps increasing.
 * Device names are stored once in two parallel lists, so that a line holds only a 16-bit index.
 * The text helpers format a line's time, direction and bytes for the journal model and its CSV.
 */
#include "app/TJournalRing.h"

#include "app/uDeviceText.h"

#include <QDateTime>

#include <algorithm>

// A capacity of zero is raised to one, so the modulo in Add never divides by zero.
TJournalRing::TJournalRing(std::size_t Capacity) : FCapacity(std::max<std::size_t>(Capacity, 1)) {
    FOpenedMs = QDateTime::currentMSecsSinceEpoch();
    FClock.start();
}

std::uint16_t TJournalRing::DeviceIndex(const QString& name) {
    // Few devices pass through the window: the newest first.
    for (qsizetype i = FDevices.size() - 1; i >= 0; --i)
        if (FDevices[i] == name)
            return static_cast<std::uint16_t>(i);
    // The lists hold at most 65535 names, indexes 0 to 65534. Index 0xFFFF is never stored, so
    // both name lookups return "?" for it.
    if (FDevices.size() >= 0xFFFF)
        return 0xFFFF; // "?" from then on
    FDevices.append(name);
    FShownDevices.append(DeviceText(name));
    return static_cast<std::uint16_t>(FDevices.size() - 1);
}

void TJournalRing::Add(TJournalDirection Direction, const QString& DeviceName, BYTE FirstByte,
                       const BYTE* Rest, std::size_t RestLength) {
    TJournalLine* line = nullptr;
    if (FLines.size() < FCapacity) {
        line = &FLines.emplace_back();
        ++FSize;
    } else if (FSize < FCapacity) {
        line = &FLines[(FHead + FSize) % FCapacity];
        ++FSize;
    } else {
        line = &FLines[FHead];
        FHead = (FHead + 1) % FCapacity;
        ++FDropped;
    }
    line->TimeNs = FClock.nsecsElapsed();
    line->Number = FNext++;
    line->Direction = Direction;
    line->Device = DeviceIndex(DeviceName);
    // Bytes has room for the first byte plus 64 more. For example, a RestLength of 100 keeps 64
    // bytes, giving Length 65 with Cut set.
    const std::size_t kept = std::min(RestLength, line->Bytes.size() - 1);
    line->Bytes[0] = FirstByte;
    if (kept > 0)
        std::copy_n(Rest, kept, line->Bytes.begin() + 1);
    line->Length = static_cast<std::uint8_t>(1 + kept);
    line->Cut = RestLength > kept;
}

const TJournalLine& TJournalRing::At(std::size_t i) const {
    // The index i must be below Size(). While the vector is growing, FHead is 0 and the modulo
    // changes nothing.
    return FLines[(FHead + i) % FLines.size()];
}

const QString& TJournalRing::DeviceName(std::uint16_t index) const {
    static const QString unknown = QStringLiteral("?");
    return index < FDevices.size() ? FDevices[index] : unknown;
}

const QString& TJournalRing::ShownDeviceName(std::uint16_t index) const {
    static const QString unknown = QStringLiteral("?");
    return index < FShownDevices.size() ? FShownDevices[index] : unknown;
}

void TJournalRing::Clear() {
    FHead = 0;
    FSize = 0;
    FDropped = 0;
    // Device names and FNext survive a clear. Numbers keep increasing, and FirstNumber becomes
    // FNext, so a model holding older numbers sees them as dropped.
    FLines.clear();
}

QString TJournalRing::DirectionText(TJournalDirection direction) {
    return direction == TJournalDirection::Written ? QStringLiteral("Émis")
                                                   : QStringLiteral("Reçu");
}

QString TJournalRing::ClockText(const TJournalLine& line) const {
    // Integer division truncates to whole milliseconds: 1,234,567,890 ns adds 1234 ms to the
    // opening time.
    return QDateTime::fromMSecsSinceEpoch(FOpenedMs + line.TimeNs / 1000000)
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString TJournalRing::TimeText(const TJournalLine& line, QChar decimalSign) const {
    // Rounds to three decimals: 1,234,567 ns gives "1.235", or "1,235" with a comma.
    QString text = QString::number(static_cast<double>(line.TimeNs) / 1e6, 'f', 3);
    if (decimalSign != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), decimalSign);
    return text;
}

QString TJournalRing::BytesText(const TJournalLine& line) {
    QString text;
    text.reserve(line.Length * 3 + 2);
    for (std::size_t i = 0; i < line.Length; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        // Each byte takes two upper-case hexadecimal digits plus a space, hence the reserve of
        // three characters per byte.
        text += QStringLiteral("%1").arg(uint{line.Bytes[i]}, 2, 16, QLatin1Char('0')).toUpper();
    }
    if (line.Cut)
        text += QStringLiteral(" ...");
    return text;
}

QString TJournalRing::BytesRows(const TJournalLine& line) {
    QString text = QStringLiteral("%1").arg(uint{line.Bytes[0]}, 2, 16, QLatin1Char('0')).toUpper();
    for (std::size_t i = 1; i < line.Length; ++i) {
        // The report ID stands alone on the first row. Data bytes 1, 17, 33 and 49 each start a
        // new row, so a 20-byte line gives three rows: 1, 16 and 3 bytes.
        text += (i - 1) % 16 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
        text += QStringLiteral("%1").arg(uint{line.Bytes[i]}, 2, 16, QLatin1Char('0')).toUpper();
    }
    if (line.Cut)
        text += QStringLiteral(" ...");
    return text;
}
