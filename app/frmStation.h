// "Poste de production": the production station's window. The operator is
// asked at opening (and remembered with the test window's), then the plan,
// shown with its revision, the report folder, the file-name pattern and the
// reports to write; "Démarrer le poste" takes every interface plugged in
// from then on, one panel per socket (TSocketPanel). While the window is
// open the main window's command buttons stay locked, so that nothing but
// the station writes to a unit under test. Closing it stops the runs still
// going (INCOMPLET, reported and recorded).
#pragma once

#include "station/Station.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TQualifyHost;
class TSocketPanel;

class TfmStation : public QDialog {
    Q_OBJECT

public:
    TfmStation(TQualifyHost& Host, QWidget* Parent);
    ~TfmStation() override;

    // Starts the station with the settings shown; false, with why in
    // lblStatus, when they cannot run.
    bool StartStation();
    void StopStation();
    bool Running() const { return FStation != nullptr; }
    TStation* Station() const { return FStation.get(); }
    TSocketPanel* Panel(int Socket) const;
    int PanelCount() const { return static_cast<int>(FPanels.size()); }

    QLineEdit* edtOperator = nullptr;
    QLineEdit* edtStation = nullptr;
    QLineEdit* edtPlan = nullptr;
    QPushButton* btnPlan = nullptr;
    QLabel* lblPlan = nullptr;
    QLineEdit* edtReports = nullptr;
    QPushButton* btnReports = nullptr;
    QLineEdit* edtPattern = nullptr;
    QCheckBox* chkPdf = nullptr;
    QCheckBox* chkCsv = nullptr;
    QCheckBox* chkJson = nullptr;
    QSpinBox* spnSockets = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QLabel* lblStatus = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateSettings();
    void LoadSettings();
    void SaveSettings() const;
    void ShowPlan();
    void ChoosePlan();
    void ChooseReports();
    bool Settings(TStationSettings& Settings, QString& Why) const;
    void ConnectStation();
    void AddPanel(int Socket);
    void UpdateControls();

    TQualifyHost& FHost;
    std::unique_ptr<TStation> FStation;
    std::vector<TSocketPanel*> FPanels;
    QGridLayout* FPanelGrid = nullptr;
};
