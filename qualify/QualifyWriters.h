// The result of a run written out for people and scripts, with QtCore alone:
// CSV (one line per channel) and JSON (everything). The PDF report, which
// needs QtGui, is in qualify/pdf.
#pragma once

#include "qualify/QualifyResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// --- What every report says of its run ---

// The serial number the reports give: the device's own, or for a simulated
// run "SIM-" and the simulated device's, so that no report of a simulation
// can pass for a real interface's.
QString ReportSerial(const TQualifyResult& result);
// The station: the configured one, else the computer's name.
QString ReportStation(const TQualifyResult& result);
// ISO 8601 with its offset from UTC ("2026-03-04T09:05:07+01:00"); empty
// when not set.
QString ReportTime(const QDateTime& when);
// From start to end, in milliseconds (0 when either is unknown).
qint64 ReportDurationMs(const TQualifyResult& result);
// "1 h 02 min 05 s", "2 min 05 s", "4,2 s".
QString DurationText(qint64 ms);

// The result column of the CSV and JSON: a channel covered without finding,
// one with a finding, one that the steps played did not cover.
inline constexpr char kQualifyCsvPass[] = "OK";
inline constexpr char kQualifyCsvFail[] = "ECHEC";
inline constexpr char kQualifyCsvUntested[] = "NON TESTEE";

// How the CSV is made: ',' without a byte order mark for scripts (the
// default); ';' with a UTF-8 byte order mark for French spreadsheets, which
// take ',' as the decimal sign and guess the encoding without the mark.
struct TCsvForm {
    char16_t Separator = u',';
    bool ByteOrderMark = false;
};
// The spreadsheets' form.
inline constexpr TCsvForm kSpreadsheetCsv{u';', true};
// A separator that the command line and the window offer; nullopt else.
std::optional<TCsvForm> CsvFormOf(const QString& separator);

// First a block of records whose first field starts with '#', one per fact
// of the run, "#clé,valeur" (see QualifyCsvHeader): the file stands alone.
// Then the header "voie,octet.bit,resultat,diagnostic,erreurs,couverture"
// and channels 0 to 255: "17,2.1,ECHEC,collée à 0,256,100". The diagnostic
// joins the channel's findings with " ; " ("aucun défaut", "non testée"
// without one); the coverage is a percentage, 100 once covered (see
// TChannelCoverage). Every field goes through kinspect::CsvField, the texts
// that a device or a person chose also through kinspect::SpreadsheetText,
// so that no string can add a field, a line or a formula. UTF-8, lines
// ended by '\n'.
QByteArray QualifyCsv(const TQualifyResult& result, TCsvForm form = {});
// The keys and values of the CSV's leading block, in order: run_id,
// serial_number, device_serial_number, simulated, injected_faults, product,
// manufacturer, vendor_product, device_path, operator, station, socket, host,
// program, plan, plan_revision, seed, timeout_ms, limit_round_trip_p99_ms,
// started, ended, duration_ms, reissued (only when reissued), verdict, end,
// steps_done, steps_total, retries, late_acknowledgements,
// duplicate_acknowledgements, timeouts, write_timeouts.
QList<QPair<QString, QString>> QualifyCsvHeader(const TQualifyResult& result);
// The whole result: device, plan and settings, verdict, steps, round trips,
// every fault once, every channel with its findings and coverage.
QByteArray QualifyJson(const TQualifyResult& result);
// One finding as the JSON holds it.
QJsonObject FindingJson(const TChannelFinding& finding);

// Written whole or not at all; on failure false and, in error, why (French).
bool WriteQualifyCsv(const TQualifyResult& result, const QString& path, QString* error = nullptr,
                     TCsvForm form = {});
bool WriteQualifyJson(const TQualifyResult& result, const QString& path, QString* error = nullptr);
// Writes data to path through a temporary file, never through a planted
// link (ksave::SaveFile).
bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
