// What the station tests share: the settings they start from, a station
// started with them, and what it tells (units started, finished and removed,
// serial numbers asked for, notices, progress), per socket.
#pragma once

#include "records/RecordsHistory.h"
#include "station/Station.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kestrine::test {

// A whole run on a loaded machine or under emulation, with room.
inline constexpr std::chrono::seconds kStationRunDeadline{120};

// The fast screen with a wait far above any round trip, CSV and JSON reports
// into reportFolder, the records and their spool in recordsFolder (made).
TStationSettings StationTestSettings(const QString& reportFolder, const QString& recordsFolder,
                                     const QString& stationName);

class TStationWatch {
protected:
    ~TStationWatch() = default;

    // Starts the station and follows what it tells; a failed start fails
    // the test.
    void StartStation(TStationSettings settings);
    bool WaitFinished(std::size_t count);
    bool WaitRemoved(std::size_t count);
    const TStationOutcome& Outcome(std::size_t n) const { return finished.at(n).second; }
    // The runs of one serial number in the station's records, oldest first.
    std::vector<TRunSummary> Recorded(const QString& serial) const;

    std::unique_ptr<TStation> station;
    std::vector<std::pair<int, TStationOutcome>> finished;
    std::vector<int> started;
    std::vector<int> removed;
    std::map<int, QString> asked;
    std::map<int, QString> notices;
    std::map<int, int> progress;
};

} // namespace kestrine::test
