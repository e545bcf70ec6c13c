/*
 * Builds the qualification report as one HTML string, section by section. It lays that out in a
 * QTextDocument sized to the printable page less a header band, and paints it page by page into a
 * QPdfWriter over an in-memory buffer. Text from the device or the operator passes through Shown
 * and then HTML escaping; text the program makes is only escaped. On each page the watermark
 * (simulated runs only) goes down first, then the header line, then that page's slice of the
 * document. The bytes reach WriteWholeFile only after painting succeeded.
 */
#include "qualify/pdf/QualifyPdf.h"

#include "qualify/pdf/QualifyColours.h"

#include "inspect/DeviceText.h"
#include "inspect/HexText.h"
#include "qualify/QualifyWriters.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>
#include <QTextDocument>

namespace {

// The failing channels' ranges are listed on the first page up to this
// length (about three lines); a longer list waits for the detail.
constexpr int kFirstPageList = 240;
// Points, for the header line and the watermark.
constexpr int kHeaderPoints = 7;
// 72 points is one inch, so at the writer's 300 dpi the watermark's em is about 300 device pixels.
constexpr int kWatermarkPoints = 72;

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Text a device chose, on one line with nothing that can disguise it.
QString Shown(const QString& text) {
    // The QString's UTF-16 units are handed to kinspect::DeviceText as WCHAR, and its result is
    // turned back into a QString from UTF-16.
    const WideString shown = kinspect::DeviceText(
        {reinterpret_cast<const WCHAR*>(text.utf16()), static_cast<std::size_t>(text.size())});
    return QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size()));
}

// Cleaning comes first and escaping last, so whatever DeviceText returns is still escaped before
// it enters the HTML.
QString ShownEscaped(const QString& text) {
    return Escaped(Shown(text));
}

// name is inserted raw, and every caller here passes a fixed label; value must already be escaped.
QString Row(const QString& name, const QString& value) {
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(name, value);
}

// Example: 2500 µs gives "2.500 ms"; three decimals keep microsecond resolution.
QString Millis(double micros) {
    return QStringLiteral("%1 ms").arg(micros / 1000.0, 0, 'f', 3);
}

// Passed is tested before Failed; a channel that is neither gets the untested colour.
const char* ColourOf(const TChannelResult& channel) {
    if (channel.Passed())
        return kQualifyPassColour;
    return channel.Failed() ? kQualifyFailColour : kQualifyUntestedColour;
}

QString HeaderSection(const TQualifyResult& r) {
    QString html = QStringLiteral("<h2>Rapport de qualification de l'interface 256 voies</h2>");
    // The simulation notice and the reissue date appear only when they apply, so an ordinary first
    // issue goes straight to the table.
    if (r.Config.Simulated)
        html += QStringLiteral("<p><b>SIMULATION</b> : essai sur l'interface simulée, "
                               "sans valeur de qualification.</p>");
    if (r.ReissuedAt.isValid())
        html += QStringLiteral("<p>réédité le %1</p>").arg(Escaped(ReportTime(r.ReissuedAt)));
    html += QStringLiteral("<table cellpadding='1'>");
    html += Row(QStringLiteral("Identifiant de l'essai"),
                Escaped(r.RunId.toString(QUuid::WithoutBraces)));
    html += Row(QStringLiteral("Début"), Escaped(ReportTime(r.StartedAt)));
    html += Row(QStringLiteral("Fin"), Escaped(ReportTime(r.EndedAt)));
    html += Row(QStringLiteral("Durée"), Escaped(DurationText(ReportDurationMs(r))));
    html += Row(QStringLiteral("Opérateur"), ShownEscaped(r.Config.Operator));
    html += Row(QStringLiteral("Poste"), ShownEscaped(ReportStation(r)));
    // The socket row appears only when a socket was given.
    if (!r.Config.Socket.isEmpty())
        html += Row(QStringLiteral("Emplacement"), ShownEscaped(r.Config.Socket));
    html += Row(QStringLiteral("Programme"), Escaped(r.ProgramVersion));
    html += Row(QStringLiteral("Ordinateur"), ShownEscaped(r.HostName));
    if (r.Config.Simulated) {
        // Injected faults are listed only for simulated runs, joined on one line, or shown as
        // "aucun" when there are none.
        const QStringList faults(r.Config.InjectedFaults.begin(), r.Config.InjectedFaults.end());
        html += Row(QStringLiteral("Défauts injectés"),
                    faults.isEmpty() ? QStringLiteral("aucun")
                                     : ShownEscaped(faults.join(QStringLiteral(", "))));
    }
    return html + QStringLiteral("</table>");
}

QString DeviceSection(const TQualifyResult& r) {
    const TQualifyDevice& d = r.Device;
    // Each of the three device numbers is formatted through kinspect::Hex4.
    const auto hex = [](unsigned value) { return QString::fromStdString(kinspect::Hex4(value)); };
    QString html = QStringLiteral("<h2>Périphérique</h2><table cellpadding='1'>");
    html += Row(QStringLiteral("VID / PID / version"),
                QStringLiteral("%1 / %2 / %3")
                    .arg(hex(d.VendorID), hex(d.ProductID), hex(d.VersionNumber)));
    html += Row(QStringLiteral("Produit"), ShownEscaped(d.Product));
    html += Row(QStringLiteral("Fabricant"), ShownEscaped(d.Manufacturer));
    // The serial row uses ReportSerial; for a simulated run the number the simulated interface
    // gave gets its own row beneath it.
    html += Row(QStringLiteral("Numéro de série"), ShownEscaped(ReportSerial(r)));
    if (r.Config.Simulated)
        html += Row(QStringLiteral("Numéro donné par l'interface simulée"),
                    ShownEscaped(d.SerialNumber));
    if (!d.Path.isEmpty())
        html += Row(QStringLiteral("Chemin"), ShownEscaped(d.Path));
    return html + QStringLiteral("</table>");
}

QString Lines(const QStringList& lines) {
    // Escaping comes first and newlines become <br> afterwards, so the line breaks are the only
    // markup in the result. Example: {"a<b", "c"} gives "a&lt;b<br>c".
    return Escaped(lines.join(QStringLiteral("\n")))
        .replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

// "0-3, 7, 9-12": runs of channels.
QString Ranges(const std::vector<int>& channels) {
    QStringList parts;
    // Example: {0,1,2,3,7,9,10,11,12}. From i=0, j climbs to 3 while each next value is one more,
    // giving "0-3". Then i=4 (value 7) stands alone. Then i=5 climbs to 8, giving "9-12". Runs
    // join only over ascending consecutive values, so a repeated number starts a new part. An
    // empty list gives an empty string.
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
                                                .arg(ShownEscaped(r.Config.PlanName))
                                                .arg(r.Config.PlanRevision));
    html += Row(QStringLiteral("Séquences"), Lines(SequenceLines(r.Config)));
    html += Row(QStringLiteral("Graine"), QString::number(r.Config.Seed));
    html += Row(QStringLiteral("Délai d'attente"),
                QStringLiteral("%1 ms").arg(r.Config.Timeout.count()));
    const QStringList limits = LimitLines(r.Config);
    // The limits row is left out when the configuration sets no limits.
    if (!limits.isEmpty())
        html += Row(QStringLiteral("Limites"), Lines(limits));
    html += Row(QStringLiteral("Étapes"), Escaped(StepsText(r)));
    html += Row(QStringLiteral("Déroulement"), Escaped(EndText(r)));
    return html + QStringLiteral("</table>");
}

QString VerdictSection(const TQualifyResult& r) {
    const TQualifyVerdict verdict = r.Verdict();
    // Incomplete has no grid colour and is written in black.
    const char* colour = verdict == TQualifyVerdict::Pass   ? kQualifyPassColour
                         : verdict == TQualifyVerdict::Fail ? kQualifyFailColour
                                                            : "#000000";
    QString html = QStringLiteral("<h2>Verdict : <font color='%1'>%2</font></h2>")
                       .arg(QLatin1String(colour), VerdictText(verdict));
    const std::size_t failed = r.FailedChannels().size();
    if (failed == 0)
        html += QStringLiteral("<p>Aucune voie en défaut.</p>");
    else if (const QString ranges = Ranges(r.FailedChannels()); ranges.size() <= kFirstPageList)
        html += QStringLiteral("<p>%1 voie%2 en défaut : %3 (détail à la suite de la grille).</p>")
                    .arg(failed)
                    .arg(failed > 1 ? "s" : "")
                    .arg(ranges);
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

// Approval: who ran the test, and room for the date and the signatures.
QString SignatureSection(const TQualifyResult& r) {
    // Forty non-breaking spaces keep an empty cell wide enough to fill in by hand; an unnamed
    // operator gets the same blank.
    const QString blank = QStringLiteral("&nbsp;").repeated(40);
    return QStringLiteral("<h2>Signatures</h2><table border='1' cellspacing='0' cellpadding='6'>"
                          "<tr><td><b>Opérateur</b></td><td>%1</td></tr>"
                          "<tr><td><b>Date</b></td><td>%2</td></tr>"
                          "<tr><td><b>Approbation (nom, visa)</b></td><td>%3</td></tr>"
                          "</table>")
        .arg(r.Config.Operator.isEmpty() ? blank : ShownEscaped(r.Config.Operator), blank, blank);
}

QString FindingDetail(const TChannelFinding& finding) {
    QStringList details;
    // Only shorts and drives carry wiring text. Every kind except Intermittent carries an error
    // count, with a plural s above one.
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
    // With no failed channel this returns an empty string, so the report gets no fault headings at
    // all.
    if (failed.empty())
        return {};
    QString html = QStringLiteral("<h2>Défauts</h2><ul>");
    // The run-wide findings come first, one item each, whichever channels they name.
    for (const TChannelFinding& finding : r.Findings)
        html += QStringLiteral("<li>%1%2</li>")
                    .arg(Escaped(FindingText(finding)), Escaped(FindingDetail(finding)));
    html += QStringLiteral("</ul><h2>Voies en défaut</h2><ul>");
    for (int n : failed) {
        // Each number from FailedChannels indexes Channels directly, so those numbers must be
        // valid indices.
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
    // Sixteen rows of sixteen cells, with channel n = row*16 + col. Example: row 2, column 5 is
    // channel 37.
    for (int row = 0; row < 16; ++row) {
        html += QStringLiteral("<tr>");
        for (int col = 0; col < 16; ++col) {
            const int n = row * 16 + col;
            // The number in black or white, whichever reads on the cell:
            // white on the untested grey would be 2:1.
            const QColor cell = QColor::fromString(
                QLatin1String(ColourOf(r.Channels[static_cast<std::size_t>(n)])));
            html += QStringLiteral("<td bgcolor='%1' align='center'><font color='%2' "
                                   "size='2'>%3</font></td>")
                        .arg(cell.name(QColor::HexRgb).toUpper(),
                             ReadableOn(cell).name(QColor::HexRgb).toUpper())
                        .arg(n);
        }
        html += QStringLiteral("</tr>");
    }
    // The legend repeats the three colours, each with a filled square, in the same order as
    // ColourOf's cases.
    html += QStringLiteral("</table><p><font color='%1'>&#9632;</font> bonne &nbsp; "
                           "<font color='%2'>&#9632;</font> en défaut &nbsp; "
                           "<font color='%3'>&#9632;</font> non testée</p>")
                .arg(QLatin1String(kQualifyPassColour), QLatin1String(kQualifyFailColour),
                     QLatin1String(kQualifyUntestedColour));
    return html;
}

QString RoundTripSection(const TRoundTripStats& rt, const TQualifyConfig& config) {
    QString html = QStringLiteral("<h2>Temps aller-retour</h2>");
    // With no acknowledgement there are no figures, so only one sentence follows the heading.
    if (rt.Count == 0)
        return html + QStringLiteral("<p>Aucun accusé de réception.</p>");
    html += QStringLiteral("<table cellpadding='1'>");
    html += Row(QStringLiteral("Accusés mesurés"), QString::number(rt.Count));
    html += Row(QStringLiteral("Minimum"), Millis(rt.MinUs));
    html += Row(QStringLiteral("Médiane"), Millis(rt.MedianUs));
    html += Row(QStringLiteral("99e centile"), Millis(rt.P99Us));
    html += Row(QStringLiteral("Maximum"), Millis(rt.MaxUs));
    // The limit is held in milliseconds and multiplied by 1000 for Millis. The row appears only
    // when the plan sets a limit.
    if (config.Limits.RoundTripP99Ms)
        html += Row(QStringLiteral("Limite du 99e centile"),
                    Millis(*config.Limits.RoundTripP99Ms * 1000.0));
    return html + QStringLiteral("</table>");
}

} // namespace

QString QualifyReportHtml(const TQualifyResult& result) {
    // The order of the sections here is their order on paper; FailureSection adds nothing when no
    // channel failed.
    return QStringLiteral("<html><body>") + HeaderSection(result) + DeviceSection(result) +
           SettingsSection(result) + VerdictSection(result) + GridSection(result) +
           RoundTripSection(result.RoundTrip, result.Config) + FailureSection(result) +
           SignatureSection(result) + QStringLiteral("</body></html>");
}

QString QualifyPageHeader(const TQualifyResult& result, int page, int pages) {
    // page and pages are printed as given, and PaintPages passes a one-based page. The serial is
    // cleaned by Shown but not escaped, because this line is drawn as plain text rather than HTML.
    return QStringLiteral("Kestrine-256 · N° de série %1 · essai %2 · page %3 / %4")
        .arg(Shown(ReportSerial(result)), result.RunId.toString(QUuid::WithoutBraces))
        .arg(page)
        .arg(pages);
}

namespace {

void PaintWatermark(QPainter& painter, const QRectF& area) {
    // The word is centred on the page whatever its size. The painter moves to the page centre and
    // turns 45 degrees anticlockwise, and the box is centred on that origin with a width of twice
    // the page height. save and restore stop the font, pen and transform from leaking into the
    // header and contents. The pen is red at alpha 70 of 255, so the report stays readable through
    // it.
    painter.save();
    QFont font(QStringLiteral("DejaVu Sans"), kWatermarkPoints, QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(208, 40, 40, 70));
    painter.translate(area.center());
    painter.rotate(-45);
    const QRectF box(-area.height(), -area.width() / 4, 2 * area.height(), area.width() / 2);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("SIMULATION"));
    painter.restore();
}

// The document split into pages, each under its header line.
bool PaintPages(const TQualifyResult& result, QPdfWriter& writer) {
    QPainter painter;
    // If the painter cannot begin on the writer, nothing is drawn and the caller reports the
    // failure.
    if (!painter.begin(&writer))
        return false;
    // The writer's size is in device pixels at its resolution. Example: A4 less 15 mm margins at
    // 300 dpi is about 2126 by 3154.
    const QRectF area(QPointF(0, 0), QSizeF(writer.width(), writer.height()));
    QFont headerFont(QStringLiteral("DejaVu Sans"), kHeaderPoints);
    // The header band is two and a half lines of the 7-point header font, measured on the writer
    // so it uses the same pixels as area.
    const qreal headerHeight = QFontMetricsF(headerFont, &writer).height() * 2.5;

    QTextDocument document;
    // Laying out against the writer measures the 8-point text in the PDF's pixels, the same units
    // as the page size given below.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    // Each document page is the printable area less the header band, so content never runs under
    // the header.
    document.setPageSize(QSizeF(area.width(), area.height() - headerHeight));
    document.setHtml(QualifyReportHtml(result));
    const qreal pageHeight = document.pageSize().height();
    // pageCount is read after setHtml, so it counts the laid-out report, and the same total feeds
    // every "page x / y".
    const int pages = document.pageCount();
    for (int page = 0; page < pages; ++page) {
        // The first page already exists once the painter has begun; each later page is opened
        // before anything is drawn on it.
        if (page > 0 && !writer.newPage())
            return false;
        // The watermark goes down first, so the header and contents are drawn over it.
        if (result.Config.Simulated)
            PaintWatermark(painter, area);
        painter.setFont(headerFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), area.top(), area.width(), headerHeight),
                         Qt::AlignLeft | Qt::AlignTop, QualifyPageHeader(result, page + 1, pages));
        painter.save();
        // Shifting by headerHeight - page*pageHeight puts document height page*pageHeight just
        // below the header band, and the clip rectangle limits drawing to that page's slice.
        // Example: for page index 2 the slice from 2P to 3P is drawn from headerHeight down.
        painter.translate(0, headerHeight - page * pageHeight);
        document.drawContents(&painter, QRectF(0, page * pageHeight, area.width(), pageHeight));
        painter.restore();
    }
    // end() completes the PDF, and its result is what the caller receives as success.
    return painter.end();
}

} // namespace

bool WriteQualifyPdf(const TQualifyResult& result, const QString& path, QString* error) {
    // The PDF is assembled in memory first, so a composition failure never touches the target
    // path.
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    bool painted = false;
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Rapport de qualification %1")
                            .arg(result.RunId.toString(QUuid::WithoutBraces)));
        writer.setCreator(result.ProgramVersion);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        // 300 dpi fixes the unit of every size PaintPages measures.
        writer.setResolution(300);
        painted = PaintPages(result, writer); // complete once the painter ends
    }
    if (!painted) {
        if (error != nullptr)
            *error = QStringLiteral("Impossible de composer le rapport PDF %1").arg(path);
        return false;
    }
    // The write itself and its error text are left to WriteWholeFile.
    return WriteWholeFile(path, pdf, error);
}
