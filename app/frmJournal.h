// "Journal des échanges": one line per report that passes through the main
// window, written (by a click or by the automatic test) or received, with
// its time in milliseconds since the journal started, its direction, its
// device and its bytes; the last 100,000 lines, older ones dropped and
// counted. Filters on the direction, Pause, Effacer, export to CSV.
//
// The journal listens only while it is shown and not paused: closed, the
// window's handlers find no listener and the input path costs one test.
#pragma once

#include "app/TJournalModel.h"
#include "app/TJournalRing.h"
#include "app/TReportListener.h"
#include "platform/hidtypes.h"

#include <QTimer>
#include <QWidget>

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
    bool ExportCsv(const QString& path);
    TJournalRing& Ring() { return FRing; }
    TJournalModel& Model() { return FModel; }

    QCheckBox* chkWritten = nullptr;
    QCheckBox* chkReceived = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnExport = nullptr;
    QTableView* tvLines = nullptr;
    QLabel* lblCounts = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CreateControls();
    void UpdateListening();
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
