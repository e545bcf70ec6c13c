// kestrine256-cli history: the recorded runs under a filter, one run with its
// reports made again, and the statistics of a filter.
#include "tools/cli/CliCommands.h"

#include "qualify/SafeSave.h"
#include "records/QualifyRecord.h"
#include "tools/cli/CliJson.h"
#include "tools/cli/CliQualify.h"

#include <algorithm>
#include <cstdlib>

namespace kcli {

namespace {

// Converts a Qt string to the UTF-8 std::string that the output streams take; every text printed
// here goes through it.
std::string Text(const QString& text) {
    return text.toStdString();
}

// "2026-03-01 09:00:12 +01:00": the station's own time and its offset.
QString StartText(const QDateTime& start) {
    // offsetFromUtc is in seconds, so the sign is taken from it and the magnitude is split into
    // hours and minutes: an offset of -16200 s gives 270 minutes, printed as "-04:30".
    const int offset = start.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// "12 essais", "1 essai".
QString Counted(qint64 n, const char* one, const char* many) {
    // Only a count above one takes the plural word, so 0 and 1 both read with the singular, e.g.
    // "0 essai".
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n > 1 ? many : one);
}

// The revision is appended only when both parts are present. A revision without a name gives the
// empty name, which Dash later shows as "-".
QString PlanText(const QString& name, const QString& revision) {
    if (name.isEmpty() || revision.isEmpty())
        return name;
    return name + QStringLiteral(" rév. ") + revision;
}

// Writes a fraction as a percentage with one decimal and a comma as the decimal mark: 0.875 gives
// "87,5 %".
QString Percent(double fraction) {
    return QString::number(fraction * 100, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" %");
}

// An empty value prints as "-" so that it still fills its column.
QString Dash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Rows of cells written as aligned columns, the last one as it is.
class Columns {
public:
    // Rows may differ in length and are kept as given.
    void Add(QStringList row) { FRows.push_back(std::move(row)); }
    // Two passes: the first finds each column's widest cell across all rows, and the second pads
    // every cell except a row's last to that width plus two spaces. With "ab" and "abcd" in column
    // 0, both are padded to 4 characters before the separator.
    void Print(std::ostream& out) const {
        std::vector<qsizetype> widths;
        for (const QStringList& row : FRows)
            for (qsizetype i = 0; i < row.size(); ++i) {
                // A row longer than any before it opens a new column, whose width starts at zero.
                if (qsizetype(widths.size()) <= i)
                    widths.push_back(0);
                widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row[i].size());
            }
        for (const QStringList& row : FRows) {
            QString line;
            // The last cell of each row is never padded, so lines carry no trailing spaces.
            for (qsizetype i = 0; i < row.size(); ++i)
                line += i + 1 == row.size()
                            ? row[i]
                            : row[i].leftJustified(widths[std::size_t(i)]) + QStringLiteral("  ");
            out << Text(line) << "\n";
        }
    }

private:
    std::vector<QStringList> FRows;
};

// Prints a header row, then one row per summary in the order the page gave them. The run id is the
// last, unpadded column.
void PrintRuns(std::ostream& out, const std::vector<TRunSummary>& runs) {
    Columns columns;
    columns.Add({QStringLiteral("Début"), QStringLiteral("Numéro de série"),
                 QStringLiteral("Verdict"), QStringLiteral("Voies en défaut"),
                 QStringLiteral("Poste"), QStringLiteral("Opérateur"), QStringLiteral("Plan"),
                 QStringLiteral("Essai")});
    for (const TRunSummary& run : runs) {
        QString verdict = RecordVerdictText(run.Verdict);
        // A run on the simulated interface is marked in the verdict cell rather than in a column
        // of its own.
        if (run.Simulated)
            verdict += QStringLiteral(" (simulé)");
        columns.Add({StartText(run.StartedAt), Dash(ShownText(run.SerialNumber)), verdict,
                     QString::number(run.FailedChannels), Dash(ShownText(run.Station)),
                     Dash(ShownText(run.Operator)),
                     Dash(ShownText(PlanText(run.PlanName, run.PlanRevision))),
                     run.RunId.toString(QUuid::WithoutBraces)});
    }
    columns.Print(out);
}

// Writes the header for history show, printed before the rebuilt qualify result.
void PrintRunHeader(std::ostream& out, const TRunRecord& run) {
    out << "Essai : " << Text(run.RunId.toString(QUuid::WithoutBraces)) << "\n";
    // The duration in milliseconds is shown in seconds with three decimals and a comma, so 12345
    // ms gives "12,345 s".
    out << "Début : " << Text(StartText(run.StartedAt)) << ", durée "
        << Text(QString::number(run.DurationMs() / 1000.0, 'f', 3)
                    .replace(QLatin1Char('.'), QLatin1Char(',')))
        << " s\n";
    out << "Poste : " << Text(Dash(ShownText(run.Station)))
        << ", support : " << Text(Dash(ShownText(run.Socket)))
        << ", opérateur : " << Text(Dash(ShownText(run.Operator))) << "\n";
    out << "Plan : " << Text(Dash(ShownText(PlanText(run.PlanName, run.PlanRevision)))) << "\n";
    out << "Programme : " << Text(Dash(ShownText(run.ProgramVersion))) << "\n";
    if (run.Simulated)
        out << "Essai sur l'interface simulée.\n";
}

// Both yields come from the statistics' own FirstPassYield and FinalYield, with the unit counts
// behind them in brackets, e.g. "(3 unités sur 4)".
void PrintFigures(std::ostream& out, const TRecordsStatistics& s) {
    out << "Essais : " << s.Runs << " (conformes : " << s.Passed << ", non conformes : " << s.Failed
        << ", incomplets : " << s.Incomplete << ")\n";
    out << "Unités : " << s.Units << "\n";
    out << "Rendement au premier passage : " << Text(Percent(s.FirstPassYield())) << " ("
        << Text(Counted(s.UnitsFirstPass, "unité", "unités")) << " sur " << s.Units << ")\n";
    out << "Rendement final : " << Text(Percent(s.FinalYield())) << " ("
        << Text(Counted(s.UnitsFinalPass, "unité", "unités")) << " sur " << s.Units << ")\n";
}

// Each entry's share of the whole and the running total, as a Pareto reads.
template <typename Entry, typename Count, typename Name>
void PrintPareto(std::ostream& out, const std::vector<Entry>& entries, Count count, Name name,
                 const char* one, const char* many) {
    // An empty list prints a placeholder line and no table.
    if (entries.empty()) {
        out << "  (aucun défaut)\n";
        return;
    }
    // The whole is summed first so that each row's share and running total are fractions of it.
    // With counts 6, 3 and 1, the rows show 60,0 %, 30,0 % and 10,0 %, cumulating to 60,0 %, 90,0
    // % and 100,0 %.
    qint64 whole = 0;
    for (const Entry& entry : entries)
        whole += count(entry);
    Columns columns;
    qint64 running = 0;
    for (const Entry& entry : entries) {
        running += count(entry);
        columns.Add({QStringLiteral("  ") + name(entry), Counted(count(entry), one, many),
                     Percent(double(count(entry)) / double(whole)),
                     QStringLiteral("cumul ") + Percent(double(running) / double(whole))});
    }
    columns.Print(out);
}

// Only day, station, channel and diagnosis print anything; any other --by value adds nothing after
// the figures.
void PrintBreakdown(std::ostream& out, const TRecordsStatistics& s, const std::string& by) {
    if (by == "day") {
        out << "Par jour (jour du poste) :\n";
        Columns columns;
        for (const TDayCount& day : s.PerDay)
            columns.Add({QStringLiteral("  ") + day.Day.toString(Qt::ISODate),
                         Counted(day.Runs, "essai", "essais"),
                         Counted(day.Passed, "conforme", "conformes")});
        columns.Print(out);
    } else if (by == "station") {
        out << "Par poste :\n";
        Columns columns;
        for (const TGroupCount& group : s.PerStation)
            columns.Add({QStringLiteral("  ") + Dash(ShownText(group.Name)),
                         Counted(group.Runs, "essai", "essais"),
                         Counted(group.Passed, "conforme", "conformes"),
                         Counted(group.Failed, "non conforme", "non conformes"),
                         Counted(group.Incomplete, "incomplet", "incomplets")});
        columns.Print(out);
    } else if (by == "channel") {
        out << "Pareto des voies en défaut (essais où la voie est en défaut) :\n";
        // Each channel row uses its Runs count and is named through ChannelName.
        PrintPareto(
            out, s.Channels, [](const TChannelCount& c) { return c.Runs; },
            [](const TChannelCount& c) { return ChannelName(c.Channel); }, "essai", "essais");
    } else if (by == "diagnosis") {
        out << "Pareto des diagnostics (voies en défaut qui le portent) :\n";
        // Diagnoses are counted by failed channels (the Channels field), not by runs, hence the
        // "voie" and "voies" unit.
        PrintPareto(
            out, s.Diagnoses, [](const TDiagnosisCount& d) { return d.Channels; },
            [](const TDiagnosisCount& d) { return ShownText(RecordDiagnosisText(d.Diagnosis)); },
            "voie", "voies");
    }
}

// When an option is given several times, the last occurrence wins; an absent option gives an empty
// string.
std::string LastValue(const Request& request, const std::string& option) {
    const std::vector<std::string> values = request.Values(option);
    return values.empty() ? std::string() : values.back();
}

} // namespace

// Builds the run filter from the request, copying the station and operator into it. A window whose
// end is not after its start, equal bounds included, is refused as a usage error: the status is
// set through the out parameter and no filter is returned.
std::optional<TRunFilter> Commands::Filter(int& status) {
    TRunFilter filter = FRequest.filter;
    filter.Station = QString::fromStdString(FRequest.station);
    filter.Operator = QString::fromStdString(FRequest.operatorName);
    if (filter.From.isValid() && filter.Until.isValid() && filter.Until <= filter.From) {
        status = Error(kExitUsage, "--until précède --since : aucun essai ne peut s'y trouver");
        return std::nullopt;
    }
    return filter;
}

// Lists one page of runs capped by --limit and counts the whole match separately, so the text can
// say how many runs were left out. Both queries must succeed, or the command fails.
int Commands::History() {
    int status = kExitOk;
    const std::optional<TRunFilter> filter = Filter(status);
    if (!filter)
        return status;
    std::unique_ptr<TRecordsStore> store;
    TRecordsDatabase* database = Records(store, status);
    if (database == nullptr)
        return status;
    TRecordsHistory history(*database);
    const std::optional<TRunPage> page = history.Page(*filter, std::nullopt, FRequest.limit);
    const std::optional<qint64> total = history.Count(*filter);
    if (!page || !total)
        return Error(kExitFailure, "lecture de la base impossible : " + Text(history.LastError()));
    // The JSON carries the page and the full total, even when the page is empty.
    if (FRequest.json) {
        FIo.out << JsonText(HistoryJson(page->Runs, *total));
        return kExitOk;
    }
    if (page->Runs.empty()) {
        FIo.out << "Aucun essai enregistré ne répond au filtre.\n";
        return kExitOk;
    }
    PrintRuns(FIo.out, page->Runs);
    // A total of 57 with a page of 50 prints "… et 7 autres essais (--limit)".
    if (const qint64 more = *total - qint64(page->Runs.size()); more > 0)
        FIo.out << "… et " << more << (more > 1 ? " autres essais" : " autre essai")
                << " (--limit)\n";
    return kExitOk;
}

// Shows one recorded run: its header, its result rebuilt from the record, and each requested
// report written again.
int Commands::HistoryShow() {
    // As for qualify: a report that could not be saved is refused first.
    for (const std::string& file : FRequest.reportFiles)
        if (const QString problem = ksave::SaveProblem(QString::fromStdString(file));
            !problem.isEmpty())
            return Error(kExitUsage, "rapport refusé : " + Text(problem));
    std::unique_ptr<TRecordsStore> store;
    int status = kExitOk;
    TRecordsDatabase* database = Records(store, status);
    if (database == nullptr)
        return status;
    const std::string id = Text(FRequest.runId.toString(QUuid::WithoutBraces));
    const std::optional<TRunRecord> record = database->Load(FRequest.runId);
    // A missing record together with an error text means the read failed, which is a failure.
    // Without an error text the id is simply not in the base, which is a usage error naming the
    // base.
    if (!record && !database->LastError().isEmpty())
        return Error(kExitFailure,
                     "lecture de l'essai " + id + " impossible : " + Text(database->LastError()));
    if (!record)
        return Error(kExitUsage, "essai introuvable : " + id + " (base " +
                                     Text(database->Location().DisplayText()) + ")");
    QString why;
    // The record is turned back into a qualify result, with the current time passed in; a record
    // that cannot be rebuilt fails with the reason left in why.
    const std::optional<TQualifyResult> result =
        ResultFromRunRecord(*record, QDateTime::currentDateTime(), &why);
    if (!result)
        return Error(kExitFailure, "essai " + id + " illisible : " + Text(why));

    PrintRunHeader(FIo.out, *record);
    PrintQualifyResult(FIo.out, *result);
    // An unrecognised separator falls back to the default CSV form rather than failing.
    const TCsvForm csvForm =
        CsvFormOf(QString::fromStdString(FRequest.csvSeparator)).value_or(TCsvForm{});
    // Every report is attempted. A failure sets the failure status but later files are still
    // written, and the last status set is returned.
    for (const std::string& file : FRequest.reportFiles) {
        std::string error;
        if (WriteQualifyReport(*result, file, csvForm, error))
            FIo.out << "Rapport réédité : " << file << "\n";
        else
            status = Error(kExitFailure, error);
    }
    return status;
}

// Computes statistics for the filter, printed as figures followed by the breakdown named by the
// last --by, if any.
int Commands::HistoryStats() {
    int status = kExitOk;
    const std::optional<TRunFilter> filter = Filter(status);
    if (!filter)
        return status;
    std::unique_ptr<TRecordsStore> store;
    TRecordsDatabase* database = Records(store, status);
    if (database == nullptr)
        return status;
    TRecordsHistory history(*database);
    const std::optional<TRecordsStatistics> stats = history.Statistics(*filter);
    if (!stats)
        return Error(kExitFailure, "lecture de la base impossible : " + Text(history.LastError()));
    const std::string by = LastValue(FRequest, "--by");
    // In JSON the requested breakdown name is echoed even when it is unknown, and the breakdown
    // array is then empty.
    if (FRequest.json) {
        FIo.out << JsonText(StatisticsJson(*stats, by));
        return kExitOk;
    }
    PrintFigures(FIo.out, *stats);
    if (!by.empty())
        PrintBreakdown(FIo.out, *stats, by);
    return kExitOk;
}

} // namespace kcli
