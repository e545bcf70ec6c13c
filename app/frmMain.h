// The main window of the test tool: the HID device list, the 16x16 grid of
// command buttons with the hex dump of the output report, the 16x16 grid of
// acknowledgement LEDs, the interface's state and a status bar.
#pragma once

#include "app/TQualifyHost.h"
#include "app/TReportHub.h"
#include "hid/HidEvents.h"
#include "platform/win32types.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QStatusBar;
class TReportListener;
class TfmJournal;
class TfmHistory;
class TfmQualify;
class TfmStation;
class THidDevice;
class THidDeviceController;
class TInterfaceWriter;
class ToxLed;

// A HID report of the interface: the report ID, then 64 data bytes. Channel n
// (0..255) is bit n mod 8 of data byte n div 8.
#pragma pack(push, 1)
struct THidReport {
    BYTE ReportID;
    BYTE Data[64];
};
#pragma pack(pop)
static_assert(sizeof(THidReport) == 65, "report ID and 64 data bytes, packed");

class TfmMain;

// The one main window; set before its creation handler runs.
extern TfmMain* fmMain;
// Folder of the program file, with a trailing '/', and the read-me beside it.
extern QString AppDir;
extern QString ReadmeFile;
// The acknowledgement bits last taken in, and the command bits.
extern THidReport InputReport;
extern THidReport OutputReport;
// Filled by the write of the output report; nothing reads it.
extern DWORD BytesWritten;

// Also a TObject: the window is the sender when it runs its own device-change
// handler. The tool windows reach it only as their host (TQualifyHost,
// TReportHub).
class TfmMain : public QMainWindow, public TObject, public TQualifyHost, public TReportHub {
    Q_OBJECT

public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The interface device the window holds, if any: checked out from HidCtl1
    // and reading. DeviceDetected is true exactly while one is held.
    THidDevice* MyHidDev = nullptr;

    // Empties the device list, lets waiting messages run when bPM is set,
    // lists the devices again and refreshes the state display.
    void Hid_Reset(bool bPM);
    void UpdateDeviceState();

    // Handlers of HidCtl1's events. They run on the user-interface thread,
    // several of them inside the controller's own scan.
    bool HidCtl1Enumerate(THidDevice* HidDev, std::int32_t Idx);
    void HidCtl1Arrival(THidDevice* HidDev);
    void HidCtl1DeviceChange(TObject* Sender);
    void HidCtl1DeviceUnplug(THidDevice* HidDev);
    void HidCtl1Removal(THidDevice* HidDev);
    void HidCtl1DeviceDataError(THidDevice* HidDev, DWORD Error);

    void ActAppCloseExecute();
    void ActAppReadmeExecute();
    void ActAppAboutExecute();
    void ActForceUSBEnumExecute();
    // "Outils > Propriétés du périphérique...": the selected line's device,
    // else the held one's, else the first line's.
    void ActToolsDevicePropertiesExecute();
    // The properties of the device behind a line of the device list, in a
    // read-only dialog; the device stays where it is (held or not).
    void ShowDeviceProperties(QListWidgetItem* item);

    // Data handler of the devices: takes an input report into the LEDs.
    void HidCtl1DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size);
    // Shared click handler of the command buttons.
    void BtnClick(QObject* Sender);

    // The hex dump of OutputReport.Data: four lines of sixteen "%.2X " entries
    // joined by carriage returns, 195 characters.
    static QString OutputReportText();

    // The components the window owns, in creation order: the controls of the
    // layout, then the command buttons (channel order), then the LEDs.
    const QList<QObject*>& Components() const { return FComponents; }

    // The journal's hook on the reports that pass through the window; none
    // while the journal is closed, and then it costs one test.
    void SetReportListener(TReportListener* Listener) override { FReportListener = Listener; }
    TReportListener* ReportListener() const override { return FReportListener; }
    // A report written to HidDev elsewhere in the program (the qualification)
    // reaches the listener as the window's own do.
    void NoteReportWritten(THidDevice* HidDev, const void* Report, DWORD Length) override;

    // The test's host: the held device while DeviceDetected, its writer, the
    // operator's OutputReport, and the lock of the command buttons' panel.
    THidDevice* HeldDevice() override;
    std::shared_ptr<TInterfaceWriter> HeldDeviceWriter() override;
    std::vector<BYTE> OperatorReport() const override;
    void LockCommands() override;
    void UnlockCommands() override;
    void WatchHeldDevice(QObject* Receiver, std::function<void()> Changed) override;
    // From the simulation's rule (uSimulation), for the held device.
    bool Simulated() const override;
    std::vector<QString> InjectedFaults() const override;

    // The "Outils" windows, made on first use; none before.
    TfmQualify* QualifyWindow() const;
    TfmJournal* JournalWindow() const;
    void ActToolsQualifyExecute();
    // "Poste de production…": closed, the window goes, which stops its
    // station and gives the command buttons back.
    TfmStation* StationWindow() const;
    void ActToolsStationExecute();
    void ActToolsJournalExecute();
    void ActToolsHistoryExecute();
    TfmHistory* HistoryWindow() const;

    // Text of status bar panel 0 or 1; the second shows HID errors.
    QString StatusPanelText(int index) const;
    void SetStatusPanelText(int index, const QString& text);

    // The HID device controller of the window, made while the window loads.
    std::unique_ptr<THidDeviceController> HidCtl1;

    // The controls of the layout, by their names.
    QWidget* ClientArea = nullptr;
    QLabel* Label1 = nullptr;
    QListWidget* lbHidDevices = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QFrame* pnlButtons = nullptr;
    QFrame* pnlLeds = nullptr;
    QLabel* lblOuts = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* lblDeviceState = nullptr;
    QStatusBar* sbMain = nullptr;
    QLabel* lblRunsWaiting = nullptr;
    QMenu* Fichier1 = nullptr;
    QMenu* Outils1 = nullptr;
    QMenu* Aide1 = nullptr;
    QAction* ActAppClose = nullptr;
    QAction* ActAppReadme = nullptr;
    QAction* ActAppAbout = nullptr;
    QAction* ActAppHelpIndex = nullptr;
    QAction* ActForceUSBEnum = nullptr;
    QAction* ActToolsQualify = nullptr;
    QAction* ActToolsStation = nullptr;
    QAction* ActToolsJournal = nullptr;
    QAction* ActToolsHistory = nullptr;
    // Offered while the device list shows a line.
    QAction* ActToolsDeviceProperties = nullptr;

signals:
    // The held device or the detected state may have changed.
    void HeldDeviceChanged();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateLayout();
    void CreateWaitingLabel();
    void ShowRunsWaiting(qint64 waiting);
    void CreateActions();
    void CreateMenu();
    void AddShortcuts();
    void CreateController();
    void FixWindowSize();
    template <typename T> T* Add(T* component, const QString& name);

    void FormCreate();
    void FormShow();
    void FormClose();
    void InitPaths();
    void OpenDocument(const QString& path);

    void ResetReports();
    void SendOutputReport();
    void WriteOutputReport();
    void CreateButtons();
    void CreateLeds();
    void UpdateLeds();

    // The bounded writer of the held device, made on first use.
    TInterfaceWriter& HeldWriter();

    static QString AccessProblem(THidDevice* HidDev);
    bool HeldDeviceUnusable() const;
    void ShowAccessProblem();
    void AddDeviceLine(THidDevice* HidDev);
    // Makes HidDev, just checked out, the held device; the one held before
    // is checked in.
    void Hold(THidDevice* HidDev);
    void ReleaseHeldDevice();
    void CheckInHeldDevice();
    // The tool windows go first: a run gives the held device its handlers
    // back and writes the operator's report while the device is still there.
    void CloseTools();

    QList<QObject*> FComponents;
    // The components that are LEDs, in creation order: UpdateLeds runs at
    // every input report and need not look for them among all the others.
    std::vector<ToxLed*> FLeds;
    QLabel* FStatusPanels[2] = {nullptr, nullptr};
    bool FShown = false;
    // Why the held device takes no report; empty when it does.
    QString FAccessProblem;
    QString FShownAccessProblem;
    std::shared_ptr<TInterfaceWriter> FWriter;
    TReportListener* FReportListener = nullptr;
    int FCommandLocks = 0;
    QPointer<TfmQualify> FQualifyWindow;
    QPointer<TfmStation> FStationWindow;
    QPointer<TfmJournal> FJournalWindow;
    QPointer<TfmHistory> FHistoryWindow;
};
