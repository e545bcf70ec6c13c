// "Historique des qualifications": the recorded runs, newest first, under a
// filter (serial number in part, dates, verdict, station, operator, plan,
// real or simulated units); a run opens in a window of its own with its
// grid and its reports; the statistics of the filtered runs (yields, runs
// per day, the Pareto of failing channels and of diagnoses) are counted on
// a worker thread and drawn as charts. The table and the chart export to
// CSV and PNG.
#pragma once

#include "records/RecordsDatabase.h"
#include "records/RecordsHistory.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>

class QChartView;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class TRunsModel;
class TStatisticsQuery;
class TfmRunView;

// The charts the statistics tab offers, in the order of its list.
enum class THistoryChart { RunsPerDay, ChannelPareto, DiagnosisPareto };

class TfmHistory : public QDialog {
    Q_OBJECT

public:
    TfmHistory(const TRecordsLocation& location, QWidget* parent);
    ~TfmHistory() override;

    // The filter as the controls set it.
    TRunFilter Filter() const;
    // Reads the first page and asks for the statistics again.
    void Refresh();
    // Opens the run on the table's row in the run window.
    void OpenRun(int row);
    TfmRunView* RunWindow() const;
    // The statistics last shown; none while they are counted or failed.
    const std::optional<TRecordsStatistics>& Statistics() const { return FStatistics; }
    TRunsModel* Runs() const { return FRuns.get(); }

    // Every run the filter keeps, not only those read so far; false, with
    // why in lblStatus, on failure.
    bool ExportTableCsv(const QString& path);
    // The chart shown, as a picture.
    bool ExportChartPng(const QString& path);

    QLineEdit* edtSerial = nullptr;
    QDateEdit* dtFrom = nullptr;
    QDateEdit* dtUntil = nullptr;
    QComboBox* cbVerdict = nullptr;
    QComboBox* cbStation = nullptr;
    QComboBox* cbOperator = nullptr;
    QComboBox* cbPlan = nullptr;
    QComboBox* cbKind = nullptr; // real units, simulated ones, or both
    QPushButton* btnClearFilter = nullptr;
    // The runs on the left, their statistics on the right.
    QSplitter* splPages = nullptr;
    QTableView* tvRuns = nullptr;
    QPushButton* btnOpenRun = nullptr;
    QPushButton* btnExportCsv = nullptr;
    QLabel* lblRuns = nullptr;
    QLabel* lblFirstPassYield = nullptr;
    QLabel* lblFinalYield = nullptr;
    QComboBox* cbChart = nullptr;
    QChartView* chvChart = nullptr;
    QPushButton* btnExportPng = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    // The statistics of the current filter are on screen (or their failure).
    void StatisticsShown();

protected:
    // Shown again from the menu: the runs recorded meanwhile appear.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* CreateFilter();
    QWidget* CreateRunsPage();
    QWidget* CreateStatisticsPage();
    void FillChoices();
    void ClearFilter();
    void FilterChanged();
    void ShowStatistics(const TRecordsStatistics& statistics);
    void StatisticsFailed(const QString& error);
    void ShowChart();
    void OpenCurrentRun();
    void AskAndExportCsv();
    void AskAndExportPng();

    TRecordsDatabase FDatabase;
    std::unique_ptr<TRecordsHistory> FHistory;
    std::unique_ptr<TRunsModel> FRuns;
    TStatisticsQuery* FStatisticsQuery = nullptr;
    std::optional<TRecordsStatistics> FStatistics;
    QPointer<TfmRunView> FRunWindow;
    bool FFilling = false;
    bool FShown = false;
};
