/*
 * Writes one unit's reports in the formats the settings choose, all under one base name that no
 * existing file in the folder uses. The base name comes from the settings' pattern, the serial,
 * the end time (or now, when the run has none) and the verdict word. Each format is written on its
 * own: a failure is added to errors and the remaining formats are still tried.
 */
#include "station/StationReports.h"

#include "qualify/QualifyWriters.h"
#ifdef KESTRINE_STATION_PDF
#include "qualify/pdf/QualifyPdf.h"

#include <QGuiApplication>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// A free name for base + each extension: the same suffix for all the files
// of one unit, so that they stay together.
QString FreeBase(const QDir& folder, const QString& base, const QStringList& extensions) {
    // Tries base, base-2, base-3, ... until one is free for every extension; there is no upper
    // bound on n.
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        bool taken = false;
        for (const QString& extension : extensions)
            taken = taken || QFileInfo::exists(folder.filePath(candidate + extension));
        if (!taken)
            return candidate;
    }
}

// Returns false with a reason in why when the build has no PDF support or no GUI application
// object exists.
bool WritePdf(const TQualifyResult& result, const QString& path, QString* why) {
#ifdef KESTRINE_STATION_PDF
    // The PDF is laid out with fonts, which need a GUI application object.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        return WriteQualifyPdf(result, path, why);
    *why = QStringLiteral("le rapport PDF demande une application graphique");
#else
    Q_UNUSED(result);
    Q_UNUSED(path);
    *why = QStringLiteral("ce programme est construit sans PDF");
#endif
    return false;
}

} // namespace

// Works on the returned copy of the verdict text, each space becoming '-'.
QString VerdictFileWord(TQualifyVerdict verdict) {
    return VerdictText(verdict).replace(QLatin1Char(' '), QLatin1Char('-'));
}

void WriteStationReports(const TQualifyResult& result, const TStationSettings& settings,
                         QStringList& written, QStringList& errors) {
    // The order of the extensions, PDF, CSV, then JSON, is also the order of writing.
    QStringList extensions;
    if (settings.Reports.Pdf)
        extensions << QStringLiteral(".pdf");
    if (settings.Reports.Csv)
        extensions << QStringLiteral(".csv");
    if (settings.Reports.Json)
        extensions << QStringLiteral(".json");
    // No format chosen: nothing is written and no error is added.
    if (extensions.isEmpty())
        return;
    const QDir folder(settings.ReportFolder);
    const QString base = FreeBase(
        folder,
        ReportBaseName(settings.FileNamePattern, ReportSerial(result),
                       result.EndedAt.isValid() ? result.EndedAt : QDateTime::currentDateTime(),
                       VerdictFileWord(result.Verdict())),
        extensions);
    for (const QString& extension : extensions) {
        const QString path = folder.filePath(base + extension);
        QString why;
        bool ok = false;
        if (extension == QLatin1String(".pdf"))
            ok = WritePdf(result, path, &why);
        else if (extension == QLatin1String(".csv"))
            ok = WriteQualifyCsv(result, path, &why, kSpreadsheetCsv);
        else
            ok = WriteQualifyJson(result, path, &why);
        // The error names the format without its dot, e.g. "PDF".
        if (ok)
            written << path;
        else
            errors << QStringLiteral("rapport %1 non enregistré : %2")
                          .arg(extension.mid(1).toUpper(), why);
    }
}
