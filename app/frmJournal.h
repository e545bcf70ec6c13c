// "Journal des échanges": one line per report that passes through the main
// window, written (by a click or by the automatic test) or received, with
// its clock time, its time in milliseconds since the journal opened, its
// direction, its device and all its bytes; the last 100,000 lines, older
// ones dropped and counted. Filters on the direction, Pause (the lines that
// come meanwhile are held and shown at the resumption), Effacer, export to
// CSV.
//
// The journal listens only while it is shown: closed, the window's handlers
// find no listener and the input path costs one test.
#pragma once

#include "app/TJournalModel.h"
#include "app/TJournalRing.h"
#include "app/TReportListener.h"
#include "platform/hidtypes.h"

#include <QTimer>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class TReportHub;

class TfmJournal : public QWidget, public TReportListener {
    Q_OBJECT

public:
    // Parent: the window the journal stays in front of.
    TfmJournal(TReportHub& Hub, QWidget* Parent,
               std::size_t Capacity = TJournalRing::kDefaultCapacity);
    ~TfmJournal() override;

    void ReportWritten(THidDevice* HidDev, const BYTE* Report, std::size_t Length) override;
    void ReportReceived(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) override;

    // Brings the table and the counts up to date (the view does so on a timer).
    void Refresh();
    bool Listening() const;
    bool Paused() const;
    // Writes the rows shown; lblExport then says where they went, or why not.
    bool ExportCsv(const QString& path, TJournalCsvForm form = TJournalCsvForm::Plain);
    TJournalRing& Ring() { return FRing; }
    TJournalModel& Model() { return FModel; }

    QCheckBox* chkWritten = nullptr;
    QCheckBox* chkReceived = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnExport = nullptr;
    QTableView* tvLines = nullptr;
    QLabel* lblCounts = nullptr;
    QLabel* lblExport = nullptr;
    // Ctrl+S: the export, as its button.
    QAction* ActExport = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CreateControls();
    void SizeColumns();
    void UpdateListening();
    void UpdatePauseCaption();
    void AskAndExport();
    QString NameOf(THidDevice* HidDev);

    TReportHub& FHub;
    TJournalRing FRing;
    TJournalModel FModel;
    QTimer FRefresh;
    // The name of the last device seen, so that each line does not read it again.
    THidDevice* FNamedDevice = nullptr;
    HIDD_ATTRIBUTES FNamedAttributes{};
    QString FNamedDeviceText;
};
