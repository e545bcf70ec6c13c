/*
 * Runs on the query's thread, keeping one database connection open between computations and
 * answering each still-current ticket with statistics or an error.
 */
#include "app/TStatisticsWorker.h"

#include "records/RecordsDatabase.h"

TStatisticsWorker::TStatisticsWorker(TRecordsLocation location,
                                     std::shared_ptr<std::atomic<quint64>> latest)
    : FLocation(std::move(location)), FLatest(std::move(latest)) {}

TStatisticsWorker::~TStatisticsWorker() = default;

bool TStatisticsWorker::OpenDatabase(QString* error) {
    // An open connection is reused; a failed open leaves none, so the next request tries again.
    if (FDatabase && FDatabase->IsOpen())
        return true;
    FDatabase = std::make_unique<TRecordsDatabase>();
    if (FDatabase->Open(FLocation))
        return true;
    *error = FDatabase->LastError();
    FDatabase.reset();
    return false;
}

void TStatisticsWorker::Compute(quint64 ticket, const TRunFilter& filter) {
    // Once the query stores 0 on destruction, every ticket still waiting is skipped here.
    if (ticket != FLatest->load())
        return;
    TStatisticsAnswer answer;
    answer.Ticket = ticket;
    if (OpenDatabase(&answer.Error)) {
        TRecordsHistory history(*FDatabase);
        answer.Statistics = history.Statistics(filter);
        if (!answer.Statistics) {
            answer.Error = history.LastError();
            FDatabase.reset(); // a server gone away: connect again next time
        }
    }
    emit Computed(answer);
}
