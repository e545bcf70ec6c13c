/*
 * Shows one run stored in the records database: its facts, summary text and channel grid, the
 * other runs of the same serial number, and the choice to write its report again as PDF, CSV or
 * JSON. ShowRun loads the record, rebuilds a result from it and fills the controls; activating a
 * row of the unit table calls ShowRun again with that row's run. Reissue works only from the
 * result held in FResult. It stamps a reissue time on a copy and hands that copy to the writer for
 * the chosen format. The reissue buttons are enabled only while a result is held.
 */
#include "app/frmRunView.h"

#include "app/TQualifyGrid.h"
#include "app/TRunsModel.h"
#include "app/uQualifySummary.h"
#include "app/uToolWindows.h"
#include "qualify/QualifyWriters.h"
#include "qualify/pdf/QualifyPdf.h"
#include "records/QualifyRecord.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Builds a wrapping, top-left label whose text the mouse can select; the plain-text format keeps
// record texts from being read as rich text.
QLabel* PlainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText); // device and operator texts land here
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* Button(QWidget* parent, const QString& caption, const char* name) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // With auto-default off, pressing Enter in the window does not press this button.
    button->setAutoDefault(false);
    return button;
}

// The Json case breaks out to the shared return, so any value outside the Pdf and Csv cases also
// gets "json".
QString Extension(TReportFormat format) {
    switch (format) {
    case TReportFormat::Pdf:
        return QStringLiteral("pdf");
    case TReportFormat::Csv:
        return QStringLiteral("csv");
    case TReportFormat::Json:
        break;
    }
    return QStringLiteral("json");
}

// Same layout as Extension: Json and any value outside the two other cases fall through to the
// JSON filter.
QString FileFilter(TReportFormat format) {
    switch (format) {
    case TReportFormat::Pdf:
        return QStringLiteral("Documents PDF (*.pdf)");
    case TReportFormat::Csv:
        return QStringLiteral("Fichiers CSV (*.csv)");
    case TReportFormat::Json:
        break;
    }
    return QStringLiteral("Fichiers JSON (*.json)");
}

} // namespace

TfmRunView::TfmRunView(TRecordsDatabase& database, QWidget* parent)
    : QDialog(parent, Qt::Window), FDatabase(database) {
    setObjectName(QStringLiteral("fmRunView"));
    setWindowTitle(QStringLiteral("Essai enregistré"));
    SetUpToolWindow(this);
    // The controls must exist before ShowRun, which writes into each of them.
    CreateControls();
}

void TfmRunView::CreateControls() {
    lblFacts = PlainLabel(this, "lblFacts");
    lblSummary = PlainLabel(this, "lblSummary");
    lblSummary->setMinimumWidth(330);
    lblStatus = PlainLabel(this, "lblStatus");
    grdChannels = new TQualifyGrid(this);

    auto* unit = new QGroupBox(QStringLiteral("Essais de cette &unité"), this);
    // Starts with no rows and three columns (start, verdict, station); ShowUnitRuns fills it.
    tblUnitRuns = new QTableWidget(0, 3, unit);
    tblUnitRuns->setObjectName(QStringLiteral("tblUnitRuns"));
    tblUnitRuns->setHorizontalHeaderLabels(
        {QStringLiteral("Début"), QStringLiteral("Verdict"), QStringLiteral("Poste")});
    tblUnitRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblUnitRuns->setSelectionMode(QAbstractItemView::SingleSelection);
    tblUnitRuns->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblUnitRuns->verticalHeader()->hide();
    tblUnitRuns->horizontalHeader()->setStretchLastSection(true);
    auto* unitLayout = new QVBoxLayout(unit);
    unitLayout->addWidget(tblUnitRuns);
    // Activation (a double-click or Enter on a cell) opens that row's run in this same window.
    connect(tblUnitRuns, &QTableWidget::cellActivated, this,
            [this](int row, int) { UnitRunChosen(row); });

    btnReissuePdf = Button(this, QStringLiteral("Rééditer en &PDF..."), "btnReissuePdf");
    btnReissueCsv = Button(this, QStringLiteral("Rééditer en &CSV..."), "btnReissueCsv");
    btnReissueJson = Button(this, QStringLiteral("Rééditer en &JSON..."), "btnReissueJson");
    btnClose = Button(this, QStringLiteral("&Fermer"), "btnClose");
    connect(btnReissuePdf, &QPushButton::clicked, this,
            [this] { AskAndReissue(TReportFormat::Pdf); });
    connect(btnReissueCsv, &QPushButton::clicked, this,
            [this] { AskAndReissue(TReportFormat::Csv); });
    connect(btnReissueJson, &QPushButton::clicked, this,
            [this] { AskAndReissue(TReportFormat::Json); });
    connect(btnClose, &QPushButton::clicked, this, &TfmRunView::close);

    // The left column holds the facts, then the summary and the unit table, which share the extra
    // height; the right column holds the grid, the reissue buttons, the status line and Close.
    auto* left = new QVBoxLayout;
    left->addWidget(lblFacts);
    left->addWidget(lblSummary, 1);
    left->addWidget(unit, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(grdChannels);
    right->addStretch(1);
    auto* reissue = new QHBoxLayout;
    for (QPushButton* button : {btnReissuePdf, btnReissueCsv, btnReissueJson})
        reissue->addWidget(button);
    right->addLayout(reissue);
    right->addWidget(lblStatus);
    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    closing->addWidget(btnClose);
    right->addLayout(closing);
    auto* main = new QHBoxLayout(this);
    main->addLayout(left, 1);
    main->addLayout(right);
}

bool TfmRunView::ShowRun(const QUuid& runId) {
    lblStatus->clear();
    // FRunId and FResult are reset first, so a failed load leaves no earlier result for Reissue to
    // write.
    FRunId = runId;
    FResult.reset();
    std::optional<TRunRecord> record = FDatabase.Load(runId);
    QString error = FDatabase.LastError();
    // Error starts as the database's last error. When the record loads, ResultFromRunRecord may
    // set it instead. When no record loads and the database gave no reason, a not-found message
    // naming the id is used.
    if (record)
        FResult = ResultFromRunRecord(*record, QDateTime::currentDateTime(), &error);
    else if (error.isEmpty())
        error = QStringLiteral("Essai introuvable dans la base : %1")
                    .arg(runId.toString(QUuid::WithoutBraces));
    for (QPushButton* button : {btnReissuePdf, btnReissueCsv, btnReissueJson})
        button->setEnabled(FResult.has_value());
    // On failure the grid and facts are emptied, and the reason takes the summary's place.
    if (!FResult) {
        grdChannels->Clear();
        lblFacts->clear();
        lblSummary->setText(error);
        return false;
    }
    // Record holds a value here, because FResult is only set from a loaded record.
    ShowFacts(*record);
    lblSummary->setText(QualifySummaryText(*FResult));
    grdChannels->SetChannels(FResult->Channels);
    ShowUnitRuns(record->Device.SerialNumber);
    return true;
}

void TfmRunView::ShowFacts(const TRunRecord& record) {
    const QString serial = ReportSerial(*FResult);
    // An empty serial number shows as "(sans numéro)" in the title and "(aucun)" in the facts.
    setWindowTitle(QStringLiteral("Essai enregistré : %1")
                       .arg(serial.isEmpty() ? QStringLiteral("(sans numéro)") : serial));
    QStringList lines{
        QStringLiteral("Essai : %1").arg(record.RunId.toString(QUuid::WithoutBraces)),
        QStringLiteral("Numéro de série : %1")
            .arg(serial.isEmpty() ? QStringLiteral("(aucun)") : serial),
        QStringLiteral("Début : %1, durée %2")
            .arg(TRunsModel::StartText(record.StartedAt), DurationText(record.DurationMs())),
        QStringLiteral("Poste : %1  Opérateur : %2").arg(record.Station, record.Operator),
        QStringLiteral("Plan : %1 (rév. %2)").arg(record.PlanName, record.PlanRevision)};
    if (record.Simulated)
        lines << QStringLiteral("Essai sur l'interface simulée.");
    lblFacts->setText(lines.join(QLatin1Char('\n')));
}

void TfmRunView::ShowUnitRuns(const QString& serialNumber) {
    FUnitRuns.clear();
    // With an empty serial number, or when the history query returns nothing, the table ends up
    // with no rows.
    if (!serialNumber.isEmpty()) {
        TRecordsHistory history(FDatabase);
        if (auto runs = history.RunsOfSerial(serialNumber))
            FUnitRuns = std::move(*runs);
    }
    tblUnitRuns->setRowCount(static_cast<int>(FUnitRuns.size()));
    for (int row = 0; row < static_cast<int>(FUnitRuns.size()); ++row) {
        const TRunSummary& run = FUnitRuns[static_cast<std::size_t>(row)];
        const QStringList cells{TRunsModel::StartText(run.StartedAt),
                                RecordVerdictText(run.Verdict), run.Station};
        for (int column = 0; column < cells.size(); ++column)
            tblUnitRuns->setItem(row, column, new QTableWidgetItem(cells[column]));
        // The row of the run on show is selected, so the operator sees where it sits among the
        // unit's runs.
        if (run.RunId == FRunId)
            tblUnitRuns->selectRow(row);
    }
    tblUnitRuns->resizeColumnsToContents();
}

void TfmRunView::UnitRunChosen(int row) {
    // The bounds check ignores any row outside the loaded list.
    if (row >= 0 && row < static_cast<int>(FUnitRuns.size()))
        ShowRun(FUnitRuns[static_cast<std::size_t>(row)].RunId);
}

bool TfmRunView::Reissue(TReportFormat format, const QString& path) {
    if (!FResult) {
        lblStatus->setText(QStringLiteral("Aucun essai à rééditer."));
        return false;
    }
    // The copy keeps the held result free of a reissue time; each reissue stamps the current time.
    TQualifyResult result = *FResult;
    result.ReissuedAt = QDateTime::currentDateTime();
    QString error;
    bool saved = false;
    switch (format) {
    case TReportFormat::Pdf:
        saved = WriteQualifyPdf(result, path, &error);
        break;
    case TReportFormat::Csv:
        saved = WriteQualifyCsv(result, path, &error);
        break;
    case TReportFormat::Json:
        saved = WriteQualifyJson(result, path, &error);
        break;
    }
    // The status line shows the path written, or the writer's error text when saving failed.
    lblStatus->setText(saved ? QStringLiteral("Rapport réédité : ") + path : error);
    return saved;
}

void TfmRunView::AskAndReissue(TReportFormat format) {
    if (!FResult)
        return;
    const QString extension = Extension(format);
    // The title names the format in upper case, for example "PDF", and the suggested file name
    // comes from the result and the extension.
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Rééditer le rapport (%1)").arg(extension.toUpper()),
        SuggestedFileName(*FResult, extension), FileFilter(format));
    // An empty path means the dialog was cancelled, and nothing is written.
    if (!path.isEmpty())
        Reissue(format, path);
}
