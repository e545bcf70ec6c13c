/*
 * Checks station settings and builds report file names that stay inside the report folder. Serials
 * and patterns pass through SafeForName, which replaces unsafe characters with '_' and a name of
 * dots only with underscores; FileSafeSerial first cuts a serial to kStationSerialMaxLength
 * characters.
 */
#include "station/StationSettings.h"

#include "qualify/QualifyTypes.h"

namespace {

// Control, format, line and paragraph separator characters, and the nine listed characters, all
// count as unsafe.
bool IsUnsafeInName(QChar c) {
    static const QString kRefused = QStringLiteral("/\\:*?\"<>|");
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph ||
           kRefused.contains(c);
}

// Works per UTF-16 unit, so the length never changes; an empty text stays empty.
QString SafeForName(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (QChar c : text)
        safe.append(IsUnsafeInName(c) ? QLatin1Char('_') : c);
    // A name made only of dots would name the folder or its parent.
    if (!safe.isEmpty() && safe.count(QLatin1Char('.')) == safe.size())
        safe.fill(QLatin1Char('_'));
    return safe;
}

} // namespace

// The checks run in order and only the first problem found is returned; an empty operator or
// station name is allowed.
QString TStationSettings::Problem() const {
    if (const QString problem = Plan.Problem(); !problem.isEmpty())
        return problem;
    if (Sockets < 1 || Sockets > kStationMaxSockets)
        return QStringLiteral("nombre de supports hors limites (1 à %1)").arg(kStationMaxSockets);
    if (Reports.Any() && ReportFolder.isEmpty())
        return QStringLiteral("aucun dossier de rapports");
    // Without {serie} every unit would get the same base name, separated only by FreeBase's
    // suffixes.
    if (!FileNamePattern.contains(QLatin1String("{serie}")))
        return QStringLiteral("le modèle de nom de fichier doit contenir {serie}");
    if (!Operator.isEmpty() && !IsReportName(Operator))
        return QStringLiteral("nom d'opérateur invalide");
    if (!Station.isEmpty() && !IsReportName(Station))
        return QStringLiteral("nom de poste invalide");
    return {};
}

QString FileSafeSerial(const QString& serial) {
    // Cut first, by whole characters, so that a surrogate pair is never split.
    QString cut;
    int characters = 0;
    // characters counts whole characters, a surrogate pair counting once; e.g. a 70-character
    // serial keeps its first 64.
    for (int i = 0; i < serial.size() && characters < kStationSerialMaxLength; ++i, ++characters) {
        cut.append(serial[i]);
        // A high surrogate at the very end has no partner to take and is appended alone.
        if (serial[i].isHighSurrogate() && i + 1 < serial.size())
            cut.append(serial[++i]);
    }
    return SafeForName(cut);
}

QString ReportBaseName(const QString& pattern, const QString& serial, const QDateTime& when,
                       const QString& verdictWord) {
    // An empty serial becomes "sans-numero".
    const QString safeSerial =
        serial.isEmpty() ? QStringLiteral("sans-numero") : FileSafeSerial(serial);
    QString name;
    // Scanned once, so that a serial holding "{date}" is not expanded again.
    for (int i = 0; i < pattern.size();) {
        // The placeholders are matched exactly, case included; text such as "{x}" is copied one
        // character at a time.
        if (pattern.mid(i, 7) == QLatin1String("{serie}")) {
            name += safeSerial;
            i += 7;
        } else if (pattern.mid(i, 6) == QLatin1String("{date}")) {
            name += when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
            i += 6;
        } else if (pattern.mid(i, 9) == QLatin1String("{verdict}")) {
            name += SafeForName(verdictWord);
            i += 9;
        } else {
            // e.g. the pattern "{serie}_{date}" with serial "A/1" gives "A_1_" followed by the
            // date.
            name += SafeForName(QString(pattern[i]));
            ++i;
        }
    }
    return name;
}

QString OperatorSerial(const QString& typed) {
    const QString serial = typed.trimmed();
    // The length limit counts UTF-16 units of the trimmed text.
    if (serial.isEmpty() || serial.size() > kReportNameMaxLength || !IsReportName(serial))
        return {};
    return serial;
}
