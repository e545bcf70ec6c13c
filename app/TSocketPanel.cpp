/*
 * Builds a column of child widgets once, then only changes what they show as the Show methods are
 * called for each unit. ShowStarted clears the previous unit, ShowProgress and ShowSerial follow
 * the run, AskSerial and SerialRefused drive the serial field, and ShowOutcome sets the verdict
 * and its details. Edits leave through NameEdited and SerialEntered.
 */
#include "app/TSocketPanel.h"

#include "app/uColours.h"
#include "qualify/QualifyTypes.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// Tall enough to be read from two metres on a production bench.
constexpr int kVerdictPixels = 40;
// The neutral grey of the LIBRE and EN COURS states.
const QColor kRunningColour(0xE0, 0xE0, 0xE0);

// Channels {3, 7} give "3, 7"; an empty list gives an empty text.
QString ChannelList(const std::vector<int>& Channels) {
    QStringList names;
    for (int n : Channels)
        names << QString::number(n);
    return names.join(QStringLiteral(", "));
}

} // namespace

TSocketPanel::TSocketPanel(const QString& Port, const QString& Name, QWidget* Parent)
    : QFrame(Parent) {
    setFrameShape(QFrame::StyledPanel);
    CreateControls(Port, Name);
}

void TSocketPanel::CreateControls(const QString& Port, const QString& Name) {
    auto* layout = new QVBoxLayout(this);
    edtName = new QLineEdit(Name, this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setPlaceholderText(QStringLiteral("Nom du support"));
    edtName->setMaxLength(kReportNameMaxLength);
    // The name goes out trimmed, and only when editing finishes, not at every keystroke.
    connect(edtName, &QLineEdit::editingFinished, this,
            [this] { emit NameEdited(edtName->text().trimmed()); });
    lblPort = new QLabel(QStringLiteral("Port USB %1").arg(Port), this);
    lblPort->setTextFormat(Qt::PlainText);
    lblSerial = new QLabel(this);
    lblSerial->setTextFormat(Qt::PlainText);
    edtSerial = new QLineEdit(this);
    edtSerial->setObjectName(QStringLiteral("edtSerial"));
    edtSerial->setPlaceholderText(QStringLiteral("Numéro de série (saisir ou scanner)"));
    edtSerial->hide();
    // Enter ends a scanned code; unlike the name, the text goes out untrimmed.
    connect(edtSerial, &QLineEdit::returnPressed, this,
            [this] { emit SerialEntered(edtSerial->text()); });
    pbSteps = new QProgressBar(this);
    // A range of 0 to 1 at 0 shows an empty bar until the first ShowProgress.
    pbSteps->setRange(0, 1);
    pbSteps->setValue(0);
    lblVerdict = new QLabel(this);
    lblVerdict->setAlignment(Qt::AlignCenter);
    // "NON CONFORME" goes on two lines rather than widen the panel.
    lblVerdict->setWordWrap(true);
    // Without automatic fill, the Window colour set in SetVerdict would not be painted behind the
    // text.
    lblVerdict->setAutoFillBackground(true);
    QFont big = lblVerdict->font();
    big.setPixelSize(kVerdictPixels);
    big.setBold(true);
    lblVerdict->setFont(big);
    lblVerdict->setMinimumHeight(kVerdictPixels * 2);
    lblDetail = new QLabel(this);
    lblDetail->setTextFormat(Qt::PlainText);
    lblDetail->setWordWrap(true);
    for (QWidget* w : std::initializer_list<QWidget*>{edtName, lblPort, lblSerial, edtSerial,
                                                      pbSteps, lblVerdict, lblDetail})
        layout->addWidget(w);
    SetVerdict(QStringLiteral("LIBRE"), kRunningColour);
}

void TSocketPanel::SetVerdict(const QString& Text, const QColor& Background) {
    lblVerdict->setText(Text);
    QPalette palette = lblVerdict->palette();
    palette.setColor(QPalette::Window, Background);
    // The text colour is chosen by ReadableOn against the background, not fixed.
    palette.setColor(QPalette::WindowText, ReadableOn(Background));
    lblVerdict->setPalette(palette);
}

QColor TSocketPanel::VerdictColour(TQualifyVerdict Verdict) {
    switch (Verdict) {
    case TQualifyVerdict::Pass:
        return QColor(0x1B, 0x7F, 0x2A);
    case TQualifyVerdict::Fail:
        return QColor(0xC6, 0x28, 0x28);
    case TQualifyVerdict::Incomplete:
        break;
    }
    // Incomplete, and any value the switch does not list, ends here in amber.
    return QColor(0xF2, 0xA9, 0x00);
}

void TSocketPanel::ShowStarted() {
    lblSerial->clear();
    edtSerial->hide();
    edtSerial->clear();
    lblDetail->clear();
    // The previous unit's range is dropped, so the bar starts empty.
    pbSteps->setRange(0, 1);
    pbSteps->setValue(0);
    SetVerdict(QStringLiteral("EN COURS"), kRunningColour);
}

void TSocketPanel::ShowProgress(int Done, int Total) {
    // A total of 0 becomes 1, so the range is never empty, and Done is clamped to it: 12 of 10
    // shows a full bar, and 3 of 0 shows 1 of 1.
    pbSteps->setRange(0, std::max(Total, 1));
    pbSteps->setValue(std::min(Done, std::max(Total, 1)));
}

void TSocketPanel::ShowSerial(const QString& Serial) {
    lblSerial->setText(Serial.isEmpty() ? QStringLiteral("Numéro de série : —")
                                        : QStringLiteral("Numéro de série : %1").arg(Serial));
}

void TSocketPanel::AskSerial(const QString& Why) {
    lblDetail->setText(Why);
    edtSerial->clear();
    edtSerial->show();
    // Focus goes to the field, so a scanner's keystrokes land in it without a click.
    edtSerial->setFocus();
}

void TSocketPanel::SerialRefused() {
    lblDetail->setText(QStringLiteral("numéro de série refusé : une ligne de texte attendue, "
                                      "différente de celles des autres supports"));
    // The refused text stays selected, so the next scan or typing replaces it.
    edtSerial->selectAll();
}

void TSocketPanel::ShowNotice(const QString& Text) {
    lblDetail->setText(Text);
}

void TSocketPanel::ShowOutcome(const TStationOutcome& Outcome) {
    edtSerial->hide();
    ShowSerial(Outcome.Serial);
    SetVerdict(VerdictText(Outcome.Verdict), VerdictColour(Outcome.Verdict));
    QStringList details;
    // Failed channels are listed only for a failing run that names some, and the cause only for an
    // incomplete one; any errors follow, one detail per line.
    if (Outcome.Verdict == TQualifyVerdict::Fail && !Outcome.FailedChannels.empty())
        details << QStringLiteral("voies en défaut : %1").arg(ChannelList(Outcome.FailedChannels));
    if (Outcome.Verdict == TQualifyVerdict::Incomplete)
        details << Outcome.Cause;
    details << Outcome.Errors;
    lblDetail->setText(details.join(QLatin1Char('\n')));
}

void TSocketPanel::ShowRemoved() {
    // The verdict stays until the next unit: only the field goes.
    edtSerial->hide();
}
