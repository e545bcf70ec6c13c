// kestrine256-cli db: the runs waiting in the local spool sent to the server,
// and the results database checked.
#include "tools/cli/CliCommands.h"

#include "records/RecordsCheck.h"
#include "tools/cli/CliRecord.h"

namespace kcli {

namespace {

// Converts Qt text to the standard string that the output streams take.
std::string Text(const QString& text) {
    return text.toStdString();
}

} // namespace

int Commands::DbSync() {
    std::string error;
    const std::optional<TRecordsLocation> location = RecordsLocationOf(FRequest, error);
    // A location that cannot be derived from the request is a usage error (2).
    if (!location)
        return Error(kExitUsage, error);
    // A SQLite file takes every run at once: only a server has a spool.
    if (location->Backend == TRecordsBackend::SQLite) {
        FIo.out << "La base est le fichier " << Text(location->DisplayText())
                << " : aucun essai n'attend d'envoi.\n";
        return kExitOk;
    }
    TRecordsStore store(*location);
    const TSyncResult sync = store.Sync();
    FIo.out << "Serveur : " << Text(location->DisplayText()) << "\n"
            << "Envoyés : " << sync.Sent << "\n"
            << "Déjà sur le serveur : " << sync.AlreadyThere << "\n"
            << "En attente : " << sync.Waiting << "\n";
    // Any run still waiting, or any error text even when nothing waits, fails the sync with status
    // 1; the message names the spool path where runs remain.
    if (sync.Waiting > 0 || !sync.Error.isEmpty())
        return Error(kExitFailure, "envoi interrompu (" + Text(sync.Error) +
                                       ") : " + std::to_string(sync.Waiting) +
                                       " essai(s) attendent dans " + Text(store.SpoolPath()));
    return kExitOk;
}

int Commands::DbCheck() {
    std::unique_ptr<TRecordsStore> store;
    int status = kExitOk;
    TRecordsDatabase* database = Records(store, status);
    // Records has already printed why and set status.
    if (database == nullptr)
        return status;
    QString why;
    const std::optional<TRecordsCheck> check = CheckRecords(*database, &why);
    if (!check)
        return Error(kExitFailure, "contrôle impossible : " + Text(why));
    FIo.out << "Base : " << Text(database->Location().DisplayText()) << "\n"
            << "Version du schéma : " << check->SchemaVersion << "\n"
            << "Essais : " << check->Runs << "\n"
            << "Lignes de voies : " << check->ChannelRows << "\n"
            << "Lignes de défauts : " << check->FailureRows << "\n"
            << "Plans : " << check->Plans << "\n";
    // Only a PostgreSQL database has a spool to count. When the count cannot be read, the line is
    // left out and spoolError is not shown.
    if (database->Backend() == TRecordsBackend::PostgreSQL) {
        QString spoolError;
        if (const std::optional<qint64> waiting = store->Waiting(&spoolError); waiting)
            FIo.out << "Essais en attente d'envoi : " << *waiting << "\n";
    }
    if (check->Ok()) {
        FIo.out << "Aucune anomalie.\n";
        return kExitOk;
    }
    // Anomalies are listed on standard output, followed by a one-line summary on the error stream
    // with status 1.
    FIo.out << "Anomalies :\n";
    for (const QString& problem : check->Problems)
        FIo.out << "  " << Text(problem) << "\n";
    return Error(kExitFailure, "la base a des anomalies : voir ci-dessus");
}

} // namespace kcli
