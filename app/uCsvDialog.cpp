/*
 * Asks for a CSV save path and reports which of the two filters, script or French spreadsheet, the
 * user left selected.
 */
#include "app/uCsvDialog.h"

#include <QFileDialog>

namespace {

QString PlainFilter() {
    return QStringLiteral("CSV pour les scripts : virgules, UTF-8 (*.csv)");
}

QString SpreadsheetFilter() {
    return QStringLiteral(
        "CSV pour un tableur en français : points-virgules, UTF-8 avec BOM (*.csv)");
}

} // namespace

QString AskCsvPath(QWidget* parent, const QString& title, const QString& suggested,
                   bool& spreadsheet) {
    QString filter = PlainFilter();
    const QString path = QFileDialog::getSaveFileName(
        parent, title, suggested, PlainFilter() + QStringLiteral(";;") + SpreadsheetFilter(),
        &filter);
    // Plain unless the spreadsheet filter was chosen; a cancelled dialog leaves filter unchanged,
    // so it reads as plain.
    spreadsheet = filter == SpreadsheetFilter();
    return path;
}
