#include "tools/cli/CliRecord.h"

#include "records/QualifyRecord.h"
#include "records/RecordsStore.h"
#include "tools/cli/CliArguments.h"

namespace kcli {

namespace {

std::string Text(const QString& text) {
    return text.toStdString();
}

void PrintWaiting(TRecordsStore& store, std::ostream& out) {
    QString error;
    const std::optional<qint64> waiting = store.Waiting(&error);
    if (waiting && *waiting > 0)
        out << "Essais en attente d'envoi à la base : " << *waiting << "\n";
}

} // namespace

std::optional<TRecordsLocation> RecordsLocationOf(const Request& request, std::string& error) {
    QString text = QString::fromStdString(request.db);
    QString source = QStringLiteral("--db");
    if (request.db.empty()) {
        text = qEnvironmentVariable("KESTRINE_DB");
        source = QStringLiteral("KESTRINE_DB");
    }
    QString why;
    std::optional<TRecordsLocation> location = TRecordsLocation::Parse(text, &why);
    if (!location)
        error = Text(source) + " : " + Text(why);
    return location;
}

bool RecordQualifyRun(const TQualifyResult& result, const TRecordsLocation& location,
                      std::ostream& out, std::ostream& err) {
    TRecordsStore store(location);
    const TRecordResult recorded = store.Record(RunRecordFromResult(result));
    switch (recorded.Outcome) {
    case TRecordOutcome::Recorded:
    case TRecordOutcome::AlreadyRecorded:
        out << "Essai enregistré : " << Text(location.DisplayText()) << "\n";
        break;
    case TRecordOutcome::Spooled:
        err << "kestrine256-cli: base injoignable (" << Text(recorded.Error)
            << ") : essai gardé en attente, envoyé par « kestrine256-cli db sync »\n";
        break;
    case TRecordOutcome::Failed:
        err << "kestrine256-cli: essai non enregistré : " << Text(recorded.Error) << "\n";
        return false;
    }
    PrintWaiting(store, out);
    return true;
}

} // namespace kcli
