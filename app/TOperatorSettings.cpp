/*
 * Reads and writes the operator's and station's names in the application's QSettings. A name is
 * trimmed before it is stored, and IsReportName checks it on both write and read. A stored value
 * that fails the check therefore reads as empty for the operator, or as the host name for the
 * station.
 */
#include "app/TOperatorSettings.h"

#include "qualify/QualifyTypes.h"

#include <QSettings>
#include <QSysInfo>

namespace {

constexpr char kOperatorKey[] = "identity/operator";
constexpr char kStationKey[] = "identity/station";

bool Store(const char* key, const QString& name) {
    const QString trimmed = name.trimmed();
    if (!IsReportName(trimmed))
        return false;
    QSettings().setValue(QLatin1String(key), trimmed);
    return true;
}

} // namespace

QString TOperatorSettings::Operator() {
    const QString name = QSettings().value(QLatin1String(kOperatorKey)).toString();
    return IsReportName(name) ? name : QString();
}

QString TOperatorSettings::Station() {
    const QString name = QSettings().value(QLatin1String(kStationKey)).toString();
    return IsReportName(name) ? name : QSysInfo::machineHostName();
}

bool TOperatorSettings::SetOperator(const QString& name) {
    return Store(kOperatorKey, name);
}

bool TOperatorSettings::SetStation(const QString& name) {
    return Store(kStationKey, name);
}
