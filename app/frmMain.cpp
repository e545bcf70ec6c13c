#include "app/frmMain.h"

#include "app/TRunRecorder.h"

#include "app/TReportListener.h"
#include "app/TSpeedButton.h"
#include "app/frmAbout.h"
#include "app/frmDeviceProperties.h"
#include "app/frmHistory.h"
#include "app/frmJournal.h"
#include "app/frmQualify.h"
#include "app/frmStation.h"
#include "app/uDeviceText.h"
#include "app/uFonts.h"
#include "app/uLanguage.h"
#include "app/uMisc.h"
#include "app/uRes.h"
#include "app/uSimulation.h"
#include "app/uUsb.h"
#include "controls/oxLed.h"
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "inspect/DeviceInspection.h"
#include "inspect/HexText.h"
#include "interface/InterfaceIdentity.h"
#include "interface/InterfaceWriter.h"
#include "platform/messages.h"
#include "platform/recheck.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

TfmMain* fmMain = nullptr;
QString AppDir;
QString ReadmeFile;
THidReport InputReport;
THidReport OutputReport;
DWORD BytesWritten = 0;

namespace {

constexpr int kClientWidth = 681;
constexpr int kClientHeight = 452;
constexpr int kChannels = 256;
constexpr int kDataBytes = 64;
constexpr TColor kNavy64 = 0x400000; // RGB 0,0,64
// What a device line carries besides its text, for the device properties.
constexpr int kDevicePathRole = Qt::UserRole;
constexpr int kReadWriteRole = Qt::UserRole + 1;

// A device's product string as the window shows it: on one line, nothing in
// it disguised (the device chose it).
QString ShownProduct(THidDevice* HidDev) {
    return HidDev != nullptr ? ShownDeviceText(HidDev->ProductName()) : QString();
}

void SetColor(QWidget* widget, QPalette::ColorRole role, TColor color) {
    QPalette palette = widget->palette();
    palette.setColor(role, ToQColor(color));
    widget->setPalette(palette);
}

// An opaque control: fills its background with `color`.
void SetBackground(QWidget* widget, TColor color) {
    SetColor(widget, QPalette::Window, color);
    widget->setAutoFillBackground(true);
}

// A label that sizes itself to its text from its top-left corner.
void AutoSize(QLabel* label) {
    label->resize(label->sizeHint());
}

// Lowered outer bevel, painting its own background.
void MakePanel(QFrame* panel, TColor color) {
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    SetBackground(panel, color);
}

// The push button shows the action's caption and state and runs it; not its
// hint, which would only repeat the caption over the state label.
void BindToAction(QPushButton* button, QAction* action) {
    auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    follow();
    QObject::connect(action, &QAction::changed, button, follow);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

// The dump as lblOuts shows it: Qt breaks label lines at line feeds only, and
// leaves trailing spaces out of a centred line except on the last line, so
// that one is dropped for the four lines to line up.
QString DisplayText(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    InitAppResources();
    InstallDesignFonts();
    InstallFrenchTranslations();
    fmMain = this;
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Kestrine-256"));
    CreateLayout();
    CreateActions();
    CreateMenu();
    FixWindowSize();
    CreateController();
    FormCreate();
}

TfmMain::~TfmMain() {
    // The list's model is reset while the children go, after this window has
    // stopped being one: the properties item no longer follows it.
    lbHidDevices->model()->disconnect(this);
    CloseTools();
    // The held device goes back before the controller: a device that the
    // controller finds checked out at its end would be left to nobody.
    ReleaseHeldDevice();
    HidCtl1.reset();
    if (fmMain == this)
        fmMain = nullptr;
}

// The controller is made with the window, its handlers assigned while it
// loads: no scan runs before the first notification is dispatched, and every
// device it makes later takes the data and unplug handlers.
void TfmMain::CreateController() {
    HidCtl1 = std::make_unique<THidDeviceController>(nullptr);
    HidCtl1->BeginLoading();
    HidCtl1->SetOnArrival(MakeMethod(this, &TfmMain::HidCtl1Arrival));
    HidCtl1->SetOnEnumerate(MakeMethod(this, &TfmMain::HidCtl1Enumerate));
    HidCtl1->SetOnDeviceChange(MakeMethod(this, &TfmMain::HidCtl1DeviceChange));
    HidCtl1->SetOnDeviceData(MakeMethod(this, &TfmMain::HidCtl1DeviceData));
    HidCtl1->SetOnDeviceDataError(MakeMethod(this, &TfmMain::HidCtl1DeviceDataError));
    HidCtl1->SetOnDeviceUnplug(MakeMethod(this, &TfmMain::HidCtl1DeviceUnplug));
    HidCtl1->SetOnRemoval(MakeMethod(this, &TfmMain::HidCtl1Removal));
    HidCtl1->Loaded();
}

template <typename T> T* TfmMain::Add(T* component, const QString& name) {
    component->setObjectName(name);
    FComponents.append(component);
    return component;
}

void TfmMain::CreateLayout() {
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFixedSize(kClientWidth, kClientHeight);
    ClientArea->setFont(DesignFont());
    SetBackground(ClientArea, clSilver);
    setCentralWidget(ClientArea);

    Label1 = Add(new QLabel(QStringLiteral("Périphériques HID détectés :"), ClientArea), "Label1");
    Label1->move(10, 9);
    AutoSize(Label1);

    lbHidDevices = Add(new QListWidget(ClientArea), "lbHidDevices");
    lbHidDevices->setGeometry(8, 24, 665, 41);
    // Item height 13: a grid of fixed rows (the list shows plain text only).
    lbHidDevices->setGridSize(QSize(665 - 2 * lbHidDevices->frameWidth(), 13));
    lbHidDevices->setUniformItemSizes(true);

    Label2 = Add(new QLabel(QStringLiteral("Commandes"), ClientArea), "Label2");
    Label2->move(9, 72);
    AutoSize(Label2);

    Label3 = Add(new QLabel(QStringLiteral("Accusés réception"), ClientArea), "Label3");
    Label3->move(409, 72);
    AutoSize(Label3);

    pnlButtons = Add(new QFrame(ClientArea), "pnlButtons");
    pnlButtons->setGeometry(8, 88, 393, 265);
    MakePanel(pnlButtons, clBlack);

    pnlLeds = Add(new QFrame(ClientArea), "pnlLeds");
    pnlLeds->setGeometry(408, 88, 265, 265);
    MakePanel(pnlLeds, kNavy64);

    lblOuts = Add(new QLabel(QStringLiteral("-"), ClientArea), "lblOuts");
    lblOuts->setGeometry(8, 360, 393, 65);
    lblOuts->setTextFormat(Qt::PlainText);
    lblOuts->setAlignment(Qt::AlignCenter);
    lblOuts->setWordWrap(true);
    lblOuts->setFont(QFont(QStringLiteral("Courier New"), 8));
    SetBackground(lblOuts, clBlack);
    SetColor(lblOuts, QPalette::WindowText, clAqua);

    Button1 = Add(new QPushButton(ClientArea), "Button1");
    Button1->setGeometry(408, 359, 265, 35);

    lblDeviceState = Add(new QLabel(QStringLiteral("Interface 256 voies non détectée"), ClientArea),
                         "lblDeviceState");
    lblDeviceState->setGeometry(408, 400, 265, 25);
    lblDeviceState->setAlignment(Qt::AlignCenter);
    lblDeviceState->setTextFormat(Qt::PlainText);
    SetBackground(lblDeviceState, clGray);

    sbMain = Add(new QStatusBar(ClientArea), "sbMain");
    sbMain->setGeometry(0, 433, kClientWidth, 19);
    sbMain->setSizeGripEnabled(false);
    // The system's face colour, not the window's silver (an empty palette
    // would inherit the silver).
    QPalette face = sbMain->palette();
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    sbMain->setPalette(face);
    sbMain->setAutoFillBackground(true);
    const QRect panels[2] = {QRect(0, 0, 406, 19), QRect(406, 0, kClientWidth - 406, 19)};
    for (int i = 0; i < 2; ++i) {
        // Device texts (product strings, errors) land here: never rich text.
        FStatusPanels[i] = new QLabel(sbMain);
        FStatusPanels[i]->setObjectName(QStringLiteral("sbMainPanel%1").arg(i));
        FStatusPanels[i]->setTextFormat(Qt::PlainText);
        FStatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        FStatusPanels[i]->setGeometry(panels[i]);
    }

    for (QLabel* label : {Label1, Label2, Label3})
        label->setTextFormat(Qt::PlainText);
    CreateWaitingLabel();
}

// Shown only while runs wait in the spool for a shared server, at the right
// end of the second panel, so that the bar is unchanged the rest of the time.
void TfmMain::CreateWaitingLabel() {
    lblRunsWaiting = new QLabel(sbMain);
    lblRunsWaiting->setObjectName(QStringLiteral("lblRunsWaiting"));
    lblRunsWaiting->setTextFormat(Qt::PlainText);
    lblRunsWaiting->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblRunsWaiting->setGeometry(kClientWidth - 200, 2, 196, 15);
    lblRunsWaiting->hide();
    connect(&TRunRecorder::Instance(), &TRunRecorder::WaitingChanged, this,
            &TfmMain::ShowRunsWaiting);
    TRunRecorder::Instance().RefreshWaiting();
}

void TfmMain::ShowRunsWaiting(qint64 waiting) {
    lblRunsWaiting->setText(QStringLiteral("%1 essai(s) en attente d'envoi").arg(waiting));
    lblRunsWaiting->setVisible(waiting > 0);
}

void TfmMain::CreateActions() {
    auto* actionList = Add(new QObject(this), "ActionList1");
    auto make = [&](const char* name, const QString& caption) {
        auto* action = Add(new QAction(caption, actionList), name);
        const QString hint = ShownCaption(caption);
        action->setToolTip(hint);
        action->setStatusTip(hint);
        return action;
    };
    // An access key ('&') underlines a letter of a menu item and nothing
    // else; the hints keep the bare caption.
    ActAppClose = make("ActAppClose", QStringLiteral("&Quitter"));
    ActAppReadme = make("ActAppReadme", QStringLiteral("&Lisez-moi"));
    ActAppAbout = make("ActAppAbout", QStringLiteral("&A propos..."));
    ActAppHelpIndex = make("ActAppHelpIndex", QStringLiteral("&Index de l'aide"));
    // Button1 shows this caption as it stands: no access key in it.
    ActForceUSBEnum = make("ActForceUSBEnum", QStringLiteral("Forcer énumération USB"));
    ActToolsQualify = make("ActToolsQualify", QStringLiteral("&Test automatique des voies..."));
    ActToolsJournal = make("ActToolsJournal", QStringLiteral("&Journal des échanges..."));
    ActToolsHistory = make("ActToolsHistory", QStringLiteral("&Historique des qualifications…"));
    ActToolsDeviceProperties =
        make("ActToolsDeviceProperties", QStringLiteral("&Propriétés du périphérique..."));

    connect(ActAppClose, &QAction::triggered, this, &TfmMain::ActAppCloseExecute);
    connect(ActAppReadme, &QAction::triggered, this, &TfmMain::ActAppReadmeExecute);
    connect(ActAppAbout, &QAction::triggered, this, &TfmMain::ActAppAboutExecute);
    connect(ActForceUSBEnum, &QAction::triggered, this, &TfmMain::ActForceUSBEnumExecute);
    connect(ActToolsQualify, &QAction::triggered, this, &TfmMain::ActToolsQualifyExecute);
    ActToolsStation = make("ActToolsStation", QStringLiteral("P&oste de production…"));
    connect(ActToolsStation, &QAction::triggered, this, &TfmMain::ActToolsStationExecute);
    connect(ActToolsJournal, &QAction::triggered, this, &TfmMain::ActToolsJournalExecute);
    connect(ActToolsHistory, &QAction::triggered, this, &TfmMain::ActToolsHistoryExecute);
    connect(ActToolsDeviceProperties, &QAction::triggered, this,
            &TfmMain::ActToolsDevicePropertiesExecute);
    connect(lbHidDevices, &QListWidget::itemDoubleClicked, this, &TfmMain::ShowDeviceProperties);
    // Offered while the list shows a device.
    auto followList = [this] { ActToolsDeviceProperties->setEnabled(lbHidDevices->count() > 0); };
    connect(lbHidDevices->model(), &QAbstractItemModel::rowsInserted, this, followList);
    connect(lbHidDevices->model(), &QAbstractItemModel::rowsRemoved, this, followList);
    connect(lbHidDevices->model(), &QAbstractItemModel::modelReset, this, followList);
    followList();
    ActAppHelpIndex->setEnabled(false); // no handler: shown greyed

    BindToAction(Button1, ActForceUSBEnum);
    AddShortcuts();
}

// Keys where people expect them: F5 refreshes (the list of devices),
// Alt+Entrée shows the properties of the selection. The actions belong to
// the window, so that their keys work wherever its focus is; nothing that
// the window shows changes.
void TfmMain::AddShortcuts() {
    ActForceUSBEnum->setShortcut(QKeySequence(Qt::Key_F5));
    ActToolsDeviceProperties->setShortcuts(
        {QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
    addActions({ActForceUSBEnum, ActToolsDeviceProperties});
    // F10 opens the menu bar's first menu, as on other desktops; Alt alone
    // reaches the menu bar through the style.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("MenuBarKey"));
    connect(menuKey, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(menuBar()->actions().value(0)); });
}

void TfmMain::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    Fichier1 = Add(bar->addMenu(QStringLiteral("&Fichier")), "Fichier1");
    Fichier1->addAction(ActAppClose);

    Outils1 = Add(bar->addMenu(QStringLiteral("&Outils")), "Outils1");
    Outils1->addAction(ActToolsQualify);
    Outils1->addAction(ActToolsStation);
    Outils1->addAction(ActToolsJournal);
    Outils1->addAction(ActToolsHistory);
    Outils1->addAction(ActToolsDeviceProperties);

    Aide1 = Add(bar->addMenu(QStringLiteral("&Aide")), "Aide1");
    Aide1->addAction(ActAppHelpIndex);
    Aide1->addSeparator()->setObjectName(QStringLiteral("N1"));
    Aide1->addAction(ActAppReadme);
    Aide1->addSeparator()->setObjectName(QStringLiteral("N2"));
    Aide1->addAction(ActAppAbout);

    // The window's face; a menu is a window of its own and takes it only
    // when asked.
    bar->setFont(DesignFont());
    for (QMenu* menu : {Fichier1, Outils1, Aide1})
        menu->setFont(DesignFont());
}

// The client area stays 681x452 below the menu bar; the border cannot resize it.
void TfmMain::FixWindowSize() {
    setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
}

QString TfmMain::StatusPanelText(int index) const {
    return (index == 0 || index == 1) ? FStatusPanels[index]->text() : QString();
}

void TfmMain::SetStatusPanelText(int index, const QString& text) {
    if (index == 0 || index == 1)
        FStatusPanels[index]->setText(text);
}

// --- Start-up and close ---------------------------------------------------

void TfmMain::FormCreate() {
    InitPaths();
    ResetReports();
    CreateButtons();
    CreateLeds();
}

void TfmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfmMain::FormShow() {
    Hid_Reset(true);
    HidCtl1DeviceChange(this);
    lblOuts->setText(DisplayText(OutputReportText()));
}

void TfmMain::closeEvent(QCloseEvent* e) {
    FormClose();
    QMainWindow::closeEvent(e);
}

void TfmMain::FormClose() {
    CloseTools();
    // Given back, so that its read thread ends before the program does.
    ReleaseHeldDevice();
    DeviceDetected = false;
}

void TfmMain::InitPaths() {
    AppDir = QCoreApplication::applicationDirPath();
    if (!AppDir.endsWith(QLatin1Char('/')))
        AppDir += QLatin1Char('/');
    ReadmeFile = AppDir + QStringLiteral("a_lire.txt");
    // Installed, the read-me lies with the data files: bin/../share/kestrine256.
    const QString installed = AppDir + QStringLiteral("../share/kestrine256/a_lire.txt");
    if (!QFileInfo(ReadmeFile).isFile() && QFileInfo(installed).isFile())
        ReadmeFile = QDir::cleanPath(installed);
}

void TfmMain::OpenDocument(const QString& path) {
    try {
        if (QFileInfo(path).isFile())
            ExecFileOk(path, kShowNormal); // a refusal is not reported
    } catch (...) {
        // The read-me is a convenience: no failure of it reaches the user.
    }
}

// --- Commands ----------------------------------------------------------

void TfmMain::ActAppCloseExecute() {
    close();
}

void TfmMain::ActAppReadmeExecute() {
    OpenDocument(ReadmeFile);
}

void TfmMain::ActAppAboutExecute() {
    // Freed when the modal loop returns, also when it ends by an exception.
    const auto about = std::make_unique<TfmAbout>(this);
    about->exec();
}

void TfmMain::ActForceUSBEnumExecute() {
    Hid_Reset(false);
    kplat::RecheckMissedDevices(); // devices not ready at their plug come by a later scan
}

void TfmMain::ActToolsDevicePropertiesExecute() {
    QListWidgetItem* item = lbHidDevices->currentItem();
    if (item == nullptr && MyHidDev != nullptr) {
        const QString held = FromWide(MyHidDev->PnPInfo()->DevicePath());
        for (int i = 0; i < lbHidDevices->count() && item == nullptr; ++i)
            if (lbHidDevices->item(i)->data(kDevicePathRole).toString() == held)
                item = lbHidDevices->item(i);
    }
    if (item == nullptr && lbHidDevices->count() > 0)
        item = lbHidDevices->item(0);
    ShowDeviceProperties(item);
}

// The inspection opens a query-only handle of its own: nothing is checked
// out, and the held device keeps reading and writing.
void TfmMain::ShowDeviceProperties(QListWidgetItem* item) {
    const QString path = item != nullptr ? item->data(kDevicePathRole).toString() : QString();
    if (path.isEmpty())
        return;
    kinspect::DeviceInspection inspection = kinspect::InspectDevice(ToWide(path));
    kinspect::AccessProbe access;
    access.access = item->data(kReadWriteRole).toBool() ? kinspect::Access::ReadWrite
                                                        : kinspect::Access::QueryOnly;
    inspection.access = access;
    const auto dialog = std::make_unique<TfmDeviceProperties>(inspection, this);
    dialog->exec();
}

void TfmMain::ActToolsQualifyExecute() {
    if (FQualifyWindow == nullptr)
        FQualifyWindow = new TfmQualify(*this, this);
    FQualifyWindow->show();
    FQualifyWindow->raise();
    FQualifyWindow->activateWindow();
}

void TfmMain::ActToolsJournalExecute() {
    if (FJournalWindow == nullptr)
        FJournalWindow = new TfmJournal(*this, this);
    FJournalWindow->show();
    FJournalWindow->raise();
    FJournalWindow->activateWindow();
}

// Made on first use, over the database the setting names then.
void TfmMain::ActToolsHistoryExecute() {
    if (FHistoryWindow == nullptr)
        FHistoryWindow = new TfmHistory(TRunRecorder::DatabaseLocation(), this);
    FHistoryWindow->show();
    FHistoryWindow->raise();
    FHistoryWindow->activateWindow();
}

void TfmMain::ActToolsStationExecute() {
    if (FStationWindow == nullptr)
        FStationWindow = new TfmStation(*this, this);
    FStationWindow->show();
    FStationWindow->raise();
    FStationWindow->activateWindow();
}

TfmStation* TfmMain::StationWindow() const {
    return FStationWindow;
}

TfmQualify* TfmMain::QualifyWindow() const {
    return FQualifyWindow;
}

TfmHistory* TfmMain::HistoryWindow() const {
    return FHistoryWindow;
}

TfmJournal* TfmMain::JournalWindow() const {
    return FJournalWindow;
}

void TfmMain::CloseTools() {
    delete FQualifyWindow;
    delete FJournalWindow;
    delete FHistoryWindow;
    delete FStationWindow;
}

THidDevice* TfmMain::HeldDevice() {
    return DeviceDetected ? MyHidDev : nullptr;
}

std::shared_ptr<TInterfaceWriter> TfmMain::HeldDeviceWriter() {
    HeldWriter();
    return FWriter;
}

std::vector<BYTE> TfmMain::OperatorReport() const {
    const auto* bytes = reinterpret_cast<const BYTE*>(&OutputReport);
    return std::vector<BYTE>(bytes, bytes + sizeof OutputReport);
}

// The buttons keep their own states; their panel takes no click while locked.
void TfmMain::LockCommands() {
    if (FCommandLocks++ == 0)
        pnlButtons->setEnabled(false);
}

void TfmMain::UnlockCommands() {
    if (FCommandLocks > 0 && --FCommandLocks == 0)
        pnlButtons->setEnabled(true);
}

// From the event loop: the state changes inside the controller's scans,
// where a watcher should not read devices.
void TfmMain::WatchHeldDevice(QObject* Receiver, std::function<void()> Changed) {
    connect(this, &TfmMain::HeldDeviceChanged, Receiver, std::move(Changed), Qt::QueuedConnection);
}

bool TfmMain::Simulated() const {
    return DeviceDetected && MyHidDev != nullptr && SimulatedFaults(*MyHidDev).has_value();
}

std::vector<QString> TfmMain::InjectedFaults() const {
    if (!DeviceDetected || MyHidDev == nullptr)
        return {};
    return SimulatedFaults(*MyHidDev).value_or(std::vector<QString>{});
}

void TfmMain::NoteReportWritten(THidDevice* HidDev, const void* Report, DWORD Length) {
    if (FReportListener != nullptr)
        FReportListener->ReportWritten(HidDev, static_cast<const BYTE*>(Report), Length);
}

void TfmMain::Hid_Reset(bool bPM) {
    lbHidDevices->clear();
    // No current row either: a list that gets the focus would otherwise
    // highlight its first line, though nothing is selected.
    lbHidDevices->setCurrentIndex(QModelIndex());
    if (bPM)
        kplat::ProcessMessages(); // the controller's first scan waits there
    HidCtl1->Enumerate();
    DeviceDetected = MyHidDev != nullptr;
    UpdateDeviceState();
}

void TfmMain::UpdateDeviceState() {
    SetBackground(lblDeviceState, static_cast<TColor>(IfInt(DeviceDetected, clLime, clRed)));
    lblDeviceState->setText(IfStr(DeviceDetected, LoadStr(IDS_INTERFACE_DETECTED),
                                  LoadStr(IDS_INTERFACE_NOT_DETECTED)));
    for (QObject* component : FComponents) {
        auto* button = qobject_cast<TSpeedButton*>(component);
        if (button != nullptr &&
            button->objectName().startsWith(QLatin1String("Btn_"), Qt::CaseSensitive))
            button->setEnabled(DeviceDetected);
    }
    ShowAccessProblem();
    emit HeldDeviceChanged();
}

bool TfmMain::HeldDeviceUnusable() const {
    return MyHidDev != nullptr && !FAccessProblem.isEmpty();
}

// The first panel says why a held interface takes no report; it is left
// alone while it shows something else.
void TfmMain::ShowAccessProblem() {
    const QString text = HeldDeviceUnusable() ? FAccessProblem : QString();
    if (StatusPanelText(0).isEmpty() || StatusPanelText(0) == FShownAccessProblem)
        SetStatusPanelText(0, text);
    FShownAccessProblem = text;
}

// A device that could be opened for queries only (the user may not open its
// node, or the node is missing) is listed and recognised, but takes and
// gives no report. Empty when the device is usable, else why not.
QString TfmMain::AccessProblem(THidDevice* HidDev) {
    if (HidDev->HasReadWriteAccess())
        return {};
    // The reason, from an attempt to open it for writing.
    const DWORD error = HidDev->OpenFileEx(omhWrite) ? ERROR_ACCESS_DENIED : GetLastError();
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("Accès à l'interface refusé : installez la règle udev "
                              "(voir Lisez-moi)");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("Interface inutilisable : fichier de périphérique introuvable");
    default:
        return QStringLiteral("Interface inutilisable : ouverture refusée (erreur %1)").arg(error);
    }
}

// --- Channel reports -------------------------------------------------------

void TfmMain::ResetReports() {
    DeviceDetected = false;
    InputReport.ReportID = 0;
    OutputReport.ReportID = 0;
    std::memset(InputReport.Data, 0, sizeof(InputReport.Data));
    std::memset(OutputReport.Data, 0, sizeof(OutputReport.Data));
}

QString TfmMain::OutputReportText() {
    QString text;
    for (int i = 0; i < kDataBytes; ++i) {
        text += QStringLiteral("%1 ")
                    .arg(uint{OutputReport.Data[i]}, 2, 16, QLatin1Char('0'))
                    .toUpper();
        if (i == 15 || i == 31 || i == 47)
            text += QLatin1Char('\r');
    }
    return text;
}

void TfmMain::SendOutputReport() {
    lblOuts->setText(DisplayText(OutputReportText()));
    WriteOutputReport();
}

void TfmMain::WriteOutputReport() {
    if (!DeviceDetected || MyHidDev == nullptr)
        return;
    // A failed write is not retried: the bits stay set and the dump shows
    // them; the status bar says why. A device slow to take the report holds
    // the window at most the writer's bound.
    TInterfaceWriter& writer = HeldWriter();
    const TWriteEnd end =
        writer.Write(reinterpret_cast<const BYTE*>(&OutputReport), sizeof OutputReport);
    BytesWritten = end.Bytes;
    if (end.Written()) {
        NoteReportWritten(MyHidDev, writer.LastReport().data(),
                          static_cast<DWORD>(writer.LastReport().size()));
    } else if (end.Error == ERROR_TIMEOUT || end.Error == ERROR_BUSY) {
        SetStatusPanelText(1, QStringLiteral("Écriture HID abandonnée après 1 s : ") +
                                  ShownProduct(MyHidDev));
    } else {
        SetStatusPanelText(1, QStringLiteral("Erreur d'écriture HID : ") + ShownProduct(MyHidDev) +
                                  QLatin1Char(' ') + QString::number(end.Error));
    }
}

TInterfaceWriter& TfmMain::HeldWriter() {
    if (!FWriter || FWriter->Device() != MyHidDev)
        FWriter = std::make_shared<TInterfaceWriter>(MyHidDev);
    return *FWriter;
}

// --- Command buttons ---------------------------------------------------------

void TfmMain::CreateButtons() {
    for (int n = 0; n < kChannels; ++n) {
        auto* button = Add(new TSpeedButton(pnlButtons), QStringLiteral("Btn_%1").arg(n));
        button->setText(QString::number(n));
        button->setGeometry(24 * (n % 16) + 4, 16 * (n / 16) + 4, 24, 16);
        QFont font = button->font();
        font.setFamily(QStringLiteral("tahoma"));
        font.setPointSize(7);
        button->setFont(font);
        button->SetAllowAllUp(true);
        button->SetTag((n / 8) * 256 + (n % 8));
        button->SetGroupIndex(button->Tag() + 1);
        connect(button, &QAbstractButton::clicked, this, [this, button] { BtnClick(button); });
    }
}

void TfmMain::BtnClick(QObject* Sender) {
    auto* button = qobject_cast<TSpeedButton*>(Sender);
    if (button == nullptr)
        return;
    const int tag = button->Tag() & 0xFFFF;
    const int byteIndex = tag >> 8;
    const int bit = tag & 0xFF;
    if (byteIndex >= kDataBytes || bit > 7)
        return; // not a channel of the report
    const auto mask = static_cast<BYTE>(1u << bit);
    BYTE& channels = OutputReport.Data[byteIndex];
    channels = static_cast<BYTE>((channels | mask) ^ (button->Down() ? 0 : mask));
    SendOutputReport();
}

// --- Acknowledgement LEDs ----------------------------------------------------

void TfmMain::CreateLeds() {
    for (int n = 0; n < kChannels; ++n) {
        auto* led = Add(new ToxLed(pnlLeds), QStringLiteral("Led_%1").arg(n));
        led->SetBounds(16 * (n % 16) + 6, 16 * (n / 16) + 6, 13, 13);
        led->SetLedOffColor(kNavy64);
        led->SetLedOnColor(clAqua);
        led->SetBGColor(kNavy64);
        led->SetBorderMargin(2);
        led->SetShowHint(true);
        led->SetHint(QStringLiteral("Out #%1\r[%2].[%3]").arg(n).arg(n / 8).arg(n % 8));
        led->SetTag((n / 8) * 256 + (n % 8));
        FLeds.push_back(led);
    }
}

void TfmMain::HidCtl1DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    if (FReportListener != nullptr)
        FReportListener->ReportReceived(HidDev, ReportID, Data, Size);
    if (!DeviceDetected)
        return;
    // Only the bytes delivered, at most the 64 the record holds.
    const std::size_t count = std::min<std::size_t>(Size, sizeof(InputReport.Data));
    if (Data != nullptr && count > 0)
        std::memcpy(InputReport.Data, Data, count);
    UpdateLeds();
}

void TfmMain::UpdateLeds() {
    for (ToxLed* led : FLeds) {
        const int tag = led->Tag() & 0xFFFF;
        const int byteIndex = tag >> 8;
        const int bit = tag & 0xFF;
        if (byteIndex >= kDataBytes || bit > 7)
            continue;
        led->SetLedOn((InputReport.Data[byteIndex] & (1u << bit)) != 0);
    }
}

// --- Interface detection and device events -----------------------------------

// One line per distinct description, lines differing in letter case alike.
void TfmMain::AddDeviceLine(THidDevice* HidDev) {
    const HIDD_ATTRIBUTES& attributes = HidDev->Attributes();
    const auto hex = [](unsigned value) { return QString::fromStdString(kinspect::Hex4(value)); };
    const QString line =
        QStringLiteral("%1 - VID=%2, PID=%3, Size=%4, Ver=%5")
            .arg(ShownProduct(HidDev), hex(attributes.VendorID), hex(attributes.ProductID),
                 hex(attributes.Size), hex(attributes.VersionNumber));
    for (int i = 0; i < lbHidDevices->count(); ++i)
        if (lbHidDevices->item(i)->text().compare(line, Qt::CaseInsensitive) == 0)
            return;
    auto* item = new QListWidgetItem(line); // a list item shows plain text
    item->setData(kDevicePathRole, FromWide(HidDev->PnPInfo()->DevicePath()));
    item->setData(kReadWriteRole, HidDev->HasReadWriteAccess());
    lbHidDevices->addItem(item);
}

void TfmMain::Hold(THidDevice* HidDev) {
    if (MyHidDev != HidDev)
        ReleaseHeldDevice();
    MyHidDev = HidDev;
    FAccessProblem = AccessProblem(HidDev);
    // A device does not take the controller's data-error handler when it is
    // made: the held one gets it, so that its read errors reach the status bar.
    if (!HidDev->OnDataError().Assigned())
        HidDev->SetOnDataError(HidCtl1->OnDeviceDataError());
}

void TfmMain::ReleaseHeldDevice() {
    if (MyHidDev != nullptr && HidCtl1)
        CheckInHeldDevice();
    MyHidDev = nullptr;
}

// The writer goes first: it must not outlive the device it writes to.
void TfmMain::CheckInHeldDevice() {
    FWriter.reset();
    HidCtl1->CheckIn(MyHidDev); // leaves MyHidDev none
}

// Every plugged-in device is listed; a recognised interface becomes the held
// device (the last one in list order when there are several).
bool TfmMain::HidCtl1Enumerate(THidDevice* HidDev, std::int32_t Idx) {
    AddDeviceLine(HidDev);
    if (IsInterface(HidDev) && HidDev != MyHidDev) {
        THidDevice* taken = nullptr;
        if (!HidCtl1->CheckOutByIndex(taken, Idx) || taken != HidDev) {
            HidCtl1->CheckIn(taken); // not the device enumerated: given back
            taken = HidDev->CheckOut() ? HidDev : nullptr;
        }
        if (taken != nullptr)
            Hold(taken);
    }
    DeviceDetected = MyHidDev != nullptr;
    UpdateDeviceState();
    return true;
}

// An arriving interface is taken at once; while nothing is held, an arriving
// device with the interface's IDs is taken, whatever its product string. Only
// the arriving one: a device with the IDs alone that was already there would
// pass for the interface after the interface went, at the next plug-in of
// anything.
void TfmMain::HidCtl1Arrival(THidDevice* HidDev) {
    if (IsInterface(HidDev)) {
        if (HidDev != MyHidDev && HidDev->CheckOut())
            Hold(HidDev);
        if (MyHidDev == HidDev) // makes sure its read thread runs
            MyHidDev->SetOnData(MakeMethod(this, &TfmMain::HidCtl1DeviceData));
    }
    if (MyHidDev == nullptr && HasInterfaceIds(HidDev) && HidDev->CheckOut())
        Hold(HidDev);
    DeviceDetected = MyHidDev != nullptr;
    Hid_Reset(false);
}

// After every scan: a held device that went is given back; while nothing is
// held, a free device with the interface's IDs is taken and at once given
// back, not held, so that a device with the IDs alone does not pass for the
// interface when the interface goes (only an arrival takes such a device);
// then the enumeration lists the devices again and puts a recognised
// interface in the place of a device held on its IDs alone.
void TfmMain::HidCtl1DeviceChange(TObject* /*Sender*/) {
    if (MyHidDev != nullptr && !MyHidDev->IsPluggedIn())
        CheckInHeldDevice();
    if (MyHidDev == nullptr) {
        THidDevice* taken = nullptr;
        if (HidCtl1->CheckOutByID(taken, kInterfaceVendorId, kInterfaceProductId))
            HidCtl1->CheckIn(taken);
    }
    Hid_Reset(false);
}

// The held device went: given back (which releases it), and the state shows it.
void TfmMain::HidCtl1DeviceUnplug(THidDevice* /*HidDev*/) {
    if (MyHidDev != nullptr && !MyHidDev->IsPluggedIn()) {
        CheckInHeldDevice();
        DeviceDetected = false;
        UpdateDeviceState();
    }
}

void TfmMain::HidCtl1Removal(THidDevice* HidDev) {
    HidCtl1DeviceUnplug(HidDev);
}

// The last read error stays in the status bar until the next one.
void TfmMain::HidCtl1DeviceDataError(THidDevice* HidDev, DWORD Error) {
    SetStatusPanelText(1, QStringLiteral("HID Error: ") + ShownProduct(HidDev) + QLatin1Char(' ') +
                              QString::number(Error));
}
