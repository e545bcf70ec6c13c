/*
 * Finds the results database from --db or KESTRINE_DB, opens it for the commands that read it, and
 * records each qualification run. RecordsLocationOf parses the location text. Records builds the
 * store for the caller and returns its database, setting an exit status on failure.
 * RecordQualifyRun stores one run, then reports how many runs are still waiting to be sent.
 */
#include "tools/cli/CliRecord.h"

#include "records/QualifyRecord.h"
#include "records/RecordsStore.h"
#include "tools/cli/CliArguments.h"
#include "tools/cli/CliCommands.h"

#include <QFileInfo>

namespace kcli {

namespace {

std::string Text(const QString& text) {
    return text.toStdString();
}

// A count that cannot be read, or a count of zero, prints nothing, and the error text is dropped.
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
    // Only an empty --db falls back to the environment variable, and source makes the error name
    // whichever text was parsed.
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

// The store is returned through the caller's pointer, so it stays alive after this returns. Status
// is set only on a failure path, which always returns null.
TRecordsDatabase* Commands::Records(std::unique_ptr<TRecordsStore>& store, int& status) {
    std::string error;
    const std::optional<TRecordsLocation> location = RecordsLocationOf(FRequest, error);
    if (!location) {
        status = Error(kExitUsage, error);
        return nullptr;
    }
    // Reading must not leave an empty file behind a mistyped path.
    if (location->Backend == TRecordsBackend::SQLite && !QFileInfo::exists(location->FilePath)) {
        status =
            Error(kExitFailure, "aucune base des résultats à " + Text(location->DisplayText()) +
                                    " : aucun essai n'y a été enregistré");
        return nullptr;
    }
    store = std::make_unique<TRecordsStore>(*location);
    QString why;
    TRecordsDatabase* database = store->Database(&why);
    if (database == nullptr)
        status = Error(kExitFailure, "base des résultats " + Text(location->DisplayText()) +
                                         " inaccessible : " + Text(why));
    return database;
}

bool RecordQualifyRun(const TQualifyResult& result, const TRecordsLocation& location,
                      std::ostream& out, std::ostream& err) {
    TRecordsStore store(location);
    const TRecordResult recorded = store.Record(RunRecordFromResult(result));
    // A run already in the database counts as recorded. A spooled run is reported on err but still
    // returns true. Only Failed returns false, skipping the waiting count.
    switch (recorded.Outcome) {
    case TRecordOutcome::Recorded:
    case TRecordOutcome::AlreadyRecorded:
        out << "Essai enregistré : " << Text(location.DisplayText()) << "\n";
        break;
    case TRecordOutcome::Spooled:
        err << "kestrine256-cli : base injoignable (" << Text(recorded.Error)
            << ") : essai gardé en attente, envoyé par « kestrine256-cli db sync »\n";
        break;
    case TRecordOutcome::Failed:
        err << "kestrine256-cli : essai non enregistré : " << Text(recorded.Error) << "\n";
        return false;
    }
    PrintWaiting(store, out);
    return true;
}

} // namespace kcli
