/*
 * Shows a device inspection as a read-only dialog, one tab per text section from
 * kinspect::InspectionText, each holding a non-wrapping plain-text view. The constructor builds
 * the tabs once. AllText later reads them back from the tab widget, not from the inspection, so
 * the text copied is exactly what the tabs show. "Copier" puts that text on the clipboard and
 * "Fermer" rejects the dialog.
 */
#include "app/frmDeviceProperties.h"

#include "app/uFonts.h"
#include "app/uToolWindows.h"
#include "inspect/InspectionText.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Joins the section's lines with newlines and adds none at the end. A section with no lines gives
// an empty string.
QString SectionBody(const kinspect::TextSection& section) {
    QStringList lines;
    for (const std::string& line : section.lines)
        lines << QString::fromStdString(line);
    return lines.join(QLatin1Char('\n'));
}

// Device texts are shown as plain text, in the fixed face of the main
// window's dump so that the descriptor's columns line up.
QPlainTextEdit* SectionView(const QString& text, QWidget* parent) {
    auto* view = new QPlainTextEdit(text, parent);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(DesignFixedFont());
    return view;
}

} // namespace

TfmDeviceProperties::TfmDeviceProperties(const kinspect::DeviceInspection& inspection,
                                         QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("fmDeviceProperties"));
    setWindowTitle(QStringLiteral("Propriétés du périphérique"));
    SetUpToolWindow(this);
    auto* layout = new QVBoxLayout(this);
    tabSections = new QTabWidget(this);
    tabSections->setObjectName(QStringLiteral("tabSections"));
    // Every tab in sight, none behind scrolling arrows: the dialog is at
    // least as wide as its tabs.
    tabSections->setUsesScrollButtons(false);
    // With no scroll buttons and no eliding, the tab bar asks for the full width of every title.
    tabSections->setElideMode(Qt::ElideNone);
    for (const kinspect::TextSection& section : kinspect::InspectionText(inspection))
        tabSections->addTab(SectionView(SectionBody(section), tabSections),
                            QString::fromStdString(section.title));
    layout->addWidget(tabSections);

    auto* buttons = new QDialogButtonBox(this);
    btnCopy = buttons->addButton(QStringLiteral("&Copier"), QDialogButtonBox::ActionRole);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setToolTip(QStringLiteral("Copie toutes les sections dans le presse-papiers"));
    btnClose = buttons->addButton(QStringLiteral("&Fermer"), QDialogButtonBox::RejectRole);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnCopy, &QPushButton::clicked, this, &TfmDeviceProperties::CopyAll);
    // The button in RejectRole emits rejected. Escape also ends in reject, so both close the
    // dialog the same way.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 520);
}

// Each tab gives its title, a newline, then its text, and the parts are separated by a blank line.
// Tabs "A" showing "x" and "B" showing "y" give "A\nx\n\nB\ny\n". A tab whose page is not a
// QPlainTextEdit adds its title only, and with no tabs the result is "\n".
QString TfmDeviceProperties::AllText() const {
    QStringList parts;
    for (int i = 0; i < tabSections->count(); ++i) {
        const auto* view = qobject_cast<const QPlainTextEdit*>(tabSections->widget(i));
        parts << tabSections->tabText(i) + QLatin1Char('\n') +
                     (view != nullptr ? view->toPlainText() : QString());
    }
    return parts.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

void TfmDeviceProperties::CopyAll() {
    QApplication::clipboard()->setText(AllText());
}
