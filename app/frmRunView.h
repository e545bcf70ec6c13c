// One recorded run as the test window showed it when it ended: its facts,
// the summary and the 16x16 grid with each channel's diagnosis; its reports
// made again from the record (PDF, CSV, JSON, saying "réédité le"); and
// every run of the same unit, any of which it shows in turn.
#pragma once

#include "qualify/QualifyResult.h"
#include "records/RecordsDatabase.h"
#include "records/RecordsHistory.h"

#include <QDialog>
#include <QUuid>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class TQualifyGrid;

enum class TReportFormat { Pdf, Csv, Json };

class TfmRunView : public QDialog {
    Q_OBJECT

public:
    // database belongs to the caller and outlives the window.
    TfmRunView(TRecordsDatabase& database, QWidget* parent);

    // Loads and shows the run; false, with why in lblSummary, when it cannot.
    bool ShowRun(const QUuid& runId);
    const std::optional<TQualifyResult>& Result() const { return FResult; }
    // The shown run's report made again now, saved whole; false, with why
    // in lblStatus, on failure.
    bool Reissue(TReportFormat format, const QString& path);

    QLabel* lblFacts = nullptr;
    QLabel* lblSummary = nullptr;
    QLabel* lblStatus = nullptr;
    TQualifyGrid* grdChannels = nullptr;
    QTableWidget* tblUnitRuns = nullptr;
    QPushButton* btnReissuePdf = nullptr;
    QPushButton* btnReissueCsv = nullptr;
    QPushButton* btnReissueJson = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void CreateControls();
    void ShowFacts(const TRunRecord& record);
    void ShowUnitRuns(const QString& serialNumber);
    void AskAndReissue(TReportFormat format);
    void UnitRunChosen(int row);

    TRecordsDatabase& FDatabase;
    std::optional<TQualifyResult> FResult;
    QUuid FRunId;
    std::vector<TRunSummary> FUnitRuns;
};
