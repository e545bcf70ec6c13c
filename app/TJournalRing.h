// The lines of the journal of exchanges: one per report written or received,
// with its time, direction, device and bytes, in a ring of bounded size. When
// the ring is full the oldest line gives way, and is counted.
//
// Each line keeps its bytes inline (a report ID and up to 64 data bytes; a
// longer report keeps its head and is marked cut), so adding a line allocates
// nothing once the ring has grown: the journal stays cheap while it records.
#pragma once

#include "platform/win32types.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

enum class TJournalDirection : std::uint8_t { Written, Received };

struct TJournalLine {
    qint64 TimeNs = 0;        // since the journal opened
    std::uint64_t Number = 0; // the line's rank since the journal started
    TJournalDirection Direction = TJournalDirection::Written;
    std::uint16_t Device = 0; // index in the journal's device names
    std::uint8_t Length = 0;  // bytes kept
    bool Cut = false;         // the report was longer
    std::array<BYTE, 65> Bytes{};
};

class TJournalRing {
public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    explicit TJournalRing(std::size_t Capacity = kDefaultCapacity);

    // A report written (ID byte first) or received (ID, then data).
    void Add(TJournalDirection Direction, const QString& DeviceName, BYTE FirstByte,
             const BYTE* Rest, std::size_t RestLength);

    std::size_t Capacity() const { return FCapacity; }
    std::size_t Size() const { return FSize; }
    // Lines that gave way to newer ones since the last Clear.
    std::uint64_t Dropped() const { return FDropped; }
    // Number of the oldest line kept, and of the next line to come.
    std::uint64_t FirstNumber() const { return FNext - FSize; }
    std::uint64_t NextNumber() const { return FNext; }
    // The i-th line kept, oldest first.
    const TJournalLine& At(std::size_t i) const;
    // The line of that number; it must be kept.
    const TJournalLine& ByNumber(std::uint64_t number) const {
        return At(static_cast<std::size_t>(number - FirstNumber()));
    }
    // A device's name as read (for the CSV), and as the journal shows it.
    const QString& DeviceName(std::uint16_t index) const;
    const QString& ShownDeviceName(std::uint16_t index) const;
    // Forgets every line and the count of dropped ones; the clock goes on.
    void Clear();

    // Texts of a line's columns: the clock time ("14:03:27.512"), the
    // milliseconds since the journal opened with three decimals (the decimal
    // sign as given), "Émis"/"Reçu", the device, the bytes in upper-case
    // hexadecimal, all of them on one line.
    static QString DirectionText(TJournalDirection direction);
    QString ClockText(const TJournalLine& line) const;
    QString TimeText(const TJournalLine& line, QChar decimalSign = QLatin1Char('.')) const;
    static QString BytesText(const TJournalLine& line);
    // The bytes in rows of sixteen: the report ID alone, then the data as
    // the main window's dump shows it.
    static QString BytesRows(const TJournalLine& line);

private:
    std::uint16_t DeviceIndex(const QString& name);

    std::size_t FCapacity;
    std::vector<TJournalLine> FLines;
    std::size_t FHead = 0; // slot of the oldest line once full
    std::size_t FSize = 0;
    std::uint64_t FNext = 0;
    std::uint64_t FDropped = 0;
    QStringList FDevices;
    QStringList FShownDevices; // once per device, not per line drawn
    // The lines' times come from a steady clock; the clock time of a line is
    // the wall time when the journal opened plus that, so that it never runs
    // back when the system's time is set.
    QElapsedTimer FClock;
    qint64 FOpenedMs = 0; // since the epoch
};
