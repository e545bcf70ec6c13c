/*
 * Records qualification runs in the records store named by a setting, and falls back to the
 * default location when that setting does not parse. Each call opens its own store from the
 * current setting, so a change takes effect at the next run. After each record, and on
 * RefreshWaiting, it emits WaitingChanged with the number of runs waiting in the store, or zero
 * when that number cannot be read.
 */
#include "app/TRunRecorder.h"

#include "records/QualifyRecord.h"
#include "records/RecordsStore.h"

#include <QSettings>

#include <optional>

namespace {

std::optional<TRecordsLocation> ConfiguredLocation(QString* error) {
    const QString text = QSettings().value(QLatin1String(kRecordsDatabaseKey)).toString();
    return TRecordsLocation::Parse(text, error);
}

} // namespace

TRunRecorder& TRunRecorder::Instance() {
    // A single instance, created on first use.
    static TRunRecorder recorder;
    return recorder;
}

QString TRunRecorder::Record(const TQualifyResult& result) {
    QString error;
    std::optional<TRecordsLocation> location = ConfiguredLocation(&error);
    QString message;
    if (!location) {
        // A bad setting must not lose the run: it goes to the default file.
        message = QStringLiteral("Réglage de la base invalide (%1) : essai enregistré dans le "
                                 "fichier par défaut.")
                      .arg(error);
        location = TRecordsLocation::DefaultLocation();
    }
    TRecordsStore store(*location);
    const TRecordResult recorded = store.Record(RunRecordFromResult(result));
    // A Spooled or Failed outcome replaces the bad-setting message. Any other outcome keeps it,
    // and the message is empty when the setting was valid, so an empty return means there is
    // nothing to tell the operator.
    if (recorded.Outcome == TRecordOutcome::Spooled)
        message =
            QStringLiteral("Base injoignable : essai gardé en attente (%1).").arg(recorded.Error);
    else if (recorded.Outcome == TRecordOutcome::Failed)
        message = QStringLiteral("Essai non enregistré : %1").arg(recorded.Error);
    // A failure to count the waiting runs is reported as zero.
    const std::optional<qint64> waiting = store.Waiting(&error);
    emit WaitingChanged(waiting.value_or(0));
    return message;
}

TRecordsLocation TRunRecorder::DatabaseLocation(QString* problem) {
    QString error;
    std::optional<TRecordsLocation> location = ConfiguredLocation(&error);
    // The problem is written only when the setting fails to parse; otherwise it is left as the
    // caller passed it.
    if (!location && problem != nullptr)
        *problem = error;
    return location.value_or(TRecordsLocation::DefaultLocation());
}

void TRunRecorder::RefreshWaiting() {
    QString error;
    std::optional<TRecordsLocation> location = ConfiguredLocation(&error);
    TRecordsStore store(location.value_or(TRecordsLocation::DefaultLocation()));
    emit WaitingChanged(store.Waiting(&error).value_or(0));
}
