// The qualification report as a PDF page (QPdfWriter over a QTextDocument):
// date and time, program and computer; the device; the settings; the
// verdict with every failing channel; the 16x16 grid in colour; the
// round-trip figures. Needs a QGuiApplication (fonts); a command-line
// program can make one on the offscreen platform.
#pragma once

#include "qualify/QualifyResult.h"

#include <QString>

// The report as the HTML that the PDF is laid out from. Every text that
// comes from the device is escaped.
QString QualifyReportHtml(const TQualifyResult& result);
// Written whole or not at all; on failure false and, in error, why (French).
bool WriteQualifyPdf(const TQualifyResult& result, const QString& path, QString* error = nullptr);

// The grid's colours, shared with the dialog: passed, failed, not tested.
inline constexpr char kQualifyPassColour[] = "#2E9E3E";
inline constexpr char kQualifyFailColour[] = "#D02828";
inline constexpr char kQualifyUntestedColour[] = "#B8B8B8";
