#include "app/frmQualify.h"

#include "app/TRunRecorder.h"

#include "app/TQualifyGrid.h"
#include "app/TQualifyHost.h"
#include "app/uDeviceText.h"
#include "app/uQualifySummary.h"
#include "app/uToolWindows.h"
#include "hid/HidDevice.h"
#include "inspect/HexText.h"
#include "interface/InterfaceWriter.h"
#include "qualify/QualifyWriters.h"
#include "qualify/pdf/QualifyPdf.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int kRefreshMs = 100;

QString Duration(std::chrono::milliseconds left) {
    const auto seconds = (left.count() + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1 min %2 s")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TfmQualify::TfmQualify(TQualifyHost& Host, QWidget* Parent)
    : QDialog(Parent, Qt::Window), FHost(Host) {
    setObjectName(QStringLiteral("fmQualify"));
    setWindowTitle(QStringLiteral("Test automatique des voies"));
    SetUpToolWindow(this);
    CreateControls();
    AddSaveShortcuts();
    FRefresh.setInterval(kRefreshMs);
    connect(&FRefresh, &QTimer::timeout, this, &TfmQualify::RefreshProgress);
    connect(&FEngine, &TQualifyEngine::Finished, this, &TfmQualify::RunFinished);
    FHost.WatchHeldDevice(this, [this] { ShowDevice(); });
    ShowDevice();
    UpdateControls();
}

TfmQualify::~TfmQualify() {
    FEngine.Stop(); // gives the handlers back and writes the operator's report
    FPort.reset();
    if (FCommandsLocked)
        FHost.UnlockCommands();
}

void TfmQualify::CreateControls() {
    auto* sequences = new QGroupBox(QStringLiteral("&Séquences"), this);
    auto* sequenceLayout = new QGridLayout(sequences);
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i) {
        chkSequences[i] = new QCheckBox(SequenceLabel(kQualifySequences[i]), sequences);
        chkSequences[i]->setObjectName(QStringLiteral("chk_") + SequenceId(kQualifySequences[i]));
        chkSequences[i]->setChecked(true);
        sequenceLayout->addWidget(chkSequences[i], static_cast<int>(i), 0);
    }
    spnPatterns = new QSpinBox(sequences);
    spnPatterns->setObjectName(QStringLiteral("spnPatterns"));
    spnPatterns->setRange(1, kQualifyMaxPatterns);
    spnPatterns->setValue(16);
    spnPatterns->setSuffix(QStringLiteral(" motifs"));
    spnPatterns->setMinimumWidth(spnPatterns->sizeHint().width() + 16);
    sequenceLayout->addWidget(spnPatterns, static_cast<int>(kQualifySequences.size()) - 1, 1);

    auto* settings = new QGroupBox(QStringLiteral("Rég&lages"), this);
    auto* form = new QFormLayout(settings);
    spnRepetitions = new QSpinBox(settings);
    spnRepetitions->setObjectName(QStringLiteral("spnRepetitions"));
    spnRepetitions->setRange(1, kQualifyMaxRepetitions);
    form->addRow(QStringLiteral("&Répétitions de chaque séquence :"), spnRepetitions);
    edtSeed = new QLineEdit(settings);
    edtSeed->setObjectName(QStringLiteral("edtSeed"));
    edtSeed->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,19}")), edtSeed));
    edtSeed->setText(QString::number(QRandomGenerator::global()->generate()));
    edtSeed->setToolTip(QStringLiteral("La même graine rejoue les mêmes motifs aléatoires."));
    form->addRow(QStringLiteral("&Graine des motifs aléatoires :"), edtSeed);
    spnTimeout = new QSpinBox(settings);
    spnTimeout->setObjectName(QStringLiteral("spnTimeout"));
    spnTimeout->setRange(1, kQualifyMaxTimeoutMs);
    spnTimeout->setValue(100);
    spnTimeout->setSuffix(QStringLiteral(" ms"));
    form->addRow(QStringLiteral("Délai d'a&ttente de l'accusé :"), spnTimeout);

    lblDevice = new QLabel(this);
    lblDevice->setObjectName(QStringLiteral("lblDevice"));
    lblDevice->setTextFormat(Qt::PlainText); // the device chose these strings
    lblDevice->setWordWrap(true);
    btnStart = new QPushButton(QStringLiteral("&Démarrer"), this);
    btnStop = new QPushButton(QStringLiteral("&Arrêter"), this);
    btnSavePdf = new QPushButton(QStringLiteral("Enregistrer en &PDF..."), this);
    btnSaveCsv = new QPushButton(QStringLiteral("Enregistrer en &CSV..."), this);
    btnClose = new QPushButton(QStringLiteral("&Fermer"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnSavePdf->setObjectName(QStringLiteral("btnSavePdf"));
    btnSaveCsv->setObjectName(QStringLiteral("btnSaveCsv"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnStart, &QPushButton::clicked, this, &TfmQualify::Start);
    connect(btnStop, &QPushButton::clicked, this, &TfmQualify::Stop);
    connect(btnSavePdf, &QPushButton::clicked, this, &TfmQualify::AskAndSavePdf);
    connect(btnSaveCsv, &QPushButton::clicked, this, &TfmQualify::AskAndSaveCsv);
    connect(btnClose, &QPushButton::clicked, this, &TfmQualify::close);
    // Enter starts a run and never does anything else: no button takes it
    // because it has the focus, and Démarrer is disabled while a run goes
    // on, so Enter can neither stop a run nor close the window under it.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    btnStart->setDefault(true);

    pbSteps = new QProgressBar(this);
    pbSteps->setObjectName(QStringLiteral("pbSteps"));
    pbSteps->setFormat(QStringLiteral("%v / %m"));
    pbSteps->setValue(0);
    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setTextFormat(Qt::PlainText);
    grdChannels = new TQualifyGrid(this);
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setTextFormat(Qt::PlainText); // device texts and paths land here
    lblSummary->setWordWrap(true);
    lblSummary->setMinimumWidth(330);
    lblSummary->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* left = new QVBoxLayout;
    left->addWidget(lblDevice);
    left->addWidget(sequences);
    left->addWidget(settings);
    auto* commands = new QHBoxLayout;
    commands->addWidget(btnStart);
    commands->addWidget(btnStop);
    left->addLayout(commands);
    left->addWidget(pbSteps);
    left->addWidget(lblProgress);
    left->addWidget(lblSummary, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Résultat par voie (survoler une case pour le "
                                               "diagnostic) :"),
                                this));
    right->addWidget(grdChannels);
    right->addStretch(1);
    auto* saving = new QHBoxLayout;
    saving->addWidget(btnSavePdf);
    saving->addWidget(btnSaveCsv);
    right->addLayout(saving);
    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    closing->addWidget(btnClose);
    right->addLayout(closing);

    auto* main = new QHBoxLayout(this);
    main->addLayout(left, 1);
    main->addLayout(right);
}

TQualifyConfig TfmQualify::Config() const {
    TQualifyConfig config;
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
        if (chkSequences[i]->isChecked())
            config.Entries.push_back(
                TPlanEntry{kQualifySequences[i], spnRepetitions->value(), spnPatterns->value()});
    config.Seed = edtSeed->text().toULongLong();
    config.Timeout = std::chrono::milliseconds(spnTimeout->value());
    return config;
}

THidDevice* TfmQualify::DeviceToTest(QString& Why) {
    THidDevice* device = FHost.HeldDevice();
    if (device == nullptr) {
        Why = QStringLiteral("Interface non détectée : branchez-la pour la tester.");
        return nullptr;
    }
    if (!IsInterface(device)) {
        const HIDD_ATTRIBUTES& a = device->Attributes();
        Why = QStringLiteral("Test refusé : le périphérique %1:%2 « %3 » n'est pas l'interface "
                             "256 voies (son nom de produit ne contient pas « quivane »).")
                  .arg(QString::fromStdString(kinspect::Hex4(a.VendorID)),
                       QString::fromStdString(kinspect::Hex4(a.ProductID)),
                       ShownDeviceText(device->ProductName()));
        return nullptr;
    }
    return device;
}

// Product, serial number and path of the device a run would drive, or why
// there is none; refreshed whenever the held device changes.
void TfmQualify::ShowDevice() {
    if (FEngine.Running())
        return; // the run's own device stays shown
    QString why;
    THidDevice* device = DeviceToTest(why);
    if (device == nullptr) {
        lblDevice->setText(why);
    } else {
        const QString serial = ShownDeviceText((device->SerialNumber()));
        lblDevice->setText(
            QStringLiteral("Interface testée : %1\nNuméro de série : %2\nChemin : %3")
                .arg(ShownDeviceText((device->ProductName())),
                     serial.isEmpty() ? QStringLiteral("(aucun)") : serial,
                     ShownDeviceText((device->PnPInfo()->DevicePath()))));
    }
    UpdateControls();
}

void TfmQualify::Start() {
    if (FEngine.Running())
        return;
    QString why;
    THidDevice* device = DeviceToTest(why);
    if (device == nullptr) {
        lblSummary->setText(why);
        return;
    }
    TQualifyConfig config = Config();
    // The operator's own report goes out last, as the window would write it.
    config.FinalReport = FHost.OperatorReport();

    FPort = std::make_unique<THidQualifyPort>(device, FHost.HeldDeviceWriter());
    FPort->SetOnWritten([this](THidDevice* HidDev, const BYTE* Report, std::size_t Length) {
        FHost.NoteReportWritten(HidDev, Report, static_cast<DWORD>(Length));
    });
    if (!FEngine.Start(config, FPort.get())) {
        lblSummary->setText(FEngine.StartProblem());
        FPort.reset();
        return;
    }
    FHost.LockCommands();
    FCommandsLocked = true;
    FHasResult = false;
    grdChannels->Clear();
    pbSteps->setRange(0, FEngine.StepsTotal());
    pbSteps->setValue(0);
    lblSummary->setText(QStringLiteral("Test en cours..."));
    FRefresh.start();
    RefreshProgress();
    UpdateControls();
}

void TfmQualify::Stop() {
    FEngine.Stop();
}

void TfmQualify::RunFinished() {
    FRefresh.stop();
    FPort.reset();
    if (FCommandsLocked) {
        FCommandsLocked = false;
        FHost.UnlockCommands();
    }
    FHasResult = true;
    RefreshProgress();
    const QString unrecorded = TRunRecorder::Instance().Record(FEngine.Result());
    lblSummary->setText(unrecorded.isEmpty() ? SummaryText()
                                             : SummaryText() + QLatin1Char('\n') + unrecorded);
    UpdateControls();
}

void TfmQualify::RefreshProgress() {
    const TQualifyResult& r = FEngine.Result();
    pbSteps->setMaximum(std::max(r.StepsTotal, 1));
    pbSteps->setValue(r.StepsDone);
    QString text = QStringLiteral("%1 étapes sur %2").arg(r.StepsDone).arg(r.StepsTotal);
    if (FEngine.Running())
        text += QStringLiteral(", temps restant : ") + Duration(FEngine.TimeLeft());
    lblProgress->setText(text);
    grdChannels->SetChannels(r.Channels);
}

QString TfmQualify::SummaryText() const {
    return QualifySummaryText(FEngine.Result());
}

void TfmQualify::UpdateControls() {
    const bool running = FEngine.Running();
    for (QCheckBox* box : chkSequences)
        box->setEnabled(!running);
    for (QWidget* w : {static_cast<QWidget*>(spnPatterns), static_cast<QWidget*>(spnRepetitions),
                       static_cast<QWidget*>(edtSeed), static_cast<QWidget*>(spnTimeout)})
        w->setEnabled(!running);
    btnStart->setEnabled(!running);
    btnStop->setEnabled(running);
    btnSavePdf->setEnabled(!running && FHasResult);
    btnSaveCsv->setEnabled(!running && FHasResult);
}

bool TfmQualify::SavePdf(const QString& path) {
    QString error;
    if (!FHasResult || !WriteQualifyPdf(FEngine.Result(), path, &error)) {
        lblSummary->setText(SummaryText() + QLatin1Char('\n') + error);
        return false;
    }
    lblSummary->setText(SummaryText() + QStringLiteral("\nRapport enregistré : ") + path);
    return true;
}

bool TfmQualify::SaveCsv(const QString& path) {
    QString error;
    if (!FHasResult || !WriteQualifyCsv(FEngine.Result(), path, &error)) {
        lblSummary->setText(SummaryText() + QLatin1Char('\n') + error);
        return false;
    }
    lblSummary->setText(SummaryText() + QStringLiteral("\nTableau enregistré : ") + path);
    return true;
}

// Ctrl+S saves the report, Ctrl+Maj+S the table of the channels: each
// through its button, so only while there is a result to save.
void TfmQualify::AddSaveShortcuts() {
    ActSavePdf = new QAction(this);
    ActSavePdf->setObjectName(QStringLiteral("ActSavePdf"));
    ActSavePdf->setShortcut(QKeySequence::Save);
    ActSaveCsv = new QAction(this);
    ActSaveCsv->setObjectName(QStringLiteral("ActSaveCsv"));
    ActSaveCsv->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    addActions({ActSavePdf, ActSaveCsv});
    connect(ActSavePdf, &QAction::triggered, btnSavePdf, &QPushButton::click);
    connect(ActSaveCsv, &QAction::triggered, btnSaveCsv, &QPushButton::click);
    btnSavePdf->setToolTip(QStringLiteral("Enregistre le rapport en PDF (Ctrl+S)"));
    btnSaveCsv->setToolTip(QStringLiteral("Enregistre le tableau des voies en CSV (Ctrl+Maj+S)"));
}

void TfmQualify::AskAndSavePdf() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer le rapport en PDF"),
                                     SuggestedFileName(FEngine.Result(), QStringLiteral("pdf")),
                                     QStringLiteral("Documents PDF (*.pdf)"));
    if (!path.isEmpty())
        SavePdf(path);
}

void TfmQualify::AskAndSaveCsv() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer le tableau des voies en CSV"),
        SuggestedFileName(FEngine.Result(), QStringLiteral("csv")),
        QStringLiteral("Fichiers CSV (*.csv)"));
    if (!path.isEmpty())
        SaveCsv(path);
}

// Closing the window ends a run, nothing goes on out of sight; during a run
// the operator is asked first, since the run's result would be partial.
bool TfmQualify::MayCloseDuringRun() {
    if (!FEngine.Running())
        return true;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Test en cours"),
        QStringLiteral("Un test est en cours. L'arrêter et fermer la fenêtre ?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    FEngine.Stop();
    return true;
}

void TfmQualify::closeEvent(QCloseEvent* event) {
    if (!MayCloseDuringRun()) {
        event->ignore();
        return;
    }
    FEngine.Stop();
    QDialog::closeEvent(event);
}

void TfmQualify::reject() {
    if (!MayCloseDuringRun())
        return;
    FEngine.Stop();
    QDialog::reject();
}
