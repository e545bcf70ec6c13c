// The save dialog of the windows' CSV files: the scripts' form (',' in
// UTF-8, the default) or the French spreadsheets' (';' and a UTF-8 byte
// order mark, since they take ',' as the decimal sign and guess the
// encoding without the mark).
#pragma once

#include <QString>

class QWidget;

// The path chosen, empty when cancelled; spreadsheet tells which form the
// user chose.
QString AskCsvPath(QWidget* parent, const QString& title, const QString& suggested,
                   bool& spreadsheet);
