// The result of a run written out for people and scripts, with QtCore alone:
// CSV (one line per channel) and JSON (everything). The PDF report, which
// needs QtGui, is in qualify/pdf.
#pragma once

#include "qualify/QualifyResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The result column of the CSV and JSON: a channel covered without finding,
// one with a finding, one that the steps played did not cover.
inline constexpr char kQualifyCsvPass[] = "OK";
inline constexpr char kQualifyCsvFail[] = "ECHEC";
inline constexpr char kQualifyCsvUntested[] = "NON TESTEE";

// Header "voie,octet.bit,resultat,diagnostic,erreurs,couverture", then
// channels 0 to 255: "17,2.1,ECHEC,collée à 0,256,100". The diagnostic joins
// the channel's findings with " ; " ("aucun défaut", "non testée" without
// one); the coverage is a percentage, 100 once covered (see
// TChannelCoverage). Fields holding a comma or a quote are quoted (RFC 4180).
// UTF-8, lines ended by '\n'.
QByteArray QualifyCsv(const TQualifyResult& result);
// The whole result: device, plan and settings, verdict, steps, round trips,
// every fault once, every channel with its findings and coverage.
QByteArray QualifyJson(const TQualifyResult& result);
// One finding as the JSON holds it.
QJsonObject FindingJson(const TChannelFinding& finding);

// Written whole or not at all; on failure false and, in error, why (French).
bool WriteQualifyCsv(const TQualifyResult& result, const QString& path, QString* error = nullptr);
bool WriteQualifyJson(const TQualifyResult& result, const QString& path, QString* error = nullptr);
// Writes data to path through a temporary file.
bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
