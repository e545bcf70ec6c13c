#include "qualify/pdf/QualifyPdf.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStringList>
#include <QTextDocument>

namespace {

QString Hex4(unsigned value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

QString Row(const QString& name, const QString& value) {
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(name, value);
}

QString Millis(double micros) {
    return QStringLiteral("%1 ms").arg(micros / 1000.0, 0, 'f', 3);
}

const char* ColourOf(const TChannelResult& channel) {
    if (channel.Passed())
        return kQualifyPassColour;
    return channel.Failed() ? kQualifyFailColour : kQualifyUntestedColour;
}

QString HeaderSection(const TQualifyResult& r) {
    const QDateTime when = r.StartedAt.isValid() ? r.StartedAt : QDateTime::currentDateTime();
    QString html = QStringLiteral("<h2>Rapport de qualification de l'interface 256 voies</h2>"
                                  "<table cellpadding='1'>");
    html += Row(QStringLiteral("Date et heure"),
                Escaped(when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    html += Row(QStringLiteral("Programme"), Escaped(r.ProgramVersion));
    html += Row(QStringLiteral("Ordinateur"), Escaped(r.HostName));
    return html + QStringLiteral("</table>");
}

QString DeviceSection(const TQualifyDevice& d) {
    QString html = QStringLiteral("<h2>Périphérique</h2><table cellpadding='1'>");
    html += Row(QStringLiteral("VID / PID / version"),
                QStringLiteral("%1 / %2 / %3")
                    .arg(Hex4(d.VendorID), Hex4(d.ProductID), Hex4(d.VersionNumber)));
    html += Row(QStringLiteral("Produit"), Escaped(d.Product));
    html += Row(QStringLiteral("Fabricant"), Escaped(d.Manufacturer));
    html += Row(QStringLiteral("Numéro de série"), Escaped(d.SerialNumber));
    return html + QStringLiteral("</table>");
}

QString Lines(const QStringList& lines) {
    return Escaped(lines.join(QStringLiteral("\n")))
        .replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

// "0-3, 7, 9-12": runs of channels.
QString Ranges(const std::vector<int>& channels) {
    QStringList parts;
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t j = i;
        while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1)
            ++j;
        parts << (j == i ? QString::number(channels[i])
                         : QStringLiteral("%1-%2").arg(channels[i]).arg(channels[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString SettingsSection(const TQualifyResult& r) {
    QString html = QStringLiteral("<h2>Essai</h2><table cellpadding='1'>");
    if (!r.Config.PlanName.isEmpty())
        html += Row(QStringLiteral("Plan"), QStringLiteral("%1, révision %2")
                                                .arg(Escaped(r.Config.PlanName))
                                                .arg(r.Config.PlanRevision));
    html += Row(QStringLiteral("Séquences"), Lines(SequenceLines(r.Config)));
    html += Row(QStringLiteral("Graine"), QString::number(r.Config.Seed));
    html += Row(QStringLiteral("Délai d'attente"),
                QStringLiteral("%1 ms").arg(r.Config.Timeout.count()));
    const QStringList limits = LimitLines(r.Config);
    if (!limits.isEmpty())
        html += Row(QStringLiteral("Limites"), Lines(limits));
    html += Row(QStringLiteral("Étapes"), Escaped(StepsText(r)));
    html += Row(QStringLiteral("Déroulement"), Escaped(EndText(r)));
    return html + QStringLiteral("</table>");
}

QString VerdictSection(const TQualifyResult& r) {
    const TQualifyVerdict verdict = r.Verdict();
    const char* colour = verdict == TQualifyVerdict::Pass   ? kQualifyPassColour
                         : verdict == TQualifyVerdict::Fail ? kQualifyFailColour
                                                            : "#000000";
    QString html = QStringLiteral("<h2>Verdict : <font color='%1'>%2</font></h2>")
                       .arg(QLatin1String(colour), VerdictText(verdict));
    const std::size_t failed = r.FailedChannels().size();
    if (failed == 0)
        html += QStringLiteral("<p>Aucune voie en défaut.</p>");
    else
        html += QStringLiteral("<p>%1 voie%2 en défaut (liste à la suite de la grille).</p>")
                    .arg(failed)
                    .arg(failed > 1 ? "s" : "");
    const std::vector<int> untested = r.UntestedChannels();
    if (!untested.empty())
        html += QStringLiteral("<p>%1 voie%2 non testée%2 : %3.</p>")
                    .arg(untested.size())
                    .arg(untested.size() > 1 ? "s" : "")
                    .arg(Ranges(untested));
    if (r.LimitExceeded())
        html += QStringLiteral("<p>Limite dépassée : aller-retour, 99e centile %1.</p>")
                    .arg(Millis(r.RoundTrip.P99Us));
    if (r.UnexplainedTimeouts > 0)
        html += QStringLiteral("<p>%1 étape(s) sans accusé de réception qu'aucune voie "
                               "n'explique.</p>")
                    .arg(r.UnexplainedTimeouts);
    return html;
}

QString FindingDetail(const TChannelFinding& finding) {
    QStringList details;
    if (finding.Kind == TFindingKind::Short || finding.Kind == TFindingKind::Drive)
        details << WiringText(finding.Wiring);
    if (finding.Kind != TFindingKind::Intermittent)
        details
            << QStringLiteral("%1 erreur%2").arg(finding.Errors).arg(finding.Errors > 1 ? "s" : "");
    return QStringLiteral(" (%1)").arg(details.join(QStringLiteral(", ")));
}

// After the grid and the round trips: a long list must not push the grid
// over a page break. Each fault once, then each failing channel with all
// of its findings.
QString FailureSection(const TQualifyResult& r) {
    const std::vector<int> failed = r.FailedChannels();
    if (failed.empty())
        return {};
    QString html = QStringLiteral("<h2>Défauts</h2><ul>");
    for (const TChannelFinding& finding : r.Findings)
        html += QStringLiteral("<li>%1%2</li>")
                    .arg(Escaped(FindingText(finding)), Escaped(FindingDetail(finding)));
    html += QStringLiteral("</ul><h2>Voies en défaut</h2><ul>");
    for (int n : failed) {
        const TChannelResult& c = r.Channels[static_cast<std::size_t>(n)];
        html += QStringLiteral("<li>%1 : %2 (%3 erreur%4)</li>")
                    .arg(ChannelName(n), Escaped(DiagnosisText(c)))
                    .arg(c.Errors)
                    .arg(c.Errors > 1 ? "s" : "");
    }
    return html + QStringLiteral("</ul>");
}

QString GridSection(const TQualifyResult& r) {
    QString html = QStringLiteral("<h2>Grille des voies</h2>"
                                  "<table border='1' cellspacing='0' cellpadding='2'>");
    for (int row = 0; row < 16; ++row) {
        html += QStringLiteral("<tr>");
        for (int col = 0; col < 16; ++col) {
            const int n = row * 16 + col;
            html += QStringLiteral("<td bgcolor='%1' align='center'><font color='#FFFFFF' "
                                   "size='2'>%2</font></td>")
                        .arg(QLatin1String(ColourOf(r.Channels[static_cast<std::size_t>(n)])))
                        .arg(n);
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table><p><font color='%1'>&#9632;</font> bonne &nbsp; "
                           "<font color='%2'>&#9632;</font> en défaut &nbsp; "
                           "<font color='%3'>&#9632;</font> non testée</p>")
                .arg(QLatin1String(kQualifyPassColour), QLatin1String(kQualifyFailColour),
                     QLatin1String(kQualifyUntestedColour));
    return html;
}

QString RoundTripSection(const TRoundTripStats& rt, const TQualifyConfig& config) {
    QString html = QStringLiteral("<h2>Temps aller-retour</h2>");
    if (rt.Count == 0)
        return html + QStringLiteral("<p>Aucun accusé de réception.</p>");
    html += QStringLiteral("<table cellpadding='1'>");
    html += Row(QStringLiteral("Accusés mesurés"), QString::number(rt.Count));
    html += Row(QStringLiteral("Minimum"), Millis(rt.MinUs));
    html += Row(QStringLiteral("Médiane"), Millis(rt.MedianUs));
    html += Row(QStringLiteral("99e centile"), Millis(rt.P99Us));
    html += Row(QStringLiteral("Maximum"), Millis(rt.MaxUs));
    if (config.Limits.RoundTripP99Ms)
        html += Row(QStringLiteral("Limite du 99e centile"),
                    Millis(*config.Limits.RoundTripP99Ms * 1000.0));
    return html + QStringLiteral("</table>");
}

} // namespace

QString QualifyReportHtml(const TQualifyResult& result) {
    return QStringLiteral("<html><body>") + HeaderSection(result) + DeviceSection(result.Device) +
           SettingsSection(result) + VerdictSection(result) + GridSection(result) +
           RoundTripSection(result.RoundTrip, result.Config) + FailureSection(result) +
           QStringLiteral("</body></html>");
}

bool WriteQualifyPdf(const TQualifyResult& result, const QString& path, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error != nullptr)
            *error = QStringLiteral("Impossible d'écrire %1 : %2").arg(path, file.errorString());
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setTitle(QStringLiteral("Rapport de qualification"));
        writer.setCreator(result.ProgramVersion);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        QTextDocument document;
        document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 8));
        document.setHtml(QualifyReportHtml(result));
        document.print(&writer); // the PDF is complete when the writer's painter ends
    }
    if (!file.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("Impossible d'écrire %1 : %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
