/*
 * Numbers each Request with a ticket from the shared counter FLatest and queues it to the worker
 * on FThread; only the answer carrying the newest ticket reaches Ready or Failed.
 */
#include "app/TStatisticsQuery.h"

TStatisticsQuery::TStatisticsQuery(const TRecordsLocation& location, QObject* parent)
    : QObject(parent), FLatest(std::make_shared<std::atomic<quint64>>(0)),
      FWorker(new TStatisticsWorker(location, FLatest)) {
    // Needed for TStatisticsAnswer to travel through the queued connection.
    qRegisterMetaType<TStatisticsAnswer>();
    FThread.setObjectName(QStringLiteral("statistiques"));
    FWorker->moveToThread(&FThread);
    connect(FWorker, &TStatisticsWorker::Computed, this, &TStatisticsQuery::Answered,
            Qt::QueuedConnection);
    FThread.start();
}

TStatisticsQuery::~TStatisticsQuery() {
    FLatest->store(0); // whatever still waits is skipped
    TStatisticsWorker* worker = FWorker;
    // Blocks until the worker is deleted in its own thread, after any Compute queued before it.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
}

void TStatisticsQuery::Request(const TRunFilter& filter) {
    // Three quick requests get tickets 1, 2 and 3, and only the answer to 3 clears FBusy.
    const quint64 ticket = FLatest->fetch_add(1) + 1;
    FBusy = true;
    TStatisticsWorker* worker = FWorker;
    QMetaObject::invokeMethod(
        worker, [worker, ticket, filter] { worker->Compute(ticket, filter); },
        Qt::QueuedConnection);
}

void TStatisticsQuery::Answered(const TStatisticsAnswer& answer) {
    if (answer.Ticket != FLatest->load())
        return; // a newer filter is being counted
    FBusy = false;
    if (answer.Statistics)
        emit Ready(*answer.Statistics);
    else
        emit Failed(answer.Error);
}
