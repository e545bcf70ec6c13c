// The JSON that "list --json", "info --json", "history --json" and
// "history stats --json" print. Scripts and the
// real-kernel tests read it: keys are kept as they are, and new ones are only
// ever added. kestrine256-cli help list / help info and the manual page
// describe every key.
#pragma once

#include "inspect/DeviceInspection.h"
#include "records/RecordsHistory.h"
#include "tools/cli/CliSession.h"

#include <QJsonObject>

#include <string>
#include <vector>

namespace kcli {

QJsonObject ListJson(const std::vector<DeviceEntry>& devices);
QJsonObject InspectionJson(const kinspect::DeviceInspection& inspection);
// {"runs": [...], "total": runs the filter keeps}.
QJsonObject HistoryJson(const std::vector<TRunSummary>& runs, qint64 total);
// The figures and the breakdown by (none, "day", "station", "channel",
// "diagnosis").
QJsonObject StatisticsJson(const TRecordsStatistics& statistics, const std::string& by);
// Indented, UTF-8, with a final line feed.
std::string JsonText(const QJsonObject& object);

// "read-write", "query-only", "none".
const char* AccessKey(kinspect::Access access);

} // namespace kcli
