// The qualification report as PDF pages (QPdfWriter over a QTextDocument):
// the run's identifier, times, operator and station; the device; the
// settings; the verdict with the failing channels; the 16x16 grid in colour;
// the round-trip figures; the faults in detail; the signatures. Every page
// starts with the serial number, the run identifier and "page x / y", and a
// simulated run has "SIMULATION" across every page. Needs a QGuiApplication (fonts); a command-line
// program can make one on the offscreen platform.
#pragma once

#include "qualify/QualifyResult.h"

#include <QString>

// The report as the HTML that the PDF is laid out from. Every text that
// comes from the device is escaped.
QString QualifyReportHtml(const TQualifyResult& result);
// The line at the top of every page: serial number, run identifier, "page
// x / y".
QString QualifyPageHeader(const TQualifyResult& result, int page, int pages);
// Written whole or not at all; on failure false and, in error, why (French).
bool WriteQualifyPdf(const TQualifyResult& result, const QString& path, QString* error = nullptr);

// The grid's colours, shared with the dialog: passed, failed, not tested.
inline constexpr char kQualifyPassColour[] = "#2E9E3E";
inline constexpr char kQualifyFailColour[] = "#D02828";
inline constexpr char kQualifyUntestedColour[] = "#B8B8B8";
