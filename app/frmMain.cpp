#include "app/frmMain.h"

#include "app/TSpeedButton.h"
#include "app/frmAbout.h"
#include "app/uMisc.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "controls/oxLed.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <cstring>
#include <memory>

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

// The push button shows the action's caption and state and runs it.
void BindToAction(QPushButton* button, QAction* action) {
    auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
        button->setToolTip(action->toolTip());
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
    fmMain = this;
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Kestrine-256"));
    CreateLayout();
    CreateActions();
    CreateMenu();
    FixWindowSize();
    FormCreate();
}

TfmMain::~TfmMain() {
    if (fmMain == this)
        fmMain = nullptr;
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
    ClientArea->setFont(QFont(QStringLiteral("Tahoma"), 8));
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
    sbMain->setPalette(QPalette()); // the system's face colour, not the window's silver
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
}

void TfmMain::CreateActions() {
    auto* actionList = Add(new QObject(this), "ActionList1");
    auto make = [&](const char* name, const QString& caption) {
        auto* action = Add(new QAction(caption, actionList), name);
        action->setToolTip(caption);
        action->setStatusTip(caption);
        return action;
    };
    ActAppClose = make("ActAppClose", QStringLiteral("Quitter"));
    ActAppReadme = make("ActAppReadme", QStringLiteral("Lisez-moi"));
    ActAppAbout = make("ActAppAbout", QStringLiteral("A propos..."));
    ActAppHelpIndex = make("ActAppHelpIndex", QStringLiteral("Index de l'aide"));
    ActForceUSBEnum = make("ActForceUSBEnum", QStringLiteral("Forcer énumération USB"));

    connect(ActAppClose, &QAction::triggered, this, &TfmMain::ActAppCloseExecute);
    connect(ActAppReadme, &QAction::triggered, this, &TfmMain::ActAppReadmeExecute);
    connect(ActAppAbout, &QAction::triggered, this, &TfmMain::ActAppAboutExecute);
    connect(ActForceUSBEnum, &QAction::triggered, this, &TfmMain::ActForceUSBEnumExecute);
    ActAppHelpIndex->setEnabled(false); // no handler: shown greyed

    BindToAction(Button1, ActForceUSBEnum);
}

void TfmMain::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    Fichier1 = Add(bar->addMenu(QStringLiteral("Fichier")), "Fichier1");
    Fichier1->addAction(ActAppClose);

    Aide1 = Add(bar->addMenu(QStringLiteral("Aide")), "Aide1");
    Aide1->addAction(ActAppHelpIndex);
    Aide1->addSeparator()->setObjectName(QStringLiteral("N1"));
    Aide1->addAction(ActAppReadme);
    Aide1->addSeparator()->setObjectName(QStringLiteral("N2"));
    Aide1->addAction(ActAppAbout);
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
    lblOuts->setText(DisplayText(OutputReportText()));
}

void TfmMain::closeEvent(QCloseEvent* e) {
    FormClose();
    QMainWindow::closeEvent(e);
}

void TfmMain::FormClose() {
    MyHidDev = nullptr; // forgotten, not checked in
}

void TfmMain::InitPaths() {
    AppDir = QCoreApplication::applicationDirPath();
    if (!AppDir.endsWith(QLatin1Char('/')))
        AppDir += QLatin1Char('/');
    ReadmeFile = AppDir + QStringLiteral("a_lire.txt");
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
}

void TfmMain::Hid_Reset(bool bPM) {
    lbHidDevices->clear();
    if (bPM)
        QCoreApplication::processEvents();
    // The controller's enumeration refills the list here once the HID layer
    // is connected; until then the list stays empty.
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
    // Writing the report to the held device (THidDevice::WriteFile with the
    // device's output report length) arrives with the HID device layer.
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
    }
}

void TfmMain::HidCtl1DeviceData(THidDevice* /*HidDev*/, BYTE /*ReportID*/, const void* Data,
                                WORD Size) {
    if (!DeviceDetected)
        return;
    // Only the bytes delivered, at most the 64 the record holds.
    const std::size_t count = std::min<std::size_t>(Size, sizeof(InputReport.Data));
    if (Data != nullptr && count > 0)
        std::memcpy(InputReport.Data, Data, count);
    UpdateLeds();
}

void TfmMain::UpdateLeds() {
    for (QObject* component : FComponents) {
        auto* led = qobject_cast<ToxLed*>(component);
        if (led == nullptr)
            continue;
        const int tag = led->Tag() & 0xFFFF;
        const int byteIndex = tag >> 8;
        const int bit = tag & 0xFF;
        if (byteIndex >= kDataBytes || bit > 7)
            continue;
        led->SetLedOn((InputReport.Data[byteIndex] & (1u << bit)) != 0);
    }
}
