/*
 * Browses the stored qualification runs. The filter box turns its fields into one TRunFilter. That
 * filter goes to the runs table model, which reads at once, and to a TStatisticsQuery, which
 * answers later through its Ready or Failed signal. FStatistics holds the last answer and
 * ShowChart draws from it. FFilling mutes FilterChanged while fields are reset or refilled in
 * bulk, so a single Refresh follows. If the database does not open, FHistory stays null and the
 * filter and pages are disabled. A single TfmRunView is created on first use and reused to show
 * any run.
 */
#include "app/frmHistory.h"

#include "app/TRunsModel.h"
#include "app/TStatisticsQuery.h"
#include "app/frmRunView.h"
#include "app/uDeviceText.h"
#include "app/uHistoryCharts.h"
#include "app/uToolWindows.h"
#include "inspect/DeviceText.h"
#include "qualify/QualifyWriters.h"
#include "records/QualifyRecord.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The earliest date of the date fields stands for "no bound".
const QDate kNoDate(2000, 1, 1);

// Plain text, so recorded strings are shown literally. Wrapping keeps a long error message from
// widening the window.
QLabel* PlainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A QDialog makes a focused auto-default button take Enter. Turning that off leaves Enter to the
// table, where it opens the current run through activated.
QPushButton* Button(QWidget* parent, const QString& caption, const char* name) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

// The minimum date shows as "(aucune)" through the special value text. The field starts there, so
// a new filter has no date bound.
QDateEdit* DateEdit(QWidget* parent, const char* name) {
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setMinimumDate(kNoDate);
    edit->setSpecialValueText(QStringLiteral("(aucune)"));
    edit->setDate(kNoDate);
    return edit;
}

QComboBox* Combo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// A value a person or a device chose: quoted, and never a formula.
QString CsvText(const QString& text) {
    return FromWide(
        kinspect::CsvField(kinspect::SpreadsheetText(ToWide(text)), kSpreadsheetCsv.Separator));
}

// In the French locale a share of 0.875 gives "87,5 %".
QString Percent(double share) {
    return QLocale(QLocale::French).toString(100.0 * share, 'f', 1) + QStringLiteral(" %");
}

// The plural "s" is added only above one unit, so 0 and 1 stay singular. ("Rendement final", 0.5,
// 3, 6) gives "Rendement final : 50,0 % (3 unités sur 6)".
QString YieldText(const QString& name, double share, qint64 units, qint64 of) {
    return QStringLiteral("%1 : %2 (%3 unité%4 sur %5)")
        .arg(name, Percent(share))
        .arg(units)
        .arg(units > 1 ? "s" : "")
        .arg(of);
}

} // namespace

// Qt::Window makes this a top-level window rather than a dialog frame.
TfmHistory::TfmHistory(const TRecordsLocation& location, QWidget* parent)
    : QDialog(parent, Qt::Window) {
    setObjectName(QStringLiteral("fmHistory"));
    setWindowTitle(QStringLiteral("Historique des qualifications"));
    SetUpToolWindow(this);
    const bool opened = FDatabase.Open(location);
    if (opened)
        FHistory = std::make_unique<TRecordsHistory>(FDatabase);
    // The model is built even when FHistory is null, since the table needs a model either way.
    FRuns = std::make_unique<TRunsModel>(FHistory.get());
    // The query is given the location, not FDatabase, so it opens its own connection.
    FStatisticsQuery = new TStatisticsQuery(location, this);
    connect(FStatisticsQuery, &TStatisticsQuery::Ready, this, &TfmHistory::ShowStatistics);
    connect(FStatisticsQuery, &TStatisticsQuery::Failed, this, &TfmHistory::StatisticsFailed);

    // lblStatus must exist before CreateRunsPage, which connects the model's read errors to it.
    lblStatus = PlainLabel(this, "lblStatus");
    btnClose = Button(this, QStringLiteral("&Fermer"), "btnClose");
    connect(btnClose, &QPushButton::clicked, this, &TfmHistory::close);
    splPages = new QSplitter(Qt::Horizontal, this);
    splPages->setObjectName(QStringLiteral("splPages"));
    splPages->setChildrenCollapsible(false);
    QWidget* filter = CreateFilter();
    splPages->addWidget(CreateRunsPage());
    splPages->addWidget(CreateStatisticsPage());
    splPages->setStretchFactor(0, 3);
    splPages->setStretchFactor(1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblStatus, 1);
    bottom->addWidget(btnClose);
    auto* main = new QVBoxLayout(this);
    main->addWidget(filter);
    main->addWidget(splPages, 1);
    main->addLayout(bottom);
    resize(1240, 680);

    // FillChoices dereferences FHistory without a check, so it and Refresh are skipped here. The
    // status names the location and the database error.
    if (!opened) {
        for (QWidget* w : {static_cast<QWidget*>(splPages), filter})
            w->setEnabled(false);
        lblStatus->setText(QStringLiteral("Base des essais inaccessible (%1) : %2")
                               .arg(location.DisplayText(), FDatabase.LastError()));
        return;
    }
    FillChoices();
    Refresh();
}

// The worker's connection closes before the window's.
TfmHistory::~TfmHistory() {
    // Qt deletes children only in the QObject base destructor, after members such as FDatabase are
    // gone. The run window was built on FDatabase, so it is deleted here first.
    delete FStatisticsQuery;
    delete FRunWindow;
}

void TfmHistory::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The constructor has already filled the window, so the first show is skipped. A later
    // programmatic show, such as reopening after close, refetches the choices and the runs so that
    // new runs appear. Spontaneous shows from the window system do not.
    if (FShown && FHistory && !event->spontaneous()) {
        FillChoices();
        Refresh();
    }
    FShown = true;
}

QWidget* TfmHistory::CreateFilter() {
    auto* box = new QGroupBox(QStringLiteral("Filtre"), this);
    edtSerial = new QLineEdit(box);
    edtSerial->setObjectName(QStringLiteral("edtSerial"));
    edtSerial->setClearButtonEnabled(true);
    edtSerial->setPlaceholderText(QStringLiteral("tout ou partie"));
    dtFrom = DateEdit(box, "dtFrom");
    dtUntil = DateEdit(box, "dtUntil");
    // Index 0 carries no data and means any verdict. The other items carry the verdict as an int,
    // which Filter casts back.
    cbVerdict = Combo(box, "cbVerdict");
    cbVerdict->addItem(QStringLiteral("(tous)"));
    for (TRecordVerdict verdict :
         {TRecordVerdict::Pass, TRecordVerdict::Fail, TRecordVerdict::Incomplete})
        cbVerdict->addItem(RecordVerdictText(verdict), static_cast<int>(verdict));
    cbStation = Combo(box, "cbStation");
    cbOperator = Combo(box, "cbOperator");
    cbPlan = Combo(box, "cbPlan");
    cbKind = Combo(box, "cbKind");
    // The order matters: Filter reads index 0 as no constraint, 1 as real units and 2 as
    // simulated.
    cbKind->addItems({QStringLiteral("unités réelles et simulées"),
                      QStringLiteral("unités réelles seulement"),
                      QStringLiteral("interface simulée seulement")});
    btnClearFilter = Button(box, QStringLiteral("&Réinitialiser"), "btnClearFilter");

    auto* grid = new QGridLayout(box);
    // Each field takes two grid columns, its label at column*2 and itself at column*2+1. Four per
    // row fill columns 0 to 7, leaving column 8 for the reset button spanning both rows.
    auto add = [&](int row, int column, const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, box);
        label->setBuddy(field);
        grid->addWidget(label, row, column * 2);
        grid->addWidget(field, row, column * 2 + 1);
    };
    add(0, 0, QStringLiteral("N° de &série :"), edtSerial);
    add(0, 1, QStringLiteral("&Du :"), dtFrom);
    add(0, 2, QStringLiteral("&Au :"), dtUntil);
    add(0, 3, QStringLiteral("&Verdict :"), cbVerdict);
    add(1, 0, QStringLiteral("&Poste :"), cbStation);
    add(1, 1, QStringLiteral("&Opérateur :"), cbOperator);
    add(1, 2, QStringLiteral("P&lan :"), cbPlan);
    add(1, 3, QStringLiteral("T&ype :"), cbKind);
    grid->addWidget(btnClearFilter, 0, 8, 2, 1);
    grid->setColumnStretch(1, 1);

    connect(edtSerial, &QLineEdit::textChanged, this, &TfmHistory::FilterChanged);
    for (QDateEdit* date : {dtFrom, dtUntil})
        connect(date, &QDateEdit::dateChanged, this, &TfmHistory::FilterChanged);
    for (QComboBox* combo : {cbVerdict, cbStation, cbOperator, cbPlan, cbKind})
        connect(combo, &QComboBox::currentIndexChanged, this, &TfmHistory::FilterChanged);
    connect(btnClearFilter, &QPushButton::clicked, this, &TfmHistory::ClearFilter);
    return box;
}

QWidget* TfmHistory::CreateRunsPage() {
    auto* page = new QWidget(this);
    tvRuns = new QTableView(page);
    tvRuns->setObjectName(QStringLiteral("tvRuns"));
    tvRuns->setModel(FRuns.get());
    tvRuns->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvRuns->setSelectionMode(QAbstractItemView::SingleSelection);
    tvRuns->setAlternatingRowColors(true);
    tvRuns->verticalHeader()->hide();
    // The row height follows the font, at its line height plus 6 pixels.
    tvRuns->verticalHeader()->setDefaultSectionSize(tvRuns->fontMetrics().height() + 6);
    tvRuns->horizontalHeader()->setStretchLastSection(true);
    // Enter or a double click opens the run.
    connect(tvRuns, &QTableView::activated, this,
            [this](const QModelIndex& index) { OpenRun(index.row()); });
    btnOpenRun = Button(page, QStringLiteral("O&uvrir l'essai"), "btnOpenRun");
    btnExportCsv = Button(page, QStringLiteral("Exporter le tableau en &CSV..."), "btnExportCsv");
    connect(btnOpenRun, &QPushButton::clicked, this, &TfmHistory::OpenCurrentRun);
    connect(btnExportCsv, &QPushButton::clicked, this, &TfmHistory::AskAndExportCsv);
    connect(FRuns.get(), &TRunsModel::ReadFailed, lblStatus, &QLabel::setText);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnOpenRun);
    buttons->addStretch(1);
    buttons->addWidget(btnExportCsv);
    auto* title = new QLabel(QStringLiteral("&Essais, du plus récent au plus ancien :"), page);
    title->setBuddy(tvRuns);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(tvRuns, 1);
    layout->addLayout(buttons);
    return page;
}

QWidget* TfmHistory::CreateStatisticsPage() {
    auto* page = new QWidget(this);
    lblRuns = PlainLabel(page, "lblRuns");
    lblFirstPassYield = PlainLabel(page, "lblFirstPassYield");
    lblFinalYield = PlainLabel(page, "lblFinalYield");
    cbChart = Combo(page, "cbChart");
    cbChart->addItems({QStringLiteral("Essais par jour"),
                       QStringLiteral("Pareto des voies en défaut"),
                       QStringLiteral("Pareto des diagnostics")});
    // The index is cast to THistoryChart in ShowChart, so the order of these items must follow
    // that enum.
    cbChart->setCurrentIndex(static_cast<int>(THistoryChart::ChannelPareto));
    connect(cbChart, &QComboBox::currentIndexChanged, this, &TfmHistory::ShowChart);
    chvChart = new QChartView(page);
    chvChart->setObjectName(QStringLiteral("chvChart"));
    chvChart->setRenderHint(QPainter::Antialiasing);
    chvChart->setMinimumSize(440, 300);
    btnExportPng = Button(page, QStringLiteral("Exporter le graphique en P&NG..."), "btnExportPng");
    connect(btnExportPng, &QPushButton::clicked, this, &TfmHistory::AskAndExportPng);

    auto* chooser = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Graphique :"), page);
    label->setBuddy(cbChart);
    chooser->addWidget(label);
    chooser->addWidget(cbChart);
    chooser->addStretch(1);
    chooser->addWidget(btnExportPng);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Statistiques des essais filtrés :"), page));
    for (QLabel* figure : {lblRuns, lblFirstPassYield, lblFinalYield})
        layout->addWidget(figure);
    layout->addLayout(chooser);
    layout->addWidget(chvChart, 1);
    return page;
}

// The values recorded so far, each combo keeping its choice when it is
// still there.
void TfmHistory::FillChoices() {
    // clear and addItem change the current index. Without FFilling, each change would refresh;
    // instead the caller refreshes once afterwards.
    FFilling = true;
    const std::pair<QComboBox*, TRunField> fields[] = {{cbStation, TRunField::Station},
                                                       {cbOperator, TRunField::Operator},
                                                       {cbPlan, TRunField::PlanName}};
    for (const auto& [combo, field] : fields) {
        // Index 0 is "(tous)", so choosing it keeps nothing.
        const QString chosen = combo->currentIndex() > 0 ? combo->currentText() : QString();
        combo->clear();
        combo->addItem(QStringLiteral("(tous)"));
        // If the values cannot be read, the combo keeps only "(tous)".
        if (const std::optional<QStringList> values = FHistory->Values(field))
            for (const QString& value : *values)
                combo->addItem(value, value);
        // Each item carries its value as data, so the old choice is found by data. When it has
        // gone, findData returns -1 and the combo falls back to "(tous)".
        combo->setCurrentIndex(std::max(0, combo->findData(chosen)));
    }
    FFilling = false;
}

TRunFilter TfmHistory::Filter() const {
    TRunFilter filter;
    // Whitespace around the serial is dropped. An empty string is passed as is.
    filter.SerialContains = edtSerial->text().trimmed();
    if (dtFrom->date() != kNoDate)
        filter.From = dtFrom->date().startOfDay();
    // The day named is included: the bound is the start of the next one.
    if (dtUntil->date() != kNoDate)
        filter.Until = dtUntil->date().addDays(1).startOfDay();
    if (cbVerdict->currentIndex() > 0)
        filter.Verdict = static_cast<TRecordVerdict>(cbVerdict->currentData().toInt());
    // "(tous)" has no data, so these become empty strings.
    filter.Station = cbStation->currentData().toString();
    filter.Operator = cbOperator->currentData().toString();
    filter.PlanName = cbPlan->currentData().toString();
    // The kind is left unset for index 0. Index 1 gives false and index 2 gives true.
    if (cbKind->currentIndex() > 0)
        filter.Simulated = cbKind->currentIndex() == 2;
    return filter;
}

void TfmHistory::FilterChanged() {
    if (!FFilling)
        Refresh();
}

// The fields are reset with FilterChanged muted, so there is one Refresh instead of one per field.
void TfmHistory::ClearFilter() {
    FFilling = true;
    edtSerial->clear();
    dtFrom->setDate(kNoDate);
    dtUntil->setDate(kNoDate);
    for (QComboBox* combo : {cbVerdict, cbStation, cbOperator, cbPlan, cbKind})
        combo->setCurrentIndex(0);
    FFilling = false;
    Refresh();
}

void TfmHistory::Refresh() {
    if (!FHistory)
        return;
    const TRunFilter filter = Filter();
    // An empty status means the model read succeeded; otherwise it shows the model's error.
    lblStatus->setText(FRuns->SetFilter(filter) ? QString() : FRuns->LastError());
    // Selecting the first row, the most recent run, lets "Ouvrir l'essai" work without a click.
    if (FRuns->rowCount() > 0)
        tvRuns->selectRow(0);
    tvRuns->resizeColumnsToContents();
    // Clearing the statistics makes ShowChart a no-op until the new answer arrives, so the old
    // chart stays on screen meanwhile.
    FStatistics.reset();
    lblRuns->setText(QStringLiteral("Calcul des statistiques..."));
    lblFirstPassYield->clear();
    lblFinalYield->clear();
    FStatisticsQuery->Request(filter);
}

void TfmHistory::ShowStatistics(const TRecordsStatistics& s) {
    // The copy is kept so that switching charts needs no new query.
    FStatistics = s;
    lblRuns->setText(QStringLiteral("%1 essais : %2 conformes, %3 non conformes, %4 incomplets.")
                         .arg(s.Runs)
                         .arg(s.Passed)
                         .arg(s.Failed)
                         .arg(s.Incomplete));
    lblFirstPassYield->setText(YieldText(QStringLiteral("Rendement au premier passage"),
                                         s.FirstPassYield(), s.UnitsFirstPass, s.Units));
    lblFinalYield->setText(
        YieldText(QStringLiteral("Rendement final"), s.FinalYield(), s.UnitsFinalPass, s.Units));
    ShowChart();
    // StatisticsShown is emitted after success and after failure alike, once the labels are final.
    emit StatisticsShown();
}

void TfmHistory::StatisticsFailed(const QString& error) {
    FStatistics.reset();
    lblRuns->setText(QStringLiteral("Statistiques indisponibles : ") + error);
    emit StatisticsShown();
}

void TfmHistory::ShowChart() {
    if (!FStatistics)
        return;
    QChart* chart = nullptr;
    switch (static_cast<THistoryChart>(cbChart->currentIndex())) {
    case THistoryChart::RunsPerDay:
        chart = RunsPerDayChart(FStatistics->PerDay);
        break;
    case THistoryChart::ChannelPareto:
        chart = ChannelParetoChart(FStatistics->Channels, FStatistics->Runs);
        break;
    case THistoryChart::DiagnosisPareto:
        chart = DiagnosisParetoChart(FStatistics->Diagnoses);
        break;
    }
    QChart* old = chvChart->chart();
    chvChart->setChart(chart); // the view owns the new chart, not the old one
    // On the first call old is null and the delete does nothing.
    delete old;
}

TfmRunView* TfmHistory::RunWindow() const {
    return FRunWindow;
}

void TfmHistory::OpenCurrentRun() {
    const QModelIndex current = tvRuns->currentIndex();
    if (current.isValid())
        OpenRun(current.row());
}

void TfmHistory::OpenRun(int row) {
    // Rows outside the model, including -1 from an invalid index, are ignored.
    if (row < 0 || row >= FRuns->rowCount())
        return;
    // Created once and then reused: each later call just shows another run in it.
    if (FRunWindow == nullptr)
        FRunWindow = new TfmRunView(FDatabase, this);
    FRunWindow->ShowRun(FRuns->Run(row).RunId);
    FRunWindow->show();
    // If the window was already open behind this one, it is brought to the front.
    FRunWindow->raise();
    FRunWindow->activateWindow();
}

// Reads runs straight from FHistory in pages of 1000, whatever the table model holds. Each later
// page starts after the cursor of the previous one, and the loop ends when a page gives no Next
// cursor. The whole file is built in memory and written once, after every page has been read. Any
// page that fails stops the export before anything is written, and its error goes to the status.
bool TfmHistory::ExportTableCsv(const QString& path) {
    const QChar separator(kSpreadsheetCsv.Separator);
    QStringList header{QStringLiteral("Essai")};
    for (int column = 0; column < TRunsModel::ColumnCount; ++column)
        header << FRuns->headerData(column, Qt::Horizontal).toString();
    QString text = header.join(separator) + QLatin1Char('\n');
    const TRunFilter filter = Filter();
    std::optional<TRunCursor> after;
    do {
        const std::optional<TRunPage> page =
            FHistory ? FHistory->Page(filter, after, 1000) : std::nullopt;
        if (!page) {
            lblStatus->setText(FHistory ? FHistory->LastError() : FDatabase.LastError());
            return false;
        }
        for (const TRunSummary& run : page->Runs) {
            // The first column is the run id without braces, under the "Essai" header.
            QStringList fields{run.RunId.toString(QUuid::WithoutBraces)};
            for (int column = 0; column < TRunsModel::ColumnCount; ++column)
                fields << CsvText(TRunsModel::CellText(run, column));
            text += fields.join(separator) + QLatin1Char('\n');
        }
        after = page->Next;
    } while (after);
    // EF BB BF is the UTF-8 byte order mark.
    QByteArray bytes = kSpreadsheetCsv.ByteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    bytes += text.toUtf8();
    QString error;
    if (!WriteWholeFile(path, bytes, &error)) {
        lblStatus->setText(error);
        return false;
    }
    lblStatus->setText(QStringLiteral("Tableau exporté : ") + path);
    return true;
}

bool TfmHistory::ExportChartPng(const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    // grab renders the view at its current on-screen size. The PNG is encoded into memory first,
    // so a failed encode writes no file.
    if (!chvChart->grab().save(&buffer, "PNG")) {
        lblStatus->setText(QStringLiteral("Image du graphique impossible à faire."));
        return false;
    }
    if (!WriteWholeFile(path, bytes, &error)) {
        lblStatus->setText(error);
        return false;
    }
    lblStatus->setText(QStringLiteral("Graphique exporté : ") + path);
    return true;
}

void TfmHistory::AskAndExportCsv() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Exporter le tableau des essais"), QStringLiteral("historique.csv"),
        QStringLiteral("Fichiers CSV (*.csv)"));
    // A cancelled dialog gives an empty path. The export's result reaches the user only through
    // the status label.
    if (!path.isEmpty())
        ExportTableCsv(path);
}

void TfmHistory::AskAndExportPng() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Exporter le graphique"),
                                                      QStringLiteral("graphique.png"),
                                                      QStringLiteral("Images PNG (*.png)"));
    if (!path.isEmpty())
        ExportChartPng(path);
}
