// kestrine256-cli qualify: the window's qualification engine over the held
// interface, a progress line on a terminal, the result on the standard
// output and, on request, the report in a file.
#include "tools/cli/CliQualify.h"

#include "tools/cli/CliCommands.h"

#include "hid/HidDevice.h"
#include "inspect/DeviceInspection.h"
#include "inspect/DeviceText.h"
#include "inspect/HexText.h"
#include "qualify/HidQualifyPort.h"
#include "qualify/QualifyEngine.h"
#include "qualify/QualifyWriters.h"
#include "qualify/SafeSave.h"
#include "tools/cli/CliRecord.h"
#ifdef KESTRINE_CLI_PDF
#include "qualify/pdf/QualifyPdf.h"
#endif

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#ifdef KESTRINE_CLI_PDF
#include <QGuiApplication>
#endif

#include <chrono>

namespace kcli {

namespace {

constexpr int kDefaultPatterns = 16;
// How long a stopped run may take to conclude (its final report written).
constexpr auto kConcludeLimit = std::chrono::seconds(5);
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

std::string Text(const QString& text) {
    return text.toStdString();
}

std::string Shown(const QString& text) {
    return Text(ShownText(text));
}

std::string Millis(double us) {
    return Text(QString::number(us / 1000.0, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','))) +
           " ms";
}

// The sequences asked for, in the engine's terms; every sequence when none.
std::vector<TPlanEntry> Sequences(const Request& request) {
    std::vector<std::string> names = request.sequences;
    if (names.empty())
        names.push_back("all");
    std::vector<TPlanEntry> specs;
    for (const std::string& name : names) {
        if (name == "all") {
            for (TQualifySequence kind : kQualifySequences)
                specs.push_back(TPlanEntry{kind, request.repeat, kDefaultPatterns});
            continue;
        }
        const std::size_t colon = name.find(':');
        const auto kind = SequenceFromId(QString::fromStdString(name.substr(0, colon)));
        const int patterns =
            colon == std::string::npos ? kDefaultPatterns : std::stoi(name.substr(colon + 1));
        specs.push_back(
            TPlanEntry{kind.value_or(TQualifySequence::Random), request.repeat, patterns});
    }
    return specs;
}

// One line on the terminal, rewritten in place; nothing when err is no terminal.
class ProgressLine {
public:
    explicit ProgressLine(Io& io) : FIo(io) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Update(int done, int total, std::chrono::milliseconds left) {
        if (!FIo.errIsTerminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (FShown && done < total && now - FLast < kProgressPeriod)
            return;
        FLast = now;
        FShown = true;
        FIo.err << "\rqualification : " << done << "/" << total << " étapes, temps restant "
                << (left.count() + 999) / 1000 << " s\033[K";
        FIo.err.flush();
    }
    void Clear() {
        if (!FShown)
            return;
        FIo.err << "\r\033[K";
        FIo.err.flush();
        FShown = false;
    }

private:
    Io& FIo;
    bool FShown = false;
    std::chrono::steady_clock::time_point FLast;
};

} // namespace

QString ShownText(const QString& text) {
    return QString::fromStdString(kinspect::DeviceTextUtf8(
        {reinterpret_cast<const WCHAR*>(text.utf16()), static_cast<std::size_t>(text.size())}));
}

void PrintQualifyResult(std::ostream& out, const TQualifyResult& r) {
    const TQualifyDevice& d = r.Device;
    out << "Interface : " << Shown(d.Product) << " (" << kinspect::Hex4(d.VendorID) << ":"
        << kinspect::Hex4(d.ProductID) << ", version " << kinspect::Hex4(d.VersionNumber) << ")";
    if (!d.SerialNumber.isEmpty())
        out << ", numéro de série " << Shown(d.SerialNumber);
    out << "\n";
    out << "Séquences :\n";
    for (const QString& line : SequenceLines(r.Config))
        out << "  " << Text(line) << "\n";
    for (const QString& line : LimitLines(r.Config))
        out << "Limite : " << Text(line) << "\n";
    out << "Graine : " << r.Config.Seed
        << ", délai d'accusé de réception : " << r.Config.Timeout.count() << " ms\n";
    out << "Verdict : " << Text(VerdictText(r.Verdict())) << "\n";
    out << Text(EndText(r)) << "\n";
    const std::vector<int> failed = r.FailedChannels();
    if (failed.empty()) {
        out << "Aucune voie en défaut.\n";
    } else {
        out << failed.size()
            << (failed.size() > 1 ? " voies en défaut :\n" : " voie en défaut :\n");
        for (int n : failed) {
            const TChannelResult& channel = r.Channels[static_cast<std::size_t>(n)];
            out << "  " << Text(ChannelName(n)) << " : " << Text(DiagnosisText(channel)) << " ("
                << channel.Errors << (channel.Errors > 1 ? " erreurs" : " erreur") << ")\n";
        }
    }
    if (const std::vector<int> untested = r.UntestedChannels(); !untested.empty())
        out << untested.size()
            << (untested.size() > 1 ? " voies non testées.\n" : " voie non testée.\n");
    out << Text(StepsText(r)) << ".\n";
    const TRoundTripStats& rt = r.RoundTrip;
    if (rt.Count > 0)
        out << "Aller-retour : min " << Millis(rt.MinUs) << ", médiane " << Millis(rt.MedianUs)
            << ", 99e centile " << Millis(rt.P99Us) << ", max " << Millis(rt.MaxUs) << "\n";
}

bool WriteQualifyReport(const TQualifyResult& result, const std::string& file, TCsvForm csvForm,
                        std::string& error) {
    const QString path = QString::fromStdString(file);
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString why;
    bool written = false;
    if (suffix == QLatin1String("csv")) {
        written = WriteQualifyCsv(result, path, &why, csvForm);
    } else if (suffix == QLatin1String("json")) {
        written = WriteQualifyJson(result, path, &why);
    } else {
#ifdef KESTRINE_CLI_PDF
        // The PDF is laid out with fonts, which need the GUI application
        // object that main makes for it.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
            written = WriteQualifyPdf(result, path, &why);
        else
            why = QStringLiteral("le rapport PDF demande une application graphique");
#else
        why = QStringLiteral("ce programme est construit sans PDF");
#endif
    }
    if (!written)
        error = "rapport non enregistré : " + Text(why);
    return written;
}

namespace {

int StatusOf(const TQualifyResult& result, bool lost) {
    if (lost || result.End == TQualifyEnd::Unplugged)
        return kExitLost;
    if (result.Verdict() == TQualifyVerdict::Pass)
        return kExitOk;
    return kExitFailure;
}

} // namespace

int Commands::Qualify() {
    TQualifyConfig config;
    config.Entries = Sequences(FRequest);
    config.Seed = FRequest.seed ? *FRequest.seed : QRandomGenerator::global()->generate();
    config.Simulated = FRequest.simulate;
    for (const std::string& fault : FRequest.simFaults)
        config.InjectedFaults.push_back(QString::fromStdString(fault));
    if (FRequest.timeoutMs >= 0)
        config.Timeout = std::chrono::milliseconds(FRequest.timeoutMs);
    config.Operator = QString::fromStdString(FRequest.operatorName);
    config.Station = QString::fromStdString(FRequest.station);
    if (const QString problem = config.Problem(); !problem.isEmpty())
        return Error(kExitUsage, Text(problem));
    // Checked before the run, so that a run is never made without a place to go.
    std::string dbError;
    const std::optional<TRecordsLocation> records = RecordsLocationOf(FRequest, dbError);
    if (!records)
        return Error(kExitUsage, dbError);
    // A report that could not be saved is found now, before the device is
    // touched, rather than after a run whose result would be lost.
    for (const std::string& file : FRequest.reportFiles)
        if (const QString problem = ksave::SaveProblem(QString::fromStdString(file));
            !problem.isEmpty())
            return Error(kExitUsage, "rapport refusé : " + Text(problem));

    const DeviceEntry* entry = Device();
    if (entry == nullptr)
        return kExitUsage;
    // Only a recognised interface is qualified: a board with the same IDs
    // and another product must never get a report titled for this one.
    if (!entry->isInterface)
        return Error(kExitUsage, "le périphérique " + FRequest.device +
                                     " n'est pas l'interface 256 voies (1234:0001, produit "
                                     "« quivane ») : qualification refusée");
    if (!RequireReadWrite(*entry))
        return kExitFailure;
    THidDevice* device = Hold(*entry);
    if (device == nullptr)
        return kExitLost;

    // Every channel off once the run is over, whatever the run left.
    config.FinalReport = std::vector<BYTE>(kQualifyReportLength, 0);
    THidQualifyPort port(device, FSession.SharedWriter());
    TQualifyEngine engine;
    bool finished = false;
    ProgressLine progress(FIo);
    QObject::connect(&engine, &TQualifyEngine::Finished, [&] {
        finished = true;
        FSession.Stop();
    });
    QObject::connect(&engine, &TQualifyEngine::StepDone,
                     [&](int done, int total) { progress.Update(done, total, engine.TimeLeft()); });
    if (!engine.Start(config, &port))
        return Error(kExitUsage, Text(engine.StartProblem()));
    // A read that fails as on a removal can show the loss before the device
    // change does; the device is then given back at once. The run ends first,
    // as by an unplug, rather than on its next write, refused.
    FSession.SetOnLost([&port] { port.DeviceGone(); });

    const auto waited = FSession.Wait([&] { return finished; }, 0, true);
    if (!finished) {
        engine.Stop(); // the partial result is kept
        const auto limit = std::chrono::steady_clock::now() + kConcludeLimit;
        while (!finished && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    progress.Clear();
    const TQualifyResult& result = engine.Result();
    const bool lost =
        waited == Session::WaitResult::Lost || FSession.Lost() ||
        (result.End == TQualifyEnd::WriteFailed && FSession.ConfirmLost(result.WriteError));
    FSession.SetOnLost({});
    FSession.Release();

    PrintQualifyResult(FIo.out, result);
    FIo.out.flush();
    int status = StatusOf(result, lost);
    // A run kept nowhere is a failure whatever the unit's verdict: a script
    // must not take it for a recorded pass.
    if (!RecordQualifyRun(result, *records, FIo.out, FIo.err) && status == kExitOk)
        status = kExitFailure;
    if (waited == Session::WaitResult::ReadError)
        status = Error(kExitFailure,
                       "lecture impossible : " + kinspect::ErrorText(FSession.ReadErrorCode()));
    else if (waited == Session::WaitResult::Interrupted)
        Error(kExitFailure, "qualification interrompue");
    else if (status == kExitLost)
        Error(kExitLost, "interface perdue pendant la qualification : résultat partiel");
    const TCsvForm csvForm =
        CsvFormOf(QString::fromStdString(FRequest.csvSeparator)).value_or(TCsvForm{});
    for (const std::string& file : FRequest.reportFiles) {
        std::string error;
        if (WriteQualifyReport(result, file, csvForm, error))
            FIo.out << "Rapport enregistré : " << file << "\n";
        else if (Error(kExitFailure, error) != kExitOk && status == kExitOk)
            status = kExitFailure;
    }
    return status;
}

} // namespace kcli
