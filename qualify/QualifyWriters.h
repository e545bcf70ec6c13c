// The result of a run written out for people and scripts, with QtCore alone:
// CSV (one line per channel) and JSON (everything). The PDF report, which
// needs QtGui, is in qualify/pdf.
#pragma once

#include "qualify/QualifyResult.h"

#include <QByteArray>
#include <QString>

// The result column of the CSV: one word for a channel that passed, another
// for every other channel (failed, or not tested when the run ended early).
inline constexpr char kQualifyCsvPass[] = "OK";
inline constexpr char kQualifyCsvFail[] = "ECHEC";

// Header "voie,octet.bit,resultat,diagnostic,erreurs", then channels 0 to
// 255: "17,2.1,ECHEC,collée à 0,256". A coupling names the other channel
// ("couplée à la voie 18"). UTF-8, lines ended by '\n'.
QByteArray QualifyCsv(const TQualifyResult& result);
// The whole result: device, settings, verdict, round trips, every channel.
QByteArray QualifyJson(const TQualifyResult& result);

// Written whole or not at all; on failure false and, in error, why (French).
bool WriteQualifyCsv(const TQualifyResult& result, const QString& path, QString* error = nullptr);
bool WriteQualifyJson(const TQualifyResult& result, const QString& path, QString* error = nullptr);
// Writes data to path through a temporary file.
bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
