#include "app/frmJournal.h"

#include "app/TReportHub.h"
#include "hid/HidDevice.h"
#include "inspect/HexText.h"
#include "qualify/QualifyWriters.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int kRefreshMs = 200;

} // namespace

TfmJournal::TfmJournal(TReportHub& Hub, QWidget* Parent, std::size_t Capacity)
    : QWidget(Parent, Qt::Window), FHub(Hub), FRing(Capacity), FModel(FRing) {
    setObjectName(QStringLiteral("fmJournal"));
    setWindowTitle(QStringLiteral("Journal des échanges"));
    CreateControls();
    FRefresh.setInterval(kRefreshMs);
    connect(&FRefresh, &QTimer::timeout, this, &TfmJournal::Refresh);
    resize(900, 420);
}

TfmJournal::~TfmJournal() {
    if (FHub.ReportListener() == this)
        FHub.SetReportListener(nullptr);
}

void TfmJournal::CreateControls() {
    chkWritten = new QCheckBox(QStringLiteral("Émis"), this);
    chkReceived = new QCheckBox(QStringLiteral("Reçus"), this);
    btnPause = new QPushButton(QStringLiteral("Pause"), this);
    btnClear = new QPushButton(QStringLiteral("Effacer"), this);
    btnExport = new QPushButton(QStringLiteral("Exporter en CSV..."), this);
    chkWritten->setObjectName(QStringLiteral("chkWritten"));
    chkReceived->setObjectName(QStringLiteral("chkReceived"));
    btnPause->setObjectName(QStringLiteral("btnPause"));
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnExport->setObjectName(QStringLiteral("btnExport"));
    chkWritten->setChecked(true);
    chkReceived->setChecked(true);
    btnPause->setCheckable(true);

    tvLines = new QTableView(this);
    tvLines->setObjectName(QStringLiteral("tvLines"));
    tvLines->setModel(&FModel);
    tvLines->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvLines->verticalHeader()->hide();
    tvLines->verticalHeader()->setDefaultSectionSize(tvLines->fontMetrics().height() + 4);
    tvLines->horizontalHeader()->setStretchLastSection(true);
    tvLines->setColumnWidth(0, 90);
    tvLines->setColumnWidth(1, 50);
    tvLines->setColumnWidth(2, 240);
    tvLines->setWordWrap(false);
    lblCounts = new QLabel(this);
    lblCounts->setObjectName(QStringLiteral("lblCounts"));
    lblCounts->setTextFormat(Qt::PlainText);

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

    connect(chkWritten, &QCheckBox::toggled, this, [this](bool on) {
        FModel.SetShown(TJournalDirection::Written, on);
        Refresh();
    });
    connect(chkReceived, &QCheckBox::toggled, this, [this](bool on) {
        FModel.SetShown(TJournalDirection::Received, on);
        Refresh();
    });
    connect(btnPause, &QPushButton::toggled, this, [this](bool paused) {
        btnPause->setText(paused ? QStringLiteral("Reprendre") : QStringLiteral("Pause"));
        UpdateListening();
        Refresh();
    });
    connect(btnClear, &QPushButton::clicked, this, [this] {
        FRing.Clear();
        FModel.Reset();
        Refresh();
    });
    connect(btnExport, &QPushButton::clicked, this, &TfmJournal::AskAndExport);
}

bool TfmJournal::Listening() const {
    return FHub.ReportListener() == this;
}

void TfmJournal::UpdateListening() {
    const bool listen = isVisible() && !btnPause->isChecked();
    if (listen)
        FHub.SetReportListener(this);
    else if (FHub.ReportListener() == this)
        FHub.SetReportListener(nullptr);
}

void TfmJournal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateListening();
    FRefresh.start();
    Refresh();
}

void TfmJournal::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FRefresh.stop();
    UpdateListening();
}

QString TfmJournal::NameOf(THidDevice* HidDev) {
    if (HidDev == nullptr)
        return QStringLiteral("?");
    const HIDD_ATTRIBUTES& a = HidDev->Attributes();
    // Another device may come at the address of one that went: its IDs tell.
    if (HidDev != FNamedDevice || a.VendorID != FNamedAttributes.VendorID ||
        a.ProductID != FNamedAttributes.ProductID ||
        a.VersionNumber != FNamedAttributes.VersionNumber) {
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
    if (Length == 0)
        return;
    FRing.Add(TJournalDirection::Written, NameOf(HidDev), Report[0], Report + 1, Length - 1);
}

void TfmJournal::ReportReceived(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    FRing.Add(TJournalDirection::Received, NameOf(HidDev), ReportID, static_cast<const BYTE*>(Data),
              Data != nullptr ? Size : 0);
}

void TfmJournal::Refresh() {
    QScrollBar* scroll = tvLines->verticalScrollBar();
    const bool atEnd = scroll->value() == scroll->maximum();
    FModel.Sync();
    if (atEnd)
        tvLines->scrollToBottom();
    const QLocale french(QLocale::French, QLocale::France);
    QString text = QStringLiteral("%1 lignes (au plus %2), %3 plus anciennes abandonnées")
                       .arg(french.toString(static_cast<qulonglong>(FRing.Size())),
                            french.toString(static_cast<qulonglong>(FRing.Capacity())),
                            french.toString(static_cast<qulonglong>(FRing.Dropped())));
    if (btnPause->isChecked())
        text += QStringLiteral(" - en pause");
    lblCounts->setText(text);
}

bool TfmJournal::ExportCsv(const QString& path) {
    Refresh();
    QString error;
    if (!WriteWholeFile(path, FModel.Csv(), &error)) {
        lblCounts->setText(error);
        return false;
    }
    return true;
}

void TfmJournal::AskAndExport() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Exporter le journal en CSV"), QStringLiteral("journal.csv"),
        QStringLiteral("Fichiers CSV (*.csv)"));
    if (!path.isEmpty())
        ExportCsv(path);
}
