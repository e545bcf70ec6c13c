/*
 * Runs the production station window: it builds the form, fills it from QSettings and
 * TOperatorSettings, and writes it back only when a station starts. StartStation checks the form
 * into a TStationSettings, drops the old socket panels, creates a TStation, connects its signals,
 * then starts it. Each station signal names a socket, which Panel turns into that socket's
 * TSocketPanel, placed four to a row. The constructor locks the host's commands and the destructor
 * stops the station before unlocking them; closing the window deletes it.
 */
#include "app/frmStation.h"

#include "app/TOperatorSettings.h"
#include "app/TQualifyHost.h"
#include "app/TRunRecorder.h"
#include "app/TSocketPanel.h"
#include "app/uToolWindows.h"
#include "qualify/QualifyTypes.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Every key lives in the default QSettings; kinds is stored as a comma-joined list such as
// "pdf,json".
constexpr char kPlanKey[] = "station/plan";
constexpr char kReportsKey[] = "station/reports";
constexpr char kPatternKey[] = "station/pattern";
constexpr char kKindsKey[] = "station/kinds";
constexpr char kSocketsKey[] = "station/sockets";
constexpr char kNamesKey[] = "station/names"; // port path -> socket name
// Panels per grid row: socket 6 goes to row 1, column 2.
constexpr int kPanelColumns = 4;

// Read whole each time, so a name saved from one panel is seen by the next; an absent key gives an
// empty map.
QVariantMap SocketNames() {
    return QSettings().value(QLatin1String(kNamesKey)).toMap();
}

} // namespace

// The controls must exist before LoadSettings fills them and before UpdateControls reads the
// operator field.
TfmStation::TfmStation(TQualifyHost& Host, QWidget* Parent) : QDialog(Parent), FHost(Host) {
    setObjectName(QStringLiteral("fmStation"));
    setWindowTitle(QStringLiteral("Poste de production"));
    CreateControls();
    LoadSettings();
    SetUpToolWindow(this);
    // Closed, it goes: its station stops and the buttons come back.
    setAttribute(Qt::WA_DeleteOnClose);
    // Nothing but the station writes to a unit under test while it is open.
    FHost.LockCommands();
    // The operator first: the station does not start without one.
    edtOperator->setFocus();
    // After LoadSettings, so the start button is enabled at once when a remembered operator is not
    // blank.
    UpdateControls();
}

// The station stops before the host's commands are unlocked; after an earlier close, StopStation
// returns at once.
TfmStation::~TfmStation() {
    StopStation();
    FHost.UnlockCommands();
}

void TfmStation::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateSettings());
    auto* buttons = new QHBoxLayout;
    btnStart = new QPushButton(QStringLiteral("&Démarrer le poste"), this);
    btnStop = new QPushButton(QStringLiteral("&Arrêter le poste"), this);
    buttons->addWidget(btnStart);
    buttons->addWidget(btnStop);
    buttons->addStretch();
    layout->addLayout(buttons);
    lblStatus = new QLabel(this);
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    layout->addWidget(lblStatus);
    FPanelGrid = new QGridLayout;
    layout->addLayout(FPanelGrid, 1);
    connect(btnStart, &QPushButton::clicked, this, &TfmStation::StartStation);
    connect(btnStop, &QPushButton::clicked, this, &TfmStation::StopStation);
    connect(edtOperator, &QLineEdit::textChanged, this, &TfmStation::UpdateControls);
    // Enter starts the station only while the button allows it: operator not blank and no station
    // running.
    connect(edtOperator, &QLineEdit::returnPressed, this, [this] {
        if (btnStart->isEnabled())
            StartStation();
    });
}

QWidget* TfmStation::CreateSettings() {
    auto* box = new QWidget(this);
    auto* form = new QFormLayout(box);
    edtOperator = new QLineEdit(box);
    edtOperator->setMaxLength(kReportNameMaxLength);
    edtOperator->setPlaceholderText(QStringLiteral("Votre nom"));
    form->addRow(QStringLiteral("&Opérateur :"), edtOperator);
    edtStation = new QLineEdit(box);
    edtStation->setMaxLength(kReportNameMaxLength);
    form->addRow(QStringLiteral("P&oste :"), edtStation);
    auto* planRow = new QHBoxLayout;
    edtPlan = new QLineEdit(box);
    btnPlan = new QPushButton(QStringLiteral("Choisir…"), box);
    planRow->addWidget(edtPlan, 1);
    planRow->addWidget(btnPlan);
    form->addRow(QStringLiteral("Plan de test :"), planRow);
    lblPlan = new QLabel(box);
    lblPlan->setTextFormat(Qt::PlainText);
    form->addRow(QString(), lblPlan);
    auto* reportsRow = new QHBoxLayout;
    edtReports = new QLineEdit(box);
    btnReports = new QPushButton(QStringLiteral("Choisir…"), box);
    reportsRow->addWidget(edtReports, 1);
    reportsRow->addWidget(btnReports);
    form->addRow(QStringLiteral("Dossier des rapports :"), reportsRow);
    edtPattern = new QLineEdit(box);
    form->addRow(QStringLiteral("&Nom des fichiers :"), edtPattern);
    auto* kinds = new QHBoxLayout;
    chkPdf = new QCheckBox(QStringLiteral("PDF"), box);
    chkCsv = new QCheckBox(QStringLiteral("CSV"), box);
    chkJson = new QCheckBox(QStringLiteral("JSON"), box);
    for (QCheckBox* check : {chkPdf, chkCsv, chkJson})
        kinds->addWidget(check);
    kinds->addStretch();
    form->addRow(QStringLiteral("Rapports :"), kinds);
    spnSockets = new QSpinBox(box);
    // At least one socket, at most kStationMaxSockets.
    spnSockets->setRange(1, kStationMaxSockets);
    form->addRow(QStringLiteral("&Supports :"), spnSockets);
    connect(edtPlan, &QLineEdit::editingFinished, this, &TfmStation::ShowPlan);
    connect(btnPlan, &QPushButton::clicked, this, &TfmStation::ChoosePlan);
    connect(btnReports, &QPushButton::clicked, this, &TfmStation::ChooseReports);
    return box;
}

// Defaults for absent keys: the pattern kStationDefaultPattern, only PDF, and kStationMaxSockets
// sockets.
void TfmStation::LoadSettings() {
    const QSettings settings;
    edtOperator->setText(TOperatorSettings::Operator());
    edtStation->setText(TOperatorSettings::Station());
    edtPlan->setText(settings.value(QLatin1String(kPlanKey)).toString());
    edtReports->setText(settings.value(QLatin1String(kReportsKey)).toString());
    edtPattern->setText(
        settings.value(QLatin1String(kPatternKey), QString::fromLatin1(kStationDefaultPattern))
            .toString());
    const QString kinds =
        settings.value(QLatin1String(kKindsKey), QStringLiteral("pdf")).toString();
    // Matched by substring: a stored "pdf,json" ticks PDF and JSON.
    chkPdf->setChecked(kinds.contains(QLatin1String("pdf")));
    chkCsv->setChecked(kinds.contains(QLatin1String("csv")));
    chkJson->setChecked(kinds.contains(QLatin1String("json")));
    // The spin box keeps any stored value inside its range.
    spnSockets->setValue(settings.value(QLatin1String(kSocketsKey), kStationMaxSockets).toInt());
    ShowPlan();
}

// Called only from StartStation once the form has passed Settings, so a rejected form is never
// remembered.
void TfmStation::SaveSettings() const {
    QSettings settings;
    settings.setValue(QLatin1String(kPlanKey), edtPlan->text());
    settings.setValue(QLatin1String(kReportsKey), edtReports->text());
    settings.setValue(QLatin1String(kPatternKey), edtPattern->text());
    QStringList kinds;
    if (chkPdf->isChecked())
        kinds << QStringLiteral("pdf");
    if (chkCsv->isChecked())
        kinds << QStringLiteral("csv");
    if (chkJson->isChecked())
        kinds << QStringLiteral("json");
    // With no box ticked this stores an empty string; the key then exists, so LoadSettings's "pdf"
    // default no longer applies and all three boxes come back unticked.
    settings.setValue(QLatin1String(kKindsKey), kinds.join(QLatin1Char(',')));
    settings.setValue(QLatin1String(kSocketsKey), spnSockets->value());
}

// The plan's name and revision, as the reports will print them.
void TfmStation::ShowPlan() {
    // A blank path is not loaded at all.
    if (edtPlan->text().isEmpty()) {
        lblPlan->setText(QStringLiteral("aucun plan choisi"));
        return;
    }
    TQualifyPlan plan;
    QString why;
    // The file is read again on each call, so a plan changed on disk shows on the next edit or
    // start.
    if (LoadQualifyPlan(edtPlan->text(), plan, &why))
        lblPlan->setText(QStringLiteral("%1, révision %2").arg(plan.Name).arg(plan.Revision));
    else
        lblPlan->setText(QStringLiteral("plan refusé : %1").arg(why));
}

void TfmStation::ChoosePlan() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Plan de test"), edtPlan->text(), QStringLiteral("Plans (*.json)"));
    // Cancelling leaves the path as it was.
    if (path.isEmpty())
        return;
    edtPlan->setText(path);
    ShowPlan();
}

void TfmStation::ChooseReports() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Dossier des rapports"), edtReports->text());
    if (!folder.isEmpty())
        edtReports->setText(folder);
}

// Checks in this order and stops at the first failure, with Why as its reason: the operator
// (trimmed, so only spaces counts as none), the plan, the records database location, then
// Settings.Problem for the rest. True only when Problem gives an empty text.
bool TfmStation::Settings(TStationSettings& Settings, QString& Why) const {
    const QString name = edtOperator->text().trimmed();
    if (name.isEmpty() || !IsReportName(name)) {
        Why = QStringLiteral("indiquez l'opérateur");
        return false;
    }
    Settings.Operator = name;
    Settings.Station = edtStation->text().trimmed();
    Settings.PlanPath = edtPlan->text();
    if (!LoadQualifyPlan(Settings.PlanPath, Settings.Plan, &Why)) {
        // LoadQualifyPlan has just written its reason into Why; the prefix is added to it.
        Why = QStringLiteral("plan refusé : %1").arg(Why);
        return false;
    }
    Settings.ReportFolder = edtReports->text();
    Settings.FileNamePattern = edtPattern->text();
    Settings.Reports = {chkPdf->isChecked(), chkCsv->isChecked(), chkJson->isChecked()};
    Settings.Sockets = spnSockets->value();
    // The database location is the program-wide setting, not one of the station's keys.
    const QString database = QSettings().value(QLatin1String(kRecordsDatabaseKey)).toString();
    const auto location = TRecordsLocation::Parse(database, &Why);
    // Why keeps what Parse wrote.
    if (!location)
        return false;
    Settings.Records = *location;
    Why = Settings.Problem();
    return Why.isEmpty();
}

bool TfmStation::StartStation() {
    // A running station is left as it is; the form is not read again.
    if (FStation != nullptr)
        return true;
    // So the plan label matches the file about to be checked.
    ShowPlan();
    TStationSettings settings;
    QString why;
    if (!Settings(settings, why)) {
        lblStatus->setText(why);
        return false;
    }
    TOperatorSettings::SetOperator(settings.Operator);
    // A blank station field keeps the station already remembered.
    if (!settings.Station.isEmpty())
        TOperatorSettings::SetStation(settings.Station);
    SaveSettings();
    // A new station numbers its sockets afresh.
    for (TSocketPanel* panel : FPanels)
        delete panel;
    FPanels.clear();
    FStation = std::make_unique<TStation>(settings);
    // Connected before Start, so signals the station emits while starting reach the panels.
    ConnectStation();
    if (!FStation->Start(&why)) {
        // A failed start leaves no station; the old panels are already gone.
        FStation.reset();
        lblStatus->setText(why);
        return false;
    }
    lblStatus->setText(QStringLiteral("Poste démarré : branchez les interfaces."));
    UpdateControls();
    return true;
}

void TfmStation::StopStation() {
    if (FStation == nullptr)
        return;
    // The runs going end INCOMPLET, reported and recorded, on their panels.
    FStation->Stop();
    FStation.reset();
    lblStatus->setText(QStringLiteral("Poste arrêté."));
    UpdateControls();
}

void TfmStation::ConnectStation() {
    TStation* station = FStation.get();
    connect(station, &TStation::SocketAdded, this, &TfmStation::AddPanel);
    // A unit can start on a socket whose SocketAdded never created a panel; one is made here
    // first.
    connect(station, &TStation::UnitStarted, this, [this, station](int socket) {
        if (socket >= PanelCount())
            AddPanel(socket);
        if (TSocketPanel* panel = Panel(socket)) {
            panel->ShowStarted();
            panel->ShowSerial(station->Socket(socket)->Serial());
        }
    });
    connect(station, &TStation::Progress, this, [this](int socket, int done, int total) {
        if (TSocketPanel* panel = Panel(socket))
            panel->ShowProgress(done, total);
    });
    connect(station, &TStation::SerialNeeded, this, [this](int socket, const QString& why) {
        if (TSocketPanel* panel = Panel(socket))
            panel->AskSerial(why);
    });
    connect(station, &TStation::Notice, this, [this](int socket, const QString& text) {
        if (TSocketPanel* panel = Panel(socket))
            panel->ShowNotice(text);
    });
    connect(station, &TStation::UnitFinished, this,
            [this](int socket, const TStationOutcome& outcome) {
                if (TSocketPanel* panel = Panel(socket))
                    panel->ShowOutcome(outcome);
                // Called whether or not a panel matches the socket.
                TRunRecorder::Instance().RefreshWaiting();
            });
    connect(station, &TStation::UnitRemoved, this, [this](int socket) {
        if (TSocketPanel* panel = Panel(socket))
            panel->ShowRemoved();
    });
    // Each problem replaces whatever status was shown.
    connect(station, &TStation::Problem, lblStatus, &QLabel::setText);
}

void TfmStation::AddPanel(int Socket) {
    // A socket reused for another port (no port known) keeps its panel.
    if (Socket < PanelCount())
        return;
    // Named from the saved map by port path, so a name follows the interface's port, not its
    // socket number; a saved name is passed on to the station.
    const TStationSocket* socket = FStation->Socket(Socket);
    const QString port = socket->Port();
    const QString name = SocketNames().value(port).toString();
    if (!name.isEmpty())
        FStation->SetSocketName(port, name);
    auto* panel = new TSocketPanel(port, name, this);
    panel->setObjectName(QStringLiteral("pnlSocket%1").arg(Socket));
    // Socket 5, for example, lands in row 1, column 1.
    FPanelGrid->addWidget(panel, Socket / kPanelColumns, Socket % kPanelColumns);
    FPanels.push_back(panel);
    // An empty name is accepted and clears it; any other name that fails IsReportName is dropped
    // without a message. The name is saved even after the station has stopped.
    connect(panel, &TSocketPanel::NameEdited, this, [this, port](const QString& edited) {
        if (!edited.isEmpty() && !IsReportName(edited))
            return;
        QVariantMap names = SocketNames();
        names.insert(port, edited);
        QSettings().setValue(QLatin1String(kNamesKey), names);
        if (FStation != nullptr)
            FStation->SetSocketName(port, edited);
    });
    // With no station, or a serial the station refuses, the panel is told so; otherwise it shows
    // the serial as the station holds it, not as typed.
    connect(panel, &TSocketPanel::SerialEntered, this, [this, Socket, panel](const QString& typed) {
        if (FStation == nullptr || !FStation->ProvideSerial(Socket, typed))
            panel->SerialRefused();
        else
            panel->ShowSerial(FStation->Socket(Socket)->Serial());
    });
}

// Negative or unknown sockets give nullptr, which the signal handlers skip.
TSocketPanel* TfmStation::Panel(int Socket) const {
    return Socket >= 0 && Socket < PanelCount() ? FPanels[static_cast<std::size_t>(Socket)]
                                                : nullptr;
}

// While a station runs, no setting can change, so the form stays what the station was started
// with. Start needs only a non-blank operator here; Settings does the full check.
void TfmStation::UpdateControls() {
    const bool running = FStation != nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{edtOperator, edtStation, edtPlan, btnPlan,
                                                      edtReports, btnReports, edtPattern, chkPdf,
                                                      chkCsv, chkJson, spnSockets})
        w->setEnabled(!running);
    btnStart->setEnabled(!running && !edtOperator->text().trimmed().isEmpty());
    btnStop->setEnabled(running);
}

// Stops the runs before the window closes; the destructor's later StopStation then does nothing.
void TfmStation::closeEvent(QCloseEvent* event) {
    StopStation();
    QDialog::closeEvent(event);
}
