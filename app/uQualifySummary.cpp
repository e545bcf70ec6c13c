#include "app/uQualifySummary.h"

#include <QStringList>

namespace {

QString Millis(double micros) {
    return QStringLiteral("%1 ms").arg(micros / 1000.0, 0, 'f', 3);
}

QString FailedLine(const TQualifyResult& r, const std::vector<int>& failed) {
    QStringList names;
    for (int n : failed)
        names << QStringLiteral("%1 (%2)").arg(n).arg(
            DiagnosisText(r.Channels[static_cast<std::size_t>(n)]));
    return QStringLiteral("%1 voie%2 en défaut : ")
               .arg(failed.size())
               .arg(failed.size() > 1 ? "s" : "") +
           names.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace

QString QualifySummaryText(const TQualifyResult& r) {
    QStringList lines;
    lines << QStringLiteral("Verdict : ") + VerdictText(r.Verdict());
    lines << EndText(r);
    const std::vector<int> failed = r.FailedChannels();
    lines << (failed.empty() ? QStringLiteral("Aucune voie en défaut.") : FailedLine(r, failed));
    if (const std::vector<int> untested = r.UntestedChannels(); !untested.empty())
        lines << QStringLiteral("%1 voie%2 non testée%2.")
                     .arg(untested.size())
                     .arg(untested.size() > 1 ? "s" : "");
    lines << StepsText(r) + QLatin1Char('.');
    const TRoundTripStats& rt = r.RoundTrip;
    if (rt.Count > 0)
        lines << QStringLiteral("Aller-retour : min %1, médiane %2, 99e centile %3, max %4.")
                     .arg(Millis(rt.MinUs), Millis(rt.MedianUs), Millis(rt.P99Us),
                          Millis(rt.MaxUs));
    return lines.join(QLatin1Char('\n'));
}
