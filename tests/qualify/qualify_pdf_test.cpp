// The PDF report: its text read back with pdftotext (poppler-utils), its grid
// rendered with pdftoppm and looked at for the colours of passing and failing
// channels. Device strings that look like markup come out as written.
#include "qualify/QualifyWriters.h"
#include "qualify/pdf/QualifyPdf.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Fills a finding from its kind, channels and error count. Wiring defaults to Or, so only the
// wired-AND net in the sample has to pass it.
TChannelFinding Finding(TFindingKind kind, std::vector<int> channels, std::uint32_t errors,
                        TWiring wiring = TWiring::Or) {
    TChannelFinding f;
    f.Kind = kind;
    f.Channels = std::move(channels);
    f.Errors = errors;
    f.Wiring = wiring;
    return f;
}

// A run with a net, a one-way drive, a stuck channel, an intermittent one
// and a channel left untested.
TQualifyResult SampleResult() {
    TQualifyResult r;
    // The angle brackets and accented letters must come out of the report as written. The text
    // test looks for this name followed by ", révision 3".
    r.Config.PlanName = QStringLiteral("Réception <série 7>");
    r.Config.PlanRevision = 3;
    // Each entry reads sequence, repetitions, then patterns. The walking-one entry runs twice, and
    // the random entry runs once with 16 patterns, which the report words as "2 répétitions" and
    // "16 motifs, 1 répétition".
    r.Config.Entries = {{TQualifySequence::WalkingOne, 2}, {TQualifySequence::Random, 1, 16}};
    r.Config.Seed = 987654321;
    r.Config.Timeout = std::chrono::milliseconds(100);
    r.Config.Limits.RoundTripP99Ms = 2.5;
    // The three numbers are printed in hex, zero-padded to four digits, as "1234 / 0001 / 0100".
    // The product name carries markup that must show as text, not formatting.
    r.Device = {0x1234,
                0x0001,
                0x0100,
                QStringLiteral("Quivane <b>256</b> & canaux"),
                QStringLiteral("Ateliers Kestrine"),
                QStringLiteral("KQ256-000042"),
                QStringLiteral("/dev/hidraw3")};
    r.ProgramVersion = QualifyProgramVersion();
    r.HostName = QStringLiteral("banc-essai-3");
    r.RunId = QUuid(QStringLiteral("{4c3f0a52-6a43-4e0b-9d1f-2b1f3e5d7a90}"));
    r.Config.Operator = QStringLiteral("Anne Testeuse");
    // The fixed offset of 3600 seconds makes both timestamps end in "+01:00". The end is two
    // seconds after the start, so the seconds field goes from 07 to 09.
    r.StartedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7), QTimeZone(3600));
    r.EndedAt = r.StartedAt.addSecs(2);
    // Total, done and acknowledged are all 540. This gives "540 étapes sur 540" with no steps
    // missing, while the 12 diagnosis steps appear in brackets.
    r.StepsTotal = r.StepsDone = r.Acknowledged = 540;
    r.DiagnosisSteps = 12;
    r.Retries = 4;
    r.LateAcknowledgements = 3;
    r.DuplicateAcknowledgements = 1;
    r.End = TQualifyEnd::Completed;
    // Every channel starts fully covered, with both flags true and both counts at 255. This leaves
    // channel 200, lowered below, as the only untested one.
    for (auto& c : r.Channels)
        c.Coverage = {true, true, 255, 255};
    // The four findings name channels 17; 40 and 41; 60, 61 and 62; and 90. That makes seven
    // distinct channels, hence "7 voies en défaut" and seven red grid cells.
    r.Findings = {Finding(TFindingKind::StuckAt0, {17}, 2),
                  Finding(TFindingKind::Drive, {40, 41}, 6),
                  Finding(TFindingKind::Short, {60, 61, 62}, 9, TWiring::And),
                  Finding(TFindingKind::Intermittent, {90}, 3)};
    // Only the intermittent finding gets a step count. Its rate is 3 errors over 540 steps,
    // printed as "0,56 %".
    r.Findings.back().Steps = 540;
    // Each finding is copied into every channel it names, and that channel's error count is set
    // from it. A channel named by two findings would keep the later count, but no channel here is
    // named twice.
    for (const TChannelFinding& f : r.Findings)
        for (int n : f.Channels) {
            r.Channels[static_cast<std::size_t>(n)].Findings.push_back(f);
            r.Channels[static_cast<std::size_t>(n)].Errors = f.Errors;
        }
    // 100 separated patterns instead of 255 leaves channel 200 short of full coverage. It is
    // therefore reported as "1 voie non testée : 200." and drawn in the untested colour.
    r.Channels[200].Coverage.Separated = 100;
    // The report divides the last four values by 1000 and prints three decimals with a point. For
    // example, 87.6 becomes "0.088 ms" and 1234.5 becomes "1.234 ms".
    r.RoundTrip = {540, 41.0, 87.6, 250.25, 1234.5};
    return r;
}

// Returns the tool's standard output as UTF-8. If the program cannot start, runs past 30 s or
// exits non-zero, it returns an empty string, which the callers treat as failure.
QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Pixel counts of the pass, fail and untested colours on one rendered page.
struct Colours {
    int green = 0, red = 0, grey = 0;
};

// The first page rendered, its pixels of each of the grid's colours counted.
Colours ColoursOf(const TQualifyResult& result, const QTemporaryDir& dir, const QString& pdftoppm) {
    // Every call writes to the same file name in the directory, so the second call overwrites the
    // first.
    const QString path = dir.filePath(QStringLiteral("colours.pdf"));
    Colours colours;
    if (!WriteQualifyPdf(result, path))
        return colours;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    // Renders only page 1, at 40 dpi, to PNG files named from the prefix. The low resolution keeps
    // the pixel loop short.
    RunTool(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                       QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                       QStringLiteral("1"), path, prefix});
    // pdftoppm pads the page number to the width of the last page number, so a report of ten pages
    // or more names page 1 "-01.png".
    QImage page(prefix + QStringLiteral("-1.png"));
    if (page.isNull())
        page.load(prefix + QStringLiteral("-01.png"));
    EXPECT_FALSE(page.isNull());
    const QColor pass = QColor::fromString(QLatin1String(kQualifyPassColour));
    const QColor fail = QColor::fromString(QLatin1String(kQualifyFailColour));
    const QColor untested = QColor::fromString(QLatin1String(kQualifyUntestedColour));
    // Colours count as near when the summed RGB distance is under 30, so lightly blended pixels
    // still count. For example, (10,200,10) against (0,190,0) sums to exactly 30 and does not
    // count.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               30;
    };
    // Each pixel is tested against all three colours. A pixel is counted twice only if two grid
    // colours lie within 30 of each other.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            colours.green += near(c, pass) ? 1 : 0;
            colours.red += near(c, fail) ? 1 : 0;
            colours.grey += near(c, untested) ? 1 : 0;
        }
    return colours;
}

} // namespace

TEST(QualifyPdf, TextAndColours) {
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    // A missing tool fails the test rather than skipping it, so a machine without poppler-utils
    // cannot pass silently.
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils, scripts/deps) is missing";
    ASSERT_FALSE(pdftoppm.isEmpty()) << "pdftoppm (poppler-utils, scripts/deps) is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TQualifyResult result = SampleResult();
    // The file is named by SuggestedFileName, so the suggested name must also be a writable file
    // name.
    const QString path = dir.filePath(SuggestedFileName(result, QStringLiteral("pdf")));
    QString error;
    ASSERT_TRUE(WriteQualifyPdf(result, path, &error)) << error.toStdString();

    // -raw: in the order the text was laid out; the grid's numbers run on.
    QString text = RunTool(pdftotext, {QStringLiteral("-raw"), path, QStringLiteral("-")});
    ASSERT_FALSE(text.isEmpty());
    // The layout may set ligatures ("ﬁ") and typographic apostrophes.
    text = text.normalized(QString::NormalizationForm_KC);
    text.replace(QChar(0x2019), QLatin1Char('\''));
    // Lines may wrap anywhere the layout chooses.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Counts and percentages are expected with a decimal comma ("2,5 ms", "0,56 %"), while the
    // round-trip figures use a point. Each string must appear verbatim after the normalisation
    // above.
    for (const QString& expected : {
             QStringLiteral("Rapport de qualification"),
             QStringLiteral("2026-03-04T09:05:07+01:00"),
             QStringLiteral("2026-03-04T09:05:09+01:00"),
             QStringLiteral("Anne Testeuse"),
             QStringLiteral("Kestrine-256 1.0.0.0"),
             QStringLiteral("banc-essai-3"),
             QStringLiteral("1234 / 0001 / 0100"),
             QStringLiteral("Quivane <b>256</b> & canaux"),
             QStringLiteral("Ateliers Kestrine"),
             QStringLiteral("KQ256-000042"),
             QStringLiteral("Un glissant (une voie à 1, 256 pas), 2 répétitions"),
             QStringLiteral("Motifs pseudo-aléatoires : 16 motifs, 1 répétition"),
             QStringLiteral("987654321"),
             QStringLiteral("100 ms"),
             QStringLiteral("Réception <série 7>, révision 3"),
             QStringLiteral("Aller-retour, 99e centile : 2,5 ms au plus"),
             QStringLiteral("540 étapes sur 540 (dont 12 de diagnostic)"),
             QStringLiteral("3 accusés en retard, 1 en double"),
             QStringLiteral("Verdict : NON CONFORME"),
             QStringLiteral("7 voies en défaut"),
             QStringLiteral("1 voie non testée : 200."),
             QStringLiteral("Défauts"),
             QStringLiteral("court-circuit entre les voies 60, 61, 62 (ET câblé, 9 erreurs)"),
             QStringLiteral("la voie 40 entraîne la voie 41 (OU câblé, 6 erreurs)"),
             QStringLiteral("intermittente (3 erreurs sur 540 étapes, 0,56 %)"),
             QStringLiteral("Voies en défaut"),
             QStringLiteral("Voie 17 (octet 2, bit 1) : collée à 0 (2 erreurs)"),
             QStringLiteral(
                 "Voie 41 (octet 5, bit 1) : la voie 40 entraîne la voie 41 (6 erreurs)"),
             QStringLiteral("Voie 61 (octet 7, bit 5) : court-circuit entre les voies 60, 61, 62"),
             QStringLiteral("0.041 ms"),
             QStringLiteral("0.088 ms"),
             QStringLiteral("0.250 ms"),
             QStringLiteral("1.234 ms"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n---\n"
                                             << text.toStdString();
    // The grid's highest channel number must appear. Under -raw the grid numbers run together, so
    // only their presence is checked.
    EXPECT_TRUE(text.contains(QStringLiteral("255")));

    // The grid in colour: mostly green, seven red cells; channel 200 grey,
    // green once covered.
    const Colours colours = ColoursOf(result, dir, pdftoppm);
    // The copy differs only in channel 200's coverage. Any change in the pixel counts between the
    // two renders therefore comes from that single cell.
    TQualifyResult covered = result;
    covered.Channels[200].Coverage.Separated = 255;
    const Colours coveredColours = ColoursOf(covered, dir, pdftoppm);
    // With 248 green cells against 7 red, the ratio is about 35. A ratio above 20 allows for
    // borders and text drawn in the same colours.
    EXPECT_GT(colours.green, 20 * colours.red)
        << colours.green << " green, " << colours.red << " red";
    EXPECT_GT(colours.red, 0);
    // Untested: a cell's worth of grey (a seventh of the red) more, green less.
    EXPECT_GT(colours.grey, coveredColours.grey + colours.red / 14);
    EXPECT_GT(coveredColours.green, colours.green + colours.red / 14);
}

// Every page under its header (serial number, run, "page x / y"); a
// simulated run says so on every page, under its "SIM-" serial number; the
// signature block; a reissued report says so.
TEST(QualifyPdf, EveryPageNamesItsRunAndASimulationSaysSoOnEach) {
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils, scripts/deps) is missing";
    QTemporaryDir dir;
    TQualifyResult result = SampleResult();
    // The run is marked as simulated with one injected fault. The report must then print the
    // fault, the watermark and the "SIM-" prefixed serial number.
    result.Config.Simulated = true;
    result.Config.InjectedFaults = {QStringLiteral("stuck0:17")};
    // A reissue time is given with a +02:00 offset, which must appear in the "réédité le" line.
    result.ReissuedAt = QDateTime(QDate(2026, 4, 1), QTime(8, 0), QTimeZone(7200));
    const QString path = dir.filePath(QStringLiteral("sim.pdf"));
    ASSERT_TRUE(WriteQualifyPdf(result, path));
    const QString text = RunTool(pdftotext, {QStringLiteral("-raw"), path, QStringLiteral("-")})
                             .normalized(QString::NormalizationForm_KC);
    // pdftotext ends each page with a form feed.
    QStringList pages = text.split(QChar(u'\f'), Qt::SkipEmptyParts);
    pages.removeIf([](const QString& page) { return page.trimmed().isEmpty(); });
    // At least two pages are needed for the header check to prove anything beyond the first page.
    ASSERT_GE(pages.size(), 2) << text.toStdString();
    for (int i = 0; i < pages.size(); ++i) {
        // The expected header comes from the same function the writer uses, numbered from 1 out of
        // the real page count. It is normalised like the extracted text.
        const QString header = QualifyPageHeader(result, i + 1, static_cast<int>(pages.size()));
        EXPECT_TRUE(pages[i].contains(header.normalized(QString::NormalizationForm_KC)))
            << header.toStdString() << "\n---\n"
            << pages[i].toStdString();
        // The mark runs across the page: read letter by letter.
        EXPECT_TRUE(
            QString(pages[i]).remove(QLatin1Char('\n')).contains(QStringLiteral("SIMULATION")))
            << i + 1;
        EXPECT_TRUE(pages[i].contains(QStringLiteral("SIM-KQ256-000042"))) << i + 1;
        EXPECT_TRUE(pages[i].contains(QStringLiteral("4c3f0a52-6a43-4e0b-9d1f-2b1f3e5d7a90")));
    }
    for (const QString& expected :
         {QStringLiteral("stuck0:17"), QStringLiteral("Signatures"), QStringLiteral("Approbation"),
          QStringLiteral("réédité le 2026-04-01T08:00:00+02:00")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    // The failing channels on the first page.
    EXPECT_TRUE(pages[0].contains(QStringLiteral("7 voies en défaut : 17, 40-41, 60-62, 90")))
        << pages[0].toStdString();
    // A real run carries no such mark.
    result.Config.Simulated = false;
    // The same path is rewritten with the simulation flag cleared. Neither the watermark nor the
    // serial prefix may remain.
    ASSERT_TRUE(WriteQualifyPdf(result, path));
    const QString real = RunTool(pdftotext, {QStringLiteral("-raw"), path, QStringLiteral("-")});
    EXPECT_FALSE(real.contains(QStringLiteral("SIMULATION")));
    EXPECT_FALSE(real.contains(QStringLiteral("SIM-")));
}

// Device text is shown on one line with nothing that can disguise it.
// Each grid number reads on its cell as small text must, 4.5:1 at least,
// the contrast worked out here from the colours the report gives: passed,
// failed and untested cells alike (white on the untested grey was 2:1).
TEST(QualifyPdf, GridNumbersReadOnEveryCell) {
    // Relative luminance as defined by WCAG: each sRGB channel is linearised, then weighted
    // 0.2126, 0.7152 and 0.0722.
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // Contrast ratio is (lighter + 0.05) / (darker + 0.05). For example, white on black gives 1.05
    // / 0.05 = 21.
    auto contrast = [&](const QColor& a, const QColor& b) {
        const double x = luminance(a) + 0.05;
        const double y = luminance(b) + 0.05;
        return std::max(x, y) / std::min(x, y);
    };
    // The report's HTML is read directly, so the cell colours are exact rather than sampled from a
    // render.
    const QString html = QualifyReportHtml(SampleResult());
    // Captures each cell's background colour, number colour and channel number. The attributes
    // must appear in this exact order and quoting, and any cell written differently escapes the
    // match, which the count of 256 then catches.
    static const QRegularExpression cell(
        QStringLiteral("<td bgcolor='(#[0-9A-Fa-f]{6})' align='center'><font color='"
                       "(#[0-9A-Fa-f]{6})' size='2'>(\\d+)</font></td>"));
    std::set<QString> backgrounds;
    int cells = 0;
    // The count is kept in the loop's increment, once per match.
    for (auto it = cell.globalMatch(html); it.hasNext(); ++cells) {
        const QRegularExpressionMatch m = it.next();
        const QColor background = QColor::fromString(m.captured(1));
        const QColor number = QColor::fromString(m.captured(2));
        backgrounds.insert(background.name());
        EXPECT_GE(contrast(number, background), 4.5)
            << "voie " << m.captured(3).toStdString() << " : " << m.captured(2).toStdString()
            << " sur " << m.captured(1).toStdString();
    }
    // One cell per channel, 0 to 255.
    EXPECT_EQ(cells, 256);
    // The sample has cells of the three states.
    for (const char* colour : {kQualifyPassColour, kQualifyFailColour, kQualifyUntestedColour})
        EXPECT_EQ(backgrounds.count(QColor::fromString(QLatin1String(colour)).name()), 1u)
            << colour;
}

// The product name holds a newline and U+202E, a right-to-left override. Both must appear as
// visible escapes, and the raw override character must not reach the HTML.
TEST(QualifyPdf, DeviceTextIsShownVisibly) {
    TQualifyResult result = SampleResult();
    result.Device.Product = QStringLiteral("Quivane\nNuméro de série : FAUX\u202E");
    const QString html = QualifyReportHtml(result);
    EXPECT_TRUE(html.contains(QStringLiteral("Quivane\\nNuméro de série : FAUX\\u202E")));
    EXPECT_FALSE(html.contains(QChar(0x202E)));
}

// A directory that does not exist makes the write fail, and the error text must say why.
TEST(QualifyPdf, UnwritablePathIsReported) {
    QString error;
    EXPECT_FALSE(WriteQualifyPdf(SampleResult(), QStringLiteral("/nonexistent/dir/r.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
}

int main(int argc, char** argv) {
    // Must exist before any test runs, because WriteQualifyPdf lays out text.
    QGuiApplication app(argc, argv); // fonts for the layout
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
