// kestrine256-cli station: the production station without a screen. Every
// interface plugged in is qualified with the plan, its reports written and
// its run recorded; one line per unit on the standard output, until Ctrl-C
// or SIGTERM. A serial number the station asks for is read from the
// standard input, one per line, as a barcode scanner types it.
#include "tools/cli/CliCommands.h"

#include "inspect/DeviceText.h"
#include "qualify/SafeSave.h"
#include "station/Station.h"
#include "tools/cli/CliRecord.h"

#include <QSocketNotifier>

#include <deque>

#include <unistd.h>

namespace kcli {

namespace {

std::string Text(const QString& text) {
    return text.toStdString();
}

// A string a device or a scanner chose, as the terminal must show it.
std::string Shown(const QString& text) {
    return kinspect::DeviceTextUtf8(
        {reinterpret_cast<const WCHAR*>(text.utf16()), static_cast<std::size_t>(text.size())});
}

std::string SocketText(const TStationOutcome& outcome) {
    return outcome.Name.isEmpty() ? Shown(outcome.Port)
                                  : Shown(outcome.Name) + " (" + Shown(outcome.Port) + ")";
}

std::string ChannelList(const std::vector<int>& channels) {
    std::string list;
    for (int n : channels)
        list += (list.empty() ? "" : ", ") + std::to_string(n);
    return list;
}

// socket, serial, verdict (with the failing channels or the cause), reports.
std::string UnitLine(const TStationOutcome& outcome) {
    std::string line = "support " + SocketText(outcome) + " : " +
                       (outcome.Serial.isEmpty() ? std::string("sans numéro de série")
                                                 : "série " + Shown(outcome.Serial)) +
                       " : " + Text(VerdictText(outcome.Verdict));
    if (outcome.Verdict == TQualifyVerdict::Fail && !outcome.FailedChannels.empty())
        line += " (voies " + ChannelList(outcome.FailedChannels) + ")";
    else if (outcome.Verdict == TQualifyVerdict::Incomplete)
        line += " (" + Text(outcome.Cause) + ")";
    for (const QString& report : outcome.Reports)
        line += " : " + Shown(report);
    return line;
}

// The serial numbers typed or scanned on the standard input, each given to
// the socket that has waited longest.
class SerialReader {
public:
    SerialReader(int fd, TStation& station, Io& io) : FStation(station), FIo(io), FFd(fd) {
        if (FFd < 0)
            return;
        FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadInput(); });
    }

    void Ask(int socket, const QString& why) {
        FWaiting.push_back(socket);
        const TStationSocket* s = FStation.Socket(socket);
        FIo.err << "support " << Shown(s != nullptr ? s->Port() : QString()) << " : " << Text(why)
                << " : saisir ou scanner le numéro de série\n";
        FIo.err.flush();
    }
    void Forget(int socket) { std::erase(FWaiting, socket); }

private:
    void ReadInput() {
        char buffer[512];
        const ssize_t got = ::read(FFd, buffer, sizeof buffer);
        if (got <= 0) {
            FNotifier->setEnabled(false); // the end of the input: nothing more comes
            return;
        }
        FPending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = FPending.find('\n')) != std::string::npos;) {
            const std::string line = FPending.substr(0, end);
            FPending.erase(0, end + 1);
            Take(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        }
    }

    void Take(const QString& line) {
        if (FWaiting.empty() || line.trimmed().isEmpty())
            return;
        const int socket = FWaiting.front();
        if (FStation.ProvideSerial(socket, line)) {
            FWaiting.pop_front();
            return;
        }
        FIo.err << "numéro de série refusé : « " << Shown(line.trimmed()) << " »\n";
        FIo.err.flush();
    }

    TStation& FStation;
    Io& FIo;
    int FFd;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::deque<int> FWaiting;
    std::string FPending;
};

int SocketsOf(const Request& request) {
    const auto given = request.Values("--sockets");
    return given.empty() ? kStationMaxSockets : std::stoi(given.back());
}

} // namespace

int Commands::Station() {
    TStationSettings settings;
    const auto plans = FRequest.Values("--plan");
    if (plans.empty())
        return Error(kExitUsage, "station : --plan FICHIER est obligatoire");
    settings.PlanPath = QString::fromStdString(plans.back());
    QString why;
    if (!LoadQualifyPlan(settings.PlanPath, settings.Plan, &why))
        return Error(kExitUsage, "plan refusé : " + Text(why));
    const auto folders = FRequest.Values("--reports");
    if (!folders.empty())
        settings.ReportFolder = QString::fromStdString(folders.back());
    settings.Reports = {false, !folders.empty(), !folders.empty()};
#ifdef KESTRINE_CLI_PDF
    settings.Reports.Pdf = !folders.empty();
#endif
    settings.Sockets = SocketsOf(FRequest);
    settings.Operator = QString::fromStdString(FRequest.operatorName);
    settings.Station = QString::fromStdString(FRequest.station);
    settings.Simulated = FRequest.simulate;
    std::string dbError;
    const std::optional<TRecordsLocation> records = RecordsLocationOf(FRequest, dbError);
    if (!records)
        return Error(kExitUsage, dbError);
    settings.Records = *records;
    // A folder that cannot take the reports is told now; the units are
    // still tested and recorded, each line saying what was not written.
    if (!settings.ReportFolder.isEmpty())
        if (const QString problem = ksave::SaveProblem(settings.ReportFolder + "/essai.csv");
            !problem.isEmpty())
            Error(kExitOk, "dossier de rapports : " + Text(problem));

    TStation station(settings);
    SerialReader serials(FIo.inFd, station, FIo);
    QObject::connect(&station, &TStation::UnitFinished,
                     [this, &serials](int socket, const TStationOutcome& outcome) {
                         serials.Forget(socket);
                         FIo.out << UnitLine(outcome) << "\n";
                         FIo.out.flush();
                         for (const QString& error : outcome.Errors)
                             Error(kExitOk, "support " + SocketText(outcome) + " : " + Text(error));
                     });
    QObject::connect(&station, &TStation::SerialNeeded,
                     [&serials](int socket, const QString& text) { serials.Ask(socket, text); });
    QObject::connect(
        &station, &TStation::Notice, [this, &station](int socket, const QString& text) {
            Error(kExitOk, "support " + Shown(station.Socket(socket)->Port()) + " : " + Text(text));
        });
    QObject::connect(&station, &TStation::Problem,
                     [this](const QString& text) { Error(kExitOk, Text(text)); });
    if (!station.Start(&why))
        return Error(kExitUsage, Text(why));
    FIo.err << "poste de production : plan « " << Shown(settings.Plan.Name) << " », révision "
            << settings.Plan.Revision << ", " << settings.Sockets
            << " supports ; Ctrl-C pour arrêter\n";
    FIo.err.flush();
    FSession.Wait([] { return false; }, 0, true);
    // The runs still going end INCOMPLET, reported and recorded.
    station.Stop();
    return kExitOk;
}

} // namespace kcli
