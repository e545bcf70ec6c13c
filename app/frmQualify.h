// "Test automatique des voies": runs the qualification engine on the
// interface that the main window holds, shows its progress and a live
// 16x16 result grid, sums the run up and saves the report as PDF and CSV.
//
// The run borrows the held device through a THidQualifyPort: the window's
// data handler keeps running for every acknowledgement (LEDs, journal), the
// test's reports reach the journal, and the window's handlers are given
// back afterwards. The command buttons are out of reach during the run (the
// host locks them, each button keeps its own state) and the last report
// written is the operator's own output report. Only a device recognised as
// the interface (IDs and product string) is tested; the window shows which
// one it will drive before the run starts.
#pragma once

#include "qualify/HidQualifyPort.h"
#include "qualify/QualifyEngine.h"
#include "qualify/QualifyPlan.h"
#include "qualify/QualifyWriters.h"

#include <QDialog>
#include <QTimer>

#include <array>
#include <memory>

class THidDevice;

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QSpinBox;
class TQualifyGrid;
class TQualifyHost;

class TfmQualify : public QDialog {
    Q_OBJECT

public:
    // Parent: the window the test stays in front of.
    TfmQualify(TQualifyHost& Host, QWidget* Parent);
    // A run still going stops; the device gets its handlers back.
    ~TfmQualify() override;

    // The settings as the controls show them. The chosen plan's name and
    // revision go with them; "(modifié)" follows the name once the
    // operator has changed what the plan says.
    TQualifyConfig Config() const;
    // The chosen plan, with the operator's changes if any.
    TQualifyPlan CurrentPlan() const;
    bool PlanEdited() const { return FPlanEdited; }
    // A plan file: opened, it is chosen; saved, the plan shown is written
    // (one revision up when changed) and chosen. False, with why in the
    // summary, on failure.
    bool OpenPlan(const QString& path);
    bool SavePlan(const QString& path);
    void Start();
    void Stop();
    bool Running() const { return FEngine.Running(); }
    bool HasResult() const { return FHasResult; }
    const TQualifyResult& Result() const { return FEngine.Result(); }
    TQualifyEngine& Engine() { return FEngine; }
    // Write the last result; false, with the reason in the summary, on failure.
    bool SavePdf(const QString& path);
    // The scripts' form by default; kSpreadsheetCsv for a French spreadsheet.
    bool SaveCsv(const QString& path, TCsvForm form = {});

    // The plans offered: the fast screen, the full walking plan, and the
    // last plan file opened or saved.
    QComboBox* cmbPlan = nullptr;
    QPushButton* btnOpenPlan = nullptr;
    QPushButton* btnSavePlan = nullptr;
    // The chosen plan's name, revision and steps.
    QLabel* lblPlan = nullptr;
    // The full plan's sequences, in kQualifySequences' order, and the fast screen.
    std::array<QCheckBox*, 6> chkSequences{};
    QCheckBox* chkFastScreen = nullptr;
    QSpinBox* spnPatterns = nullptr;
    QSpinBox* spnRepetitions = nullptr;
    QLineEdit* edtSeed = nullptr;
    QSpinBox* spnTimeout = nullptr;
    // Who runs the test and where: remembered (TOperatorSettings) once a
    // run starts with them.
    QLineEdit* edtOperator = nullptr;
    QLineEdit* edtStation = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnSavePdf = nullptr;
    QPushButton* btnSaveCsv = nullptr;
    // Ctrl+S and Ctrl+Maj+S: the two buttons above.
    QAction* ActSavePdf = nullptr;
    QAction* ActSaveCsv = nullptr;
    QPushButton* btnClose = nullptr;
    QProgressBar* pbSteps = nullptr;
    QLabel* lblProgress = nullptr;
    TQualifyGrid* grdChannels = nullptr;
    QLabel* lblSummary = nullptr;
    QScrollArea* scrSummary = nullptr; // holds lblSummary
    // The device the run will drive: product, serial number and path.
    QLabel* lblDevice = nullptr;
    // "SIMULATION" and the faults injected, while the device is simulated.
    QLabel* lblSimulation = nullptr;

protected:
    // False when the operator keeps a run going rather than close the window.
    bool MayCloseDuringRun();
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape

private:
    void CreateControls();
    void KeepFieldsWhole();
    void RunFinished();
    void RefreshProgress();
    void UpdateControls();
    void ShowDevice();
    void ShowSimulation(bool simulated);
    void CreatePlanControls();
    void ConnectPlanControls();
    void ChoosePlan(int index);
    // Shows plan in the controls; they then tell its changes apart.
    void ShowPlan(const TQualifyPlan& plan);
    void PlanControlsEdited();
    void ShowPlanName();
    std::vector<TPlanEntry> EntriesShown() const;
    void AddFilePlan(const TQualifyPlan& plan, const QString& path);
    void AskAndOpenPlan();
    void AskAndSavePlan();
    // The held device when it is the interface; else none, with why.
    THidDevice* DeviceToTest(QString& Why);
    QString SummaryText() const;
    void AddSaveShortcuts();
    void AskAndSavePdf();
    void AskAndSaveCsv();
    // The operator and station fields as a run would take them; false, with
    // the faulty field in focus and marked, when one cannot be printed.
    bool TakeIdentity(TQualifyConfig& config);
    void MarkInvalid(QLineEdit* field, bool invalid);

    TQualifyHost& FHost;
    TQualifyEngine FEngine;
    std::unique_ptr<THidQualifyPort> FPort;
    QTimer FRefresh;
    bool FHasResult = false;
    bool FCommandsLocked = false;
    // The plans of the combo box's items, in its order.
    std::vector<TQualifyPlan> FPlans;
    TQualifyPlan FPlan;
    bool FPlanEdited = false;
    bool FShowingPlan = false;
};
