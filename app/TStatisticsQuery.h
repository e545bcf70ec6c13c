// The GUI side of TStatisticsWorker: owns its thread, sends it the filter
// and hands back only the answer to the newest request.
#pragma once

#include "app/TStatisticsWorker.h"

#include <QObject>
#include <QThread>

class TStatisticsQuery : public QObject {
    Q_OBJECT

public:
    explicit TStatisticsQuery(const TRecordsLocation& location, QObject* parent = nullptr);
    // Waits for a computation under way, then closes the worker's connection
    // in its own thread.
    ~TStatisticsQuery() override;

    void Request(const TRunFilter& filter);
    bool Busy() const { return FBusy; }

signals:
    void Ready(const TRecordsStatistics& statistics);
    void Failed(const QString& error);

private:
    void Answered(const TStatisticsAnswer& answer);

    QThread FThread;
    std::shared_ptr<std::atomic<quint64>> FLatest;
    TStatisticsWorker* FWorker;
    bool FBusy = false;
};
