// Computes the history's statistics on a thread of its own, over a
// connection of its own (a Qt SQL connection serves one thread): over a
// hundred thousand runs they take long enough to freeze the window.
#pragma once

#include "records/RecordsHistory.h"
#include "records/RecordsLocation.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

class TRecordsDatabase;

struct TStatisticsAnswer {
    quint64 Ticket = 0;
    std::optional<TRecordsStatistics> Statistics; // none: Error says why
    QString Error;
};
Q_DECLARE_METATYPE(TStatisticsAnswer)

class TStatisticsWorker : public QObject {
    Q_OBJECT

public:
    // latest: the ticket of the newest request; an older one still waiting
    // when its turn comes is skipped, its answer already out of date.
    TStatisticsWorker(TRecordsLocation location, std::shared_ptr<std::atomic<quint64>> latest);
    ~TStatisticsWorker() override;

    // In the worker's thread.
    void Compute(quint64 ticket, const TRunFilter& filter);

signals:
    void Computed(const TStatisticsAnswer& answer);

private:
    bool OpenDatabase(QString* error);

    TRecordsLocation FLocation;
    std::shared_ptr<std::atomic<quint64>> FLatest;
    std::unique_ptr<TRecordsDatabase> FDatabase;
};
