/*
 * Keeps a live journal of HID reports in a window. The hub calls ReportWritten and ReportReceived
 * only while this window is its listener, which showEvent and hideEvent switch on and off. Each
 * report goes into the ring, and a 200 ms timer runs Refresh, which syncs the model over the ring
 * and updates the counts and the Pause caption. The direction boxes, Pause and Effacer change the
 * model's view and refresh at once instead of waiting for the timer. The export writes the model's
 * CSV for the rows shown.
 */
#include "app/frmJournal.h"

#include "app/uCsvDialog.h"

#include "app/TReportHub.h"
#include "app/uFonts.h"
#include "app/uToolWindows.h"
#include "hid/HidDevice.h"
#include "inspect/HexText.h"
#include "qualify/QualifyWriters.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRefreshMs = 200;
constexpr int kDeviceColumnWidth = 220; // the whole name is in its tooltip
constexpr int kHeight = 420;

// Groups thousands the French way, so that 100000 reads as "100 000".
QString French(std::uint64_t n) {
    return QLocale(QLocale::French, QLocale::France).toString(static_cast<qulonglong>(n));
}

// The widest text a column shows, with the view's cell margins.
int ColumnWidth(const QTableView* view, const QFont& font, const QString& widest) {
    // The focus-frame margin plus one, taken on each side, with 4 more pixels so that the widest
    // text is not cut.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return QFontMetrics(font).horizontalAdvance(widest) + 2 * margin + 4;
}

} // namespace

// FRing is declared before FModel, so the ring exists when the model is built over it. SizeColumns
// needs the table and the layout that CreateControls makes.
TfmJournal::TfmJournal(TReportHub& Hub, QWidget* Parent, std::size_t Capacity)
    : QWidget(Parent, Qt::Window), FHub(Hub), FRing(Capacity), FModel(FRing) {
    setObjectName(QStringLiteral("fmJournal"));
    setWindowTitle(QStringLiteral("Journal des échanges"));
    SetUpToolWindow(this);
    CreateControls();
    FRefresh.setInterval(kRefreshMs);
    connect(&FRefresh, &QTimer::timeout, this, &TfmJournal::Refresh);
    SizeColumns();
}

TfmJournal::~TfmJournal() {
    // Clears the hub's listener only if it is still this window, so another listener is never
    // dropped.
    if (FHub.ReportListener() == this)
        FHub.SetReportListener(nullptr);
}

void TfmJournal::CreateControls() {
    chkWritten = new QCheckBox(QStringLiteral("É&mis"), this);
    chkReceived = new QCheckBox(QStringLiteral("&Reçus"), this);
    btnPause = new QPushButton(this);
    btnClear = new QPushButton(QStringLiteral("&Effacer"), this);
    btnExport = new QPushButton(QStringLiteral("E&xporter en CSV..."), this);
    chkWritten->setObjectName(QStringLiteral("chkWritten"));
    chkReceived->setObjectName(QStringLiteral("chkReceived"));
    btnPause->setObjectName(QStringLiteral("btnPause"));
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnExport->setObjectName(QStringLiteral("btnExport"));
    chkWritten->setChecked(true);
    chkReceived->setChecked(true);
    btnPause->setCheckable(true);
    btnPause->setToolTip(QStringLiteral("Fige l'affichage ; les lignes qui arrivent sont gardées "
                                        "et s'affichent à la reprise"));
    btnExport->setToolTip(QStringLiteral("Enregistre les lignes affichées (Ctrl+S)"));
    // btnPause is not yet checked here, so the caption is the plain "&Pause".
    UpdatePauseCaption();

    tvLines = new QTableView(this);
    tvLines->setObjectName(QStringLiteral("tvLines"));
    tvLines->setModel(&FModel);
    tvLines->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvLines->verticalHeader()->hide();
    // Rows are as high as the taller of the view's font and the fixed font used for the bytes.
    tvLines->verticalHeader()->setDefaultSectionSize(
        std::max(tvLines->fontMetrics().height(), QFontMetrics(DesignFixedFont()).height()) + 4);
    tvLines->horizontalHeader()->setStretchLastSection(false);
    tvLines->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tvLines->setWordWrap(false);
    lblCounts = new QLabel(this);
    lblCounts->setObjectName(QStringLiteral("lblCounts"));
    lblCounts->setTextFormat(Qt::PlainText);
    // A path of any length: the label gives way, its tooltip has it whole.
    lblExport = new QLabel(this);
    lblExport->setObjectName(QStringLiteral("lblExport"));
    lblExport->setTextFormat(Qt::PlainText);
    lblExport->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Afficher :"), this));
    bar->addWidget(chkWritten);
    bar->addWidget(chkReceived);
    bar->addStretch(1);
    bar->addWidget(btnPause);
    bar->addWidget(btnClear);
    bar->addWidget(btnExport);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(tvLines, 1);
    layout->addWidget(lblCounts);
    layout->addWidget(lblExport);

    ActExport = new QAction(this);
    ActExport->setObjectName(QStringLiteral("ActExport"));
    ActExport->setShortcut(QKeySequence::Save);
    addAction(ActExport);

    connect(chkWritten, &QCheckBox::toggled, this, [this](bool on) {
        FModel.SetShown(TJournalDirection::Written, on);
        Refresh();
    });
    connect(chkReceived, &QCheckBox::toggled, this, [this](bool on) {
        FModel.SetShown(TJournalDirection::Received, on);
        Refresh();
    });
    connect(btnPause, &QPushButton::toggled, this, [this](bool paused) {
        FModel.SetFrozen(paused);
        Refresh();
    });
    connect(btnClear, &QPushButton::clicked, this, [this] {
        // The ring is emptied first, then the model is reset so that it holds no rows from the
        // cleared lines.
        FRing.Clear();
        FModel.Reset();
        Refresh();
    });
    connect(btnExport, &QPushButton::clicked, this, &TfmJournal::AskAndExport);
    connect(ActExport, &QAction::triggered, this, &TfmJournal::AskAndExport);
}

// Every column as wide as its widest text, the bytes' included: the window
// opens wide enough for the whole line where the screen allows, and scrolls
// sideways where it does not.
void TfmJournal::SizeColumns() {
    const QFont font = tvLines->font();
    // The widest bytes cell is taken as 65 "FF " groups followed by an ellipsis.
    const QString widestBytes = QStringLiteral("FF ").repeated(65) + QStringLiteral("...");
    tvLines->setColumnWidth(TJournalModel::ColClock,
                            ColumnWidth(tvLines, font, QStringLiteral("00:00:00.000")));
    tvLines->setColumnWidth(TJournalModel::ColTime,
                            ColumnWidth(tvLines, font, QStringLiteral("Temps (ms)  ")));
    tvLines->setColumnWidth(TJournalModel::ColDirection,
                            ColumnWidth(tvLines, font, QStringLiteral("Émis  ")));
    tvLines->setColumnWidth(TJournalModel::ColDevice, kDeviceColumnWidth);
    tvLines->setColumnWidth(TJournalModel::ColBytes,
                            ColumnWidth(tvLines, DesignFixedFont(), widestBytes));

    int width = 0;
    for (int column = 0; column < TJournalModel::ColumnCount; ++column)
        width += tvLines->columnWidth(column);
    // The window width adds up every column, the vertical scroll bar, both table frames and the
    // layout's side margins.
    width += tvLines->verticalScrollBar()->sizeHint().width() + 2 * tvLines->frameWidth();
    const QMargins margins = layout()->contentsMargins();
    width += margins.left() + margins.right();
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    // Capped at nine tenths of the screen: on a 1920-pixel-wide screen the window is at most 1728
    // wide, and the table scrolls sideways beyond that.
    if (screen != nullptr)
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    resize(width, kHeight);
}

bool TfmJournal::Listening() const {
    return FHub.ReportListener() == this;
}

bool TfmJournal::Paused() const {
    return btnPause->isChecked();
}

void TfmJournal::UpdateListening() {
    // While shown, the window becomes the hub's listener in place of any other. While hidden, it
    // stops listening, but only if it is still the listener.
    if (isVisible())
        FHub.SetReportListener(this);
    else if (FHub.ReportListener() == this)
        FHub.SetReportListener(nullptr);
}

// Paused, the button says what it holds.
void TfmJournal::UpdatePauseCaption() {
    if (!Paused()) {
        btnPause->setText(QStringLiteral("&Pause"));
        return;
    }
    const std::size_t held = FModel.HeldLines();
    // For example, 1234 held lines give "Re&prendre (1 234 lignes en attente)".
    const QString waiting = held == 0   ? QStringLiteral("aucune ligne en attente")
                            : held == 1 ? QStringLiteral("1 ligne en attente")
                                        : French(held) + QStringLiteral(" lignes en attente");
    btnPause->setText(QStringLiteral("Re&prendre (%1)").arg(waiting));
}

void TfmJournal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateListening();
    // The timer starts only once listening, and Refresh runs at once so that the table does not
    // wait 200 ms to fill.
    FRefresh.start();
    Refresh();
}

void TfmJournal::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The timer stops before the listener goes, so no tick runs for a hidden window.
    FRefresh.stop();
    UpdateListening();
}

QString TfmJournal::NameOf(THidDevice* HidDev) {
    // A null device is named "?". The others are cached under their pointer and IDs, so a run of
    // reports from one device builds its name only once.
    if (HidDev == nullptr)
        return QStringLiteral("?");
    const HIDD_ATTRIBUTES& a = HidDev->Attributes();
    // Another device may come at the address of one that went: its IDs tell.
    if (HidDev != FNamedDevice || a.VendorID != FNamedAttributes.VendorID ||
        a.ProductID != FNamedAttributes.ProductID ||
        a.VersionNumber != FNamedAttributes.VersionNumber) {
        // The product name is followed by the vendor and product IDs in hex, as in "Name
        // (VVVV:PPPP)".
        const WideString product = HidDev->ProductName();
        FNamedDeviceText =
            QString::fromUtf16(product.data(), static_cast<qsizetype>(product.size())) +
            QStringLiteral(" (%1:%2)")
                .arg(QString::fromStdString(kinspect::Hex4(a.VendorID)),
                     QString::fromStdString(kinspect::Hex4(a.ProductID)));
        FNamedDevice = HidDev;
        FNamedAttributes = a;
    }
    return FNamedDeviceText;
}

void TfmJournal::ReportWritten(THidDevice* HidDev, const BYTE* Report, std::size_t Length) {
    // An empty report has no ID byte and is not logged.
    if (Length == 0)
        return;
    // The first byte is the report ID and the rest is the payload: a 65-byte report logs its ID
    // and 64 data bytes.
    FRing.Add(TJournalDirection::Written, NameOf(HidDev), Report[0], Report + 1, Length - 1);
}

void TfmJournal::ReportReceived(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    // A null Data pointer is logged with zero bytes, whatever Size says.
    FRing.Add(TJournalDirection::Received, NameOf(HidDev), ReportID, static_cast<const BYTE*>(Data),
              Data != nullptr ? Size : 0);
}

void TfmJournal::Refresh() {
    QScrollBar* scroll = tvLines->verticalScrollBar();
    // Read before Sync, because the new rows raise the maximum. Only a view already at its end
    // follows the new lines, and never while paused.
    const bool atEnd = scroll->value() == scroll->maximum();
    FModel.Sync();
    if (atEnd && !Paused())
        tvLines->scrollToBottom();
    QString text =
        QStringLiteral("%1 lignes (au plus %2), %3 plus anciennes abandonnées")
            .arg(French(FRing.Size()), French(FRing.Capacity()), French(FRing.Dropped()));
    if (Paused())
        text += QStringLiteral(" - en pause");
    lblCounts->setText(text);
    UpdatePauseCaption();
}

bool TfmJournal::ExportCsv(const QString& path, TJournalCsvForm form) {
    // Refresh first, so the export holds the lines that came since the last tick, as far as the
    // model shows them.
    Refresh();
    QString error;
    const bool written = WriteWholeFile(path, FModel.Csv(form), &error);
    const QString shownPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString text =
        written ? QStringLiteral("Journal exporté (%1 lignes) : %2")
                      .arg(French(static_cast<std::uint64_t>(FModel.rowCount())), shownPath)
                : error;
    lblExport->setText(text);
    // Inside a pre-spaced paragraph, the tooltip keeps a long path on one line. The text is
    // HTML-escaped, so a path or error message is never read as markup.
    lblExport->setToolTip(
        QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()));
    return written;
}

void TfmJournal::AskAndExport() {
    bool spreadsheet = false;
    const QString path = AskCsvPath(this, QStringLiteral("Exporter le journal en CSV"),
                                    QStringLiteral("journal.csv"), spreadsheet);
    // An empty path means the dialog was cancelled. The spreadsheet choice picks the French
    // spreadsheet CSV form.
    if (!path.isEmpty())
        ExportCsv(path, spreadsheet ? TJournalCsvForm::FrenchSpreadsheet : TJournalCsvForm::Plain);
}
