/*
 * The qualification window lets the operator pick a test plan, adjust its sequences and settings,
 * and run it on the host's held device. The plan comes from the two built-in plans or from one
 * opened file. FPlan holds the chosen plan, FPlanEdited says whether the controls have strayed
 * from it, and FShowingPlan silences the edit handlers while a plan is being loaded into the
 * controls; Config() and CurrentPlan() read these three to decide where a run's settings come
 * from. Start wraps the device in a THidQualifyPort and hands it to TQualifyEngine, then a timer
 * repaints the progress and channel grid. The engine's Finished signal leads to RunFinished, which
 * releases the port, unlocks the host's command buttons, records the result and enables saving.
 */
#include "app/frmQualify.h"

#include "app/TRunRecorder.h"

#include "app/TOperatorSettings.h"
#include "app/TQualifyGrid.h"
#include "app/TQualifyHost.h"
#include "app/uCsvDialog.h"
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
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QScrollArea>
#include <QSpinBox>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

// Ten refreshes a second of the progress line and the channel grid while a run goes on.
constexpr int kRefreshMs = 100;

// Formats a remaining time for the progress line, e.g. 59001 ms gives 60 s, shown as "1 min 00 s",
// and 125000 ms gives "2 min 05 s".
QString Duration(std::chrono::milliseconds left) {
    // Rounds up to whole seconds, so 400 ms left shows "1 s" rather than "0 s" while the run is
    // still going.
    const auto seconds = (left.count() + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1 min %2 s")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The order matters: the plan connections show the default plan through every control, and the
// shortcuts click the save buttons, so both come after CreateControls.
TfmQualify::TfmQualify(TQualifyHost& Host, QWidget* Parent)
    : QDialog(Parent, Qt::Window), FHost(Host) {
    setObjectName(QStringLiteral("fmQualify"));
    setWindowTitle(QStringLiteral("Test automatique des voies"));
    SetUpToolWindow(this);
    CreateControls();
    // ChoosePlan runs inside this call and reaches ShowPlan and ShowPlanName, which read every
    // plan control and edtSeed; those must already exist.
    ConnectPlanControls();
    AddSaveShortcuts();
    FRefresh.setInterval(kRefreshMs);
    connect(&FRefresh, &QTimer::timeout, this, &TfmQualify::RefreshProgress);
    connect(&FEngine, &TQualifyEngine::Finished, this, &TfmQualify::RunFinished);
    // The device line and the simulation banner follow the host's held device; the direct call
    // below fills them in for the first time.
    FHost.WatchHeldDevice(this, [this] { ShowDevice(); });
    ShowDevice();
    UpdateControls();
}

// The engine stops before the port goes, since the engine was started with the port's raw pointer.
TfmQualify::~TfmQualify() {
    FEngine.Stop(); // gives the handlers back and writes the operator's report
    FPort.reset();
    // Unlocks only if this window's run took the lock, so each LockCommands of this window is
    // matched by exactly one UnlockCommands.
    if (FCommandsLocked)
        FHost.UnlockCommands();
}

void TfmQualify::CreateControls() {
    auto* sequences = new QGroupBox(QStringLiteral("&Séquences"), this);
    auto* sequenceLayout = new QGridLayout(sequences);
    chkFastScreen = new QCheckBox(SequenceLabel(TQualifySequence::FastScreen), sequences);
    chkFastScreen->setObjectName(QStringLiteral("chk_") + SequenceId(TQualifySequence::FastScreen));
    sequenceLayout->addWidget(chkFastScreen, 0, 0, 1, 2);
    // chkSequences[i] stands for kQualifySequences[i]; the boxes take rows 1 and on, because row 0
    // holds the fast-screen box.
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i) {
        chkSequences[i] = new QCheckBox(SequenceLabel(kQualifySequences[i]), sequences);
        chkSequences[i]->setObjectName(QStringLiteral("chk_") + SequenceId(kQualifySequences[i]));
        sequenceLayout->addWidget(chkSequences[i], static_cast<int>(i) + 1, 0);
    }
    spnPatterns = new QSpinBox(sequences);
    spnPatterns->setObjectName(QStringLiteral("spnPatterns"));
    spnPatterns->setRange(1, kQualifyMaxPatterns);
    // This and the timeout's 100 ms are replaced by ShowPlan as soon as ConnectPlanControls shows
    // the default plan.
    spnPatterns->setValue(16);
    spnPatterns->setSuffix(QStringLiteral(" motifs"));
    // Row kQualifySequences.size() is the last sequence box's row, so the pattern count sits in
    // column 1 beside that box.
    sequenceLayout->addWidget(spnPatterns, static_cast<int>(kQualifySequences.size()), 1);

    auto* settings = new QGroupBox(QStringLiteral("Rég&lages"), this);
    auto* form = new QFormLayout(settings);
    spnRepetitions = new QSpinBox(settings);
    spnRepetitions->setObjectName(QStringLiteral("spnRepetitions"));
    spnRepetitions->setRange(1, kQualifyMaxRepetitions);
    form->addRow(QStringLiteral("&Répétitions de chaque séquence :"), spnRepetitions);
    edtSeed = new QLineEdit(settings);
    edtSeed->setObjectName(QStringLiteral("edtSeed"));
    // At most 19 digits: even 9999999999999999999 stays below the unsigned 64-bit limit of about
    // 1.8e19, so toULongLong never overflows on this field.
    edtSeed->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,19}")), edtSeed));
    // A fresh 32-bit seed for each window; a plan with a fixed seed overwrites it in ShowPlan.
    edtSeed->setText(QString::number(QRandomGenerator::global()->generate()));
    edtSeed->setToolTip(QStringLiteral("La même graine rejoue les mêmes motifs aléatoires."));
    form->addRow(QStringLiteral("&Graine des motifs aléatoires :"), edtSeed);
    spnTimeout = new QSpinBox(settings);
    spnTimeout->setObjectName(QStringLiteral("spnTimeout"));
    spnTimeout->setRange(1, kQualifyMaxTimeoutMs);
    spnTimeout->setValue(100);
    spnTimeout->setSuffix(QStringLiteral(" ms"));
    form->addRow(QStringLiteral("Délai d'a&ttente de l'accusé :"), spnTimeout);
    edtOperator = new QLineEdit(TOperatorSettings::Operator(), settings);
    edtOperator->setObjectName(QStringLiteral("edtOperator"));
    // The same limit that IsReportName enforces in TakeIdentity, so typing cannot go past what a
    // run would accept by length.
    edtOperator->setMaxLength(kReportNameMaxLength);
    edtOperator->setPlaceholderText(QStringLiteral("nom de l'opérateur"));
    form->addRow(QStringLiteral("&Opérateur :"), edtOperator);
    edtStation = new QLineEdit(TOperatorSettings::Station(), settings);
    edtStation->setObjectName(QStringLiteral("edtStation"));
    edtStation->setMaxLength(kReportNameMaxLength);
    edtStation->setPlaceholderText(QSysInfo::machineHostName());
    form->addRow(QStringLiteral("Post&e :"), edtStation);
    // Typing in a field that TakeIdentity marked red clears the mark.
    for (QLineEdit* field : {edtOperator, edtStation})
        connect(field, &QLineEdit::textEdited, this, [this, field] { MarkInvalid(field, false); });

    lblDevice = new QLabel(this);
    lblDevice->setObjectName(QStringLiteral("lblDevice"));
    lblDevice->setTextFormat(Qt::PlainText); // the device chose these strings
    lblDevice->setWordWrap(true);
    lblSimulation = new QLabel(QStringLiteral("SIMULATION"), this);
    lblSimulation->setObjectName(QStringLiteral("lblSimulation"));
    lblSimulation->setTextFormat(Qt::PlainText);
    lblSimulation->setWordWrap(true);
    // As loud as the reports' mark: nobody should take this run for a unit's.
    lblSimulation->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: #B00000; font-weight: bold; "
                       "padding: 2px; }"));
    // Shown only by ShowSimulation, when the device to test is simulated.
    lblSimulation->hide();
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
    // Shows steps done over steps total, e.g. "37 / 120".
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
    lblSummary->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Lets the operator copy paths and error texts out of the summary.
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // However long the summary, it scrolls: the window keeps its size and
    // its buttons their places while a run goes on.
    scrSummary = new QScrollArea(this);
    scrSummary->setObjectName(QStringLiteral("scrSummary"));
    scrSummary->setWidget(lblSummary);
    scrSummary->setWidgetResizable(true);
    scrSummary->setFrameShape(QFrame::NoFrame);
    scrSummary->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The Ignored vertical policy keeps the summary's length out of the layout's size; the minimum
    // keeps it 330 pixels wide and eight lines tall.
    scrSummary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    scrSummary->setMinimumSize(330, 8 * fontMetrics().lineSpacing());
    // The progress line changes at every refresh: its length must not
    // widen the window either.
    lblProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblProgress->setFixedHeight(fontMetrics().height()); // empty as full

    // Makes cmbPlan before planLabel names it as buddy, so Alt+N reaches the plan list.
    CreatePlanControls();
    auto* planRow = new QHBoxLayout;
    auto* planLabel = new QLabel(QStringLiteral("Pla&n :"), this);
    planLabel->setBuddy(cmbPlan);
    planRow->addWidget(planLabel);
    planRow->addWidget(cmbPlan, 1);
    auto* planFiles = new QHBoxLayout;
    planFiles->addWidget(btnOpenPlan);
    planFiles->addWidget(btnSavePlan);
    planFiles->addStretch(1);

    auto* left = new QVBoxLayout;
    left->addWidget(lblSimulation);
    left->addWidget(lblDevice);
    left->addLayout(planRow);
    left->addWidget(lblPlan);
    left->addLayout(planFiles);
    left->addWidget(sequences);
    left->addWidget(settings);
    auto* commands = new QHBoxLayout;
    commands->addWidget(btnStart);
    commands->addWidget(btnStop);
    left->addLayout(commands);
    left->addWidget(pbSteps);
    left->addWidget(lblProgress);
    left->addWidget(scrSummary, 1);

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

    // The left column takes the spare width; the right one keeps the grid's own width.
    auto* main = new QHBoxLayout(this);
    main->addLayout(left, 1);
    main->addLayout(right);
    // Runs last because it looks up every spin box and line edit among the children built above.
    KeepFieldsWhole();
}

// A field never gets narrower than it needs to show its widest value with
// its suffix ("100000 motifs"), however the window is sized. The plan list
// is bounded instead, so that a long plan name cannot widen the window.
void TfmQualify::KeepFieldsWhole() {
    cmbPlan->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbPlan->setMinimumContentsLength(24);
    // The ranges are already set, so each spin box's size hint covers its widest value with its
    // suffix.
    for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>())
        spin->setMinimumWidth(spin->sizeHint().width());
    for (QLineEdit* field : findChildren<QLineEdit*>())
        if (qobject_cast<QAbstractSpinBox*>(field->parentWidget()) == nullptr)
            field->setMinimumWidth(field->sizeHint().width());
    cmbPlan->setMinimumWidth(cmbPlan->sizeHint().width());
}

// For an edited plan, a name "Plan X" reaches the run and its reports as "Plan X (modifié)". The
// seed passed is the field's text read as an unsigned 64-bit number.
TQualifyConfig TfmQualify::Config() const {
    TQualifyConfig config = CurrentPlan().Config(edtSeed->text().toULongLong());
    if (FPlanEdited)
        config.PlanName += QStringLiteral(" (modifié)");
    return config;
}

// An edited plan takes its entries and timeout from the controls. The seed field counts only for a
// fixed-seed plan; for other plans the seed reaches the run through Config's argument instead.
TQualifyPlan TfmQualify::CurrentPlan() const {
    if (!FPlanEdited)
        return FPlan; // its entries as the file gives them, in its order
    TQualifyPlan plan = FPlan;
    plan.Entries = EntriesShown();
    plan.Timeout = std::chrono::milliseconds(spnTimeout->value());
    if (plan.SeedPolicy == TSeedPolicy::Fixed)
        plan.Seed = edtSeed->text().toULongLong();
    return plan;
}

// Rebuilds entries from the boxes: fast screen first, then the checked sequences in
// kQualifySequences order, all with the one repetition count. For example, fast screen plus Random
// with 3 repetitions and 32 patterns gives {FastScreen, 3} then {Random, 3, 32}. The file's order
// and any per-entry counts are lost.
std::vector<TPlanEntry> TfmQualify::EntriesShown() const {
    std::vector<TPlanEntry> entries;
    const int repetitions = spnRepetitions->value();
    if (chkFastScreen->isChecked())
        entries.push_back(TPlanEntry{TQualifySequence::FastScreen, repetitions});
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
        if (chkSequences[i]->isChecked())
            entries.push_back(TPlanEntry{kQualifySequences[i], repetitions,
                                         kQualifySequences[i] == TQualifySequence::Random
                                             ? spnPatterns->value()
                                             : TPlanEntry{}.Patterns});
    return entries;
}

// FPlans[0] and FPlans[1] match combo items 0 and 1; AddFilePlan puts a file's plan at index 2 of
// both.
void TfmQualify::CreatePlanControls() {
    cmbPlan = new QComboBox(this);
    cmbPlan->setObjectName(QStringLiteral("cmbPlan"));
    FPlans = {FastScreenPlan(), FullWalkingPlan()};
    cmbPlan->addItem(FPlans[0].Name);
    cmbPlan->addItem(FPlans[1].Name);
    cmbPlan->setToolTip(QStringLiteral("Le dépistage rapide trouve chaque défaut du modèle en "
                                       "quelques dizaines de pas et ne diagnostique en détail "
                                       "que les voies suspectes ; le plan complet joue toutes "
                                       "les séquences."));
    lblPlan = new QLabel(this);
    lblPlan->setObjectName(QStringLiteral("lblPlan"));
    lblPlan->setTextFormat(Qt::PlainText); // a plan file chose its name
    lblPlan->setWordWrap(true);
    btnOpenPlan = new QPushButton(QStringLiteral("O&uvrir un plan..."), this);
    btnOpenPlan->setObjectName(QStringLiteral("btnOpenPlan"));
    btnSavePlan = new QPushButton(QStringLiteral("Enreg&istrer le plan..."), this);
    btnSavePlan->setObjectName(QStringLiteral("btnSavePlan"));
    connect(btnOpenPlan, &QPushButton::clicked, this, &TfmQualify::AskAndOpenPlan);
    connect(btnSavePlan, &QPushButton::clicked, this, &TfmQualify::AskAndSavePlan);
}

// Once every control exists: the default plan shown, then every change the
// operator makes to it followed.
void TfmQualify::ConnectPlanControls() {
    connect(cmbPlan, &QComboBox::currentIndexChanged, this, &TfmQualify::ChoosePlan);
    // Any change to a sequence box, a count or the timeout marks the shown plan as edited.
    for (QCheckBox* box : chkSequences)
        connect(box, &QCheckBox::toggled, this, &TfmQualify::PlanControlsEdited);
    connect(chkFastScreen, &QCheckBox::toggled, this, &TfmQualify::PlanControlsEdited);
    for (QSpinBox* spin : {spnPatterns, spnRepetitions, spnTimeout})
        connect(spin, &QSpinBox::valueChanged, this, &TfmQualify::PlanControlsEdited);
    // The seed belongs to the plan only under a fixed-seed policy; otherwise changing it is a
    // per-run choice, not an edit.
    connect(edtSeed, &QLineEdit::textChanged, this, [this] {
        if (FPlan.SeedPolicy == TSeedPolicy::Fixed)
            PlanControlsEdited();
    });
    // The combo's index became 0 when its first item was added, before this connection existed, so
    // the first plan is shown by hand here.
    ChoosePlan(cmbPlan->currentIndex());
}

void TfmQualify::ChoosePlan(int index) {
    // Ignores an index of -1 (an emptied list) or any index that FPlans does not reach.
    if (index < 0 || static_cast<std::size_t>(index) >= FPlans.size())
        return;
    FPlan = FPlans[static_cast<std::size_t>(index)];
    ShowPlan(FPlan);
}

void TfmQualify::ShowPlan(const TQualifyPlan& plan) {
    // Set while the controls are filled, so the signal each setChecked or setValue raises does not
    // count as an operator's edit.
    FShowingPlan = true;
    auto has = [&](TQualifySequence kind) {
        return std::any_of(plan.Entries.begin(), plan.Entries.end(),
                           [kind](const TPlanEntry& e) { return e.Kind == kind; });
    };
    chkFastScreen->setChecked(has(TQualifySequence::FastScreen));
    for (std::size_t i = 0; i < kQualifySequences.size(); ++i)
        chkSequences[i]->setChecked(has(kQualifySequences[i]));
    // The controls offer one repetition count, so it is the first entry's count; an empty plan
    // shows 1.
    spnRepetitions->setValue(plan.Entries.empty() ? 1 : plan.Entries.front().Repetitions);
    const auto random =
        std::find_if(plan.Entries.begin(), plan.Entries.end(),
                     [](const TPlanEntry& e) { return e.Kind == TQualifySequence::Random; });
    spnPatterns->setValue(random != plan.Entries.end() ? random->Patterns : TPlanEntry{}.Patterns);
    spnTimeout->setValue(static_cast<int>(plan.Timeout.count()));
    // For other seed policies the field keeps its current seed.
    if (plan.SeedPolicy == TSeedPolicy::Fixed)
        edtSeed->setText(QString::number(plan.Seed));
    FShowingPlan = false;
    // Cleared after the controls are filled, so ShowPlanName below describes FPlan itself.
    FPlanEdited = false;
    ShowPlanName();
}

void TfmQualify::PlanControlsEdited() {
    if (FShowingPlan)
        return;
    FPlanEdited = true;
    ShowPlanName();
}

// Shows something like "Name, révision 3 : 120 pas, graine fixe", with the step count taken from
// the config a run would get now.
void TfmQualify::ShowPlanName() {
    const TQualifyConfig config = Config();
    QString text = QStringLiteral("%1, révision %2 : %3 pas")
                       .arg(config.PlanName)
                       .arg(config.PlanRevision)
                       .arg(config.TotalSteps());
    if (FPlan.SeedPolicy == TSeedPolicy::Fixed)
        text += QStringLiteral(", graine fixe");
    lblPlan->setText(text);
}

// The last file's plan takes the third place of the list.
void TfmQualify::AddFilePlan(const TQualifyPlan& plan, const QString& path) {
    const QString caption = QStringLiteral("%1 (rév. %2, %3)")
                                .arg(plan.Name)
                                .arg(plan.Revision)
                                .arg(QFileInfo(path).fileName());
    // Cuts the list back to the two built-in plans first, so at most one file plan is offered at a
    // time.
    FPlans.resize(2);
    FPlans.push_back(plan);
    {
        // Blocks the combo's signals while its items change, since ChoosePlan would otherwise run
        // while FPlans and the list disagree; the plan is chosen explicitly afterwards.
        const QSignalBlocker quiet(cmbPlan);
        while (cmbPlan->count() > 2)
            cmbPlan->removeItem(2);
        cmbPlan->addItem(caption);
        // The caption shows only the file name; the full path is in the item's tooltip.
        cmbPlan->setItemData(2, path, Qt::ToolTipRole);
        cmbPlan->setCurrentIndex(2);
    }
    ChoosePlan(2);
}

bool TfmQualify::OpenPlan(const QString& path) {
    TQualifyPlan plan;
    QString error;
    // On failure the list and the current plan stay as they were, and the loader's message goes to
    // the summary.
    if (!LoadQualifyPlan(path, plan, &error)) {
        lblSummary->setText(error);
        return false;
    }
    AddFilePlan(plan, path);
    lblSummary->setText(QStringLiteral("Plan ouvert : ") + path);
    return true;
}

// An edited revision 3 is saved as revision 4. AddFilePlan then makes the saved plan current,
// ShowPlan clears FPlanEdited, and saving it again unchanged writes revision 4 once more.
bool TfmQualify::SavePlan(const QString& path) {
    TQualifyPlan plan = CurrentPlan();
    if (FPlanEdited)
        ++plan.Revision; // what was signed as the previous revision is not this
    // A plan that fails its own check is never written, and the file list stays as it is.
    if (const QString problem = plan.Problem(); !problem.isEmpty()) {
        lblSummary->setText(QStringLiteral("Plan non enregistré : ") + problem);
        return false;
    }
    QString error;
    if (!SaveQualifyPlan(plan, path, &error)) {
        lblSummary->setText(QStringLiteral("Plan non enregistré : ") + error);
        return false;
    }
    AddFilePlan(plan, path);
    lblSummary->setText(QStringLiteral("Plan enregistré : ") + path);
    return true;
}

void TfmQualify::AskAndOpenPlan() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Ouvrir un plan de test"), QString(),
        QStringLiteral("Plans de test (*.json);;Tous les fichiers (*)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        OpenPlan(path);
}

void TfmQualify::AskAndSavePlan() {
    QString name = CurrentPlan().Name;
    // Each run of characters other than word characters and '-' becomes one '_', so "Plan
    // complet/v2" suggests "Plan_complet_v2.json".
    name.replace(QRegularExpression(QStringLiteral("[^\\w-]+")), QStringLiteral("_"));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer le plan de test"), name + QStringLiteral(".json"),
        QStringLiteral("Plans de test (*.json)"));
    if (!path.isEmpty())
        SavePlan(path);
}

// Shared by ShowDevice and Start, so the device line and the start check refuse the same devices.
// Why receives the refusal text.
THidDevice* TfmQualify::DeviceToTest(QString& Why) {
    THidDevice* device = FHost.HeldDevice();
    if (device == nullptr) {
        Why = QStringLiteral("Interface non détectée : branchez-la pour la tester.");
        return nullptr;
    }
    if (!IsInterface(device)) {
        const HIDD_ATTRIBUTES& a = device->Attributes();
        // The refusal names the device by its vendor and product IDs as four hex digits and by its
        // product name.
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
    // The banner appears only when a testable device is held and the host reports simulation.
    ShowSimulation(device != nullptr && FHost.Simulated());
    if (device == nullptr) {
        lblDevice->setText(why);
    } else {
        // An empty serial number is shown as "(aucun)".
        const QString serial = ShownDeviceText((device->SerialNumber()));
        lblDevice->setText(
            QStringLiteral("Interface testée : %1\nNuméro de série : %2\nChemin : %3")
                .arg(ShownDeviceText((device->ProductName())),
                     serial.isEmpty() ? QStringLiteral("(aucun)") : serial,
                     ShownDeviceText((device->PnPInfo()->DevicePath()))));
    }
    UpdateControls();
}

void TfmQualify::ShowSimulation(bool simulated) {
    lblSimulation->setVisible(simulated);
    if (!simulated)
        return;
    QStringList faults;
    // Takes the faults from the host at each call, so the banner shows the current set of faults.
    for (const QString& fault : FHost.InjectedFaults())
        faults << fault;
    lblSimulation->setText(
        faults.isEmpty() ? QStringLiteral("SIMULATION : interface simulée, sans défaut injecté")
                         : QStringLiteral("SIMULATION : interface simulée, défauts injectés : ") +
                               faults.join(QStringLiteral(", ")));
}

void TfmQualify::Start() {
    if (FEngine.Running())
        return;
    QString why;
    // Checked again here, since the held device may have changed since the device line was drawn.
    THidDevice* device = DeviceToTest(why);
    if (device == nullptr) {
        lblSummary->setText(why);
        return;
    }
    TQualifyConfig config = Config();
    // Refuses the run, with the faulty field focused, when the operator's or station's name is
    // missing or not accepted.
    if (!TakeIdentity(config))
        return;
    // Simulation and faults are read from the host at start time; the config's copy is what the
    // run's report carries.
    config.Simulated = FHost.Simulated();
    if (config.Simulated)
        config.InjectedFaults = FHost.InjectedFaults();
    ShowSimulation(config.Simulated); // the faults may have changed since shown
    // The operator's own report goes out last, as the window would write it.
    config.FinalReport = FHost.OperatorReport();

    // The port drives the held device through the host's own writer, and its hook forwards every
    // written report to the host, so the journal sees the test's reports as well.
    FPort = std::make_unique<THidQualifyPort>(device, FHost.HeldDeviceWriter());
    FPort->SetOnWritten([this](THidDevice* HidDev, const BYTE* Report, std::size_t Length) {
        FHost.NoteReportWritten(HidDev, Report, static_cast<DWORD>(Length));
    });
    // When the engine refuses to start, its reason is shown, the port is freed and nothing has
    // been locked or remembered.
    if (!FEngine.Start(config, FPort.get())) {
        lblSummary->setText(FEngine.StartProblem());
        FPort.reset();
        return;
    }
    // Remembered once a run carries them: the next window, and the
    // production station, start from the same names.
    TOperatorSettings::SetOperator(config.Operator);
    if (!config.Station.isEmpty())
        TOperatorSettings::SetStation(config.Station);
    // Locked only after a successful start; FCommandsLocked records it so that RunFinished or the
    // destructor unlocks exactly once.
    FHost.LockCommands();
    FCommandsLocked = true;
    FHasResult = false;
    grdChannels->Clear();
    // The engine's own total sets the first range; RefreshProgress then takes it from the result.
    pbSteps->setRange(0, FEngine.StepsTotal());
    pbSteps->setValue(0);
    lblSummary->setText(QStringLiteral("Test en cours..."));
    FRefresh.start();
    // Draws the first state at once instead of after the first 100 ms tick.
    RefreshProgress();
    UpdateControls();
}

// Asked in the window rather than in a dialog: the run waits for a name,
// the field that needs one has the focus and says so, nothing pops up.
bool TfmQualify::TakeIdentity(TQualifyConfig& config) {
    const QString operatorName = edtOperator->text().trimmed();
    const QString station = edtStation->text().trimmed();
    QString why;
    QLineEdit* faulty = nullptr;
    // The first failing check wins: an operator name is required, a station name only has to be
    // acceptable when one is given.
    if (operatorName.isEmpty()) {
        why = QStringLiteral("Indiquez le nom de l'opérateur avant de démarrer : il figure "
                             "sur le rapport.");
        faulty = edtOperator;
    } else if (!IsReportName(operatorName)) {
        why = QStringLiteral("Nom d'opérateur refusé : une seule ligne de texte visible, "
                             "%1 caractères au plus.")
                  .arg(kReportNameMaxLength);
        faulty = edtOperator;
    } else if (!station.isEmpty() && !IsReportName(station)) {
        why = QStringLiteral("Nom de poste refusé : une seule ligne de texte visible, "
                             "%1 caractères au plus.")
                  .arg(kReportNameMaxLength);
        faulty = edtStation;
    }
    if (faulty != nullptr) {
        lblSummary->setText(why);
        // The red border stays until the operator edits that field.
        MarkInvalid(faulty, true);
        faulty->setFocus();
        return false;
    }
    // An empty station is the computer's name (ReportStation).
    config.Operator = operatorName;
    config.Station = station;
    return true;
}

void TfmQualify::MarkInvalid(QLineEdit* field, bool invalid) {
    // Passing false clears the border by setting an empty style sheet.
    field->setProperty("invalid", invalid);
    field->setStyleSheet(invalid ? QStringLiteral("QLineEdit { border: 1px solid #C00000; }")
                                 : QString());
}

// The end of the run is handled in RunFinished, which the constructor connected to the engine's
// Finished signal.
void TfmQualify::Stop() {
    FEngine.Stop();
}

void TfmQualify::RunFinished() {
    // The timer stops first, so the last refresh below is the only one after the run ended.
    FRefresh.stop();
    FPort.reset();
    if (FCommandsLocked) {
        FCommandsLocked = false;
        FHost.UnlockCommands();
    }
    FHasResult = true;
    RefreshProgress();
    // Record returns text only when the result could not be recorded; that text is added under the
    // summary.
    const QString unrecorded = TRunRecorder::Instance().Record(FEngine.Result());
    lblSummary->setText(unrecorded.isEmpty() ? SummaryText()
                                             : SummaryText() + QLatin1Char('\n') + unrecorded);
    UpdateControls();
}

void TfmQualify::RefreshProgress() {
    const TQualifyResult& r = FEngine.Result();
    // A floor of 1: a total of 0 would give the bar the range 0..0, which Qt shows as a busy
    // indicator.
    pbSteps->setMaximum(std::max(r.StepsTotal, 1));
    pbSteps->setValue(r.StepsDone);
    // For example "37 étapes sur 120, temps restant : 2 min 05 s" while running; the time part is
    // left off once the run has ended.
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
    // Every plan, settings and identity control is locked during a run, so the config of a running
    // test cannot change under it.
    const bool running = FEngine.Running();
    for (QCheckBox* box : chkSequences)
        box->setEnabled(!running);
    for (QWidget* w : {static_cast<QWidget*>(chkFastScreen), static_cast<QWidget*>(cmbPlan),
                       static_cast<QWidget*>(btnOpenPlan), static_cast<QWidget*>(btnSavePlan)})
        w->setEnabled(!running);
    for (QWidget* w : {static_cast<QWidget*>(spnPatterns), static_cast<QWidget*>(spnRepetitions),
                       static_cast<QWidget*>(edtSeed), static_cast<QWidget*>(spnTimeout),
                       static_cast<QWidget*>(edtOperator), static_cast<QWidget*>(edtStation)})
        w->setEnabled(!running);
    btnStart->setEnabled(!running);
    btnStop->setEnabled(running);
    // Saving needs a finished result and no run going on.
    btnSavePdf->setEnabled(!running && FHasResult);
    btnSaveCsv->setEnabled(!running && FHasResult);
}

bool TfmQualify::SavePdf(const QString& path) {
    QString error;
    // Without a result nothing is written; the summary then gets the writer's error text, or an
    // empty line when there was no result.
    if (!FHasResult || !WriteQualifyPdf(FEngine.Result(), path, &error)) {
        lblSummary->setText(SummaryText() + QLatin1Char('\n') + error);
        return false;
    }
    lblSummary->setText(SummaryText() + QStringLiteral("\nRapport enregistré : ") + path);
    return true;
}

bool TfmQualify::SaveCsv(const QString& path, TCsvForm form) {
    QString error;
    // The form chosen in AskAndSaveCsv decides how the table is written.
    if (!FHasResult || !WriteQualifyCsv(FEngine.Result(), path, &error, form)) {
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
    // Clicking through the buttons means their enabled state from UpdateControls also governs the
    // shortcuts.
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
    bool spreadsheet = false;
    const QString path =
        AskCsvPath(this, QStringLiteral("Enregistrer le tableau des voies en CSV"),
                   SuggestedFileName(FEngine.Result(), QStringLiteral("csv")), spreadsheet);
    if (!path.isEmpty())
        SaveCsv(path, spreadsheet ? kSpreadsheetCsv : TCsvForm{});
}

// Closing the window ends a run, nothing goes on out of sight; during a run
// the operator is asked first, since the run's result would be partial.
bool TfmQualify::MayCloseDuringRun() {
    // Without a run the window closes without asking.
    if (!FEngine.Running())
        return true;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Test en cours"),
        QStringLiteral("Un test est en cours. L'arrêter et fermer la fenêtre ?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The question defaults to No, so Enter keeps the run going.
    if (answer != QMessageBox::Yes)
        return false;
    FEngine.Stop();
    return true;
}

// Closing by the title bar comes here, Esc comes through reject; both ask first and stop the
// engine before the window goes.
void TfmQualify::closeEvent(QCloseEvent* event) {
    if (!MayCloseDuringRun()) {
        event->ignore();
        return;
    }
    FEngine.Stop();
    QDialog::closeEvent(event);
}

// Esc on a dialog calls reject without a close event, so reject needs the same question and stop
// as closeEvent.
void TfmQualify::reject() {
    if (!MayCloseDuringRun())
        return;
    FEngine.Stop();
    QDialog::reject();
}
