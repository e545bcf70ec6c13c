// The PDF report: its text read back with pdftotext (poppler-utils), its grid
// rendered with pdftoppm and looked at for the colours of passing and failing
// channels. Device strings that look like markup come out as written.
#include "qualify/QualifyWriters.h"
#include "qualify/pdf/QualifyPdf.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TQualifyResult SampleResult() {
    TQualifyResult r;
    r.Config.Sequences = {{TQualifySequence::WalkingOne, 2}, {TQualifySequence::Random, 1, 16}};
    r.Config.Seed = 987654321;
    r.Config.Timeout = std::chrono::milliseconds(100);
    r.Device = {0x1234,
                0x0001,
                0x0100,
                QStringLiteral("Quivane <b>256</b> & canaux"),
                QStringLiteral("Ateliers Kestrine"),
                QStringLiteral("KQ256-000042")};
    r.ProgramVersion = QualifyProgramVersion();
    r.HostName = QStringLiteral("banc-essai-3");
    r.StartedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7));
    r.EndedAt = r.StartedAt.addSecs(2);
    r.StepsTotal = r.StepsDone = r.Acknowledged = 528;
    r.End = TQualifyEnd::Completed;
    for (auto& c : r.Channels)
        c.Diagnosis = TChannelDiagnosis::Pass;
    r.Channels[17] = {TChannelDiagnosis::StuckAt0, -1, 2};
    r.Channels[3] = {TChannelDiagnosis::Coupled, 140, 5};
    r.Channels[140] = {TChannelDiagnosis::Coupled, 3, 5};
    r.RoundTrip = {528, 41.0, 87.6, 250.25, 1234.5};
    return r;
}

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(QualifyPdf, TextAndColours) {
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils, scripts/deps) is missing";
    ASSERT_FALSE(pdftoppm.isEmpty()) << "pdftoppm (poppler-utils, scripts/deps) is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TQualifyResult result = SampleResult();
    const QString path = dir.filePath(SuggestedFileName(result, QStringLiteral("pdf")));
    QString error;
    ASSERT_TRUE(WriteQualifyPdf(result, path, &error)) << error.toStdString();

    // -raw: in the order the text was laid out; the grid's numbers run on.
    QString text = RunTool(pdftotext, {QStringLiteral("-raw"), path, QStringLiteral("-")});
    ASSERT_FALSE(text.isEmpty());
    // The layout may set ligatures ("ﬁ") and typographic apostrophes.
    text = text.normalized(QString::NormalizationForm_KC);
    text.replace(QChar(0x2019), QLatin1Char('\''));
    for (const QString& expected : {
             QStringLiteral("Rapport de qualification"),
             QStringLiteral("04/03/2026 09:05:07"),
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
             QStringLiteral("Verdict : NON CONFORME"),
             QStringLiteral("3 voies en défaut"),
             QStringLiteral("Voies en défaut"),
             QStringLiteral("Voie 3 (octet 0, bit 3) : couplée à la voie 140 (5 erreurs)"),
             QStringLiteral("Voie 17 (octet 2, bit 1) : collée à 0 (2 erreurs)"),
             QStringLiteral("Voie 140 (octet 17, bit 4) : couplée à la voie 3"),
             QStringLiteral("0.041 ms"),
             QStringLiteral("0.088 ms"),
             QStringLiteral("0.250 ms"),
             QStringLiteral("1.234 ms"),
         })
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n---\n"
                                             << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("255")));

    // The grid in colour: mostly green, three red cells.
    const QString prefix = dir.filePath(QStringLiteral("page"));
    RunTool(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                       QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                       QStringLiteral("1"), path, prefix});
    QImage page(prefix + QStringLiteral("-1.png"));
    if (page.isNull())
        page.load(prefix + QStringLiteral("-01.png"));
    ASSERT_FALSE(page.isNull());
    const QColor pass = QColor::fromString(QLatin1String(kQualifyPassColour));
    const QColor fail = QColor::fromString(QLatin1String(kQualifyFailColour));
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               30;
    };
    int green = 0;
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            green += near(c, pass) ? 1 : 0;
            red += near(c, fail) ? 1 : 0;
        }
    EXPECT_GT(green, 20 * red) << green << " green, " << red << " red";
    EXPECT_GT(red, 0);
}

TEST(QualifyPdf, UnwritablePathIsReported) {
    QString error;
    EXPECT_FALSE(WriteQualifyPdf(SampleResult(), QStringLiteral("/nonexistent/dir/r.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // fonts for the layout
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
