// kestrine256-cli: the HID devices and the 256-channel interface from a
// terminal. See kestrine256-cli --help and its manual page.
#include "platform/sim/simbus.h"
#include "platform/trace.h"
#include "records/RecordsLocation.h"
#include "tools/cli/Cli.h"

#include <QCoreApplication>
#ifdef KESTRINE_CLI_PDF
#include <QGuiApplication>
#endif

#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

// A PDF report is laid out with fonts, which need the GUI application
// object; it runs on the offscreen platform, so that no display is needed.
bool WantsPdf(const std::vector<std::string>& args) {
    auto isPdf = [](const std::string& file) {
        return file.size() > 4 &&
               QString::fromStdString(file).endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    };
    // The station writes every report, the PDF among them, into its folder.
    if (!args.empty() && args[0] == "station")
        for (const std::string& arg : args)
            if (arg == "--reports" || arg.rfind("--reports=", 0) == 0)
                return true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--report" && i + 1 < args.size() && isPdf(args[i + 1]))
            return true;
        if (args[i].rfind("--report=", 0) == 0 && isPdf(args[i].substr(9)))
            return true;
    }
    return false;
}

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv,
                                                  const std::vector<std::string>& args) {
#ifdef KESTRINE_CLI_PDF
    if (WantsPdf(args)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }
#else
    (void)WantsPdf;
    (void)args;
#endif
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const auto application = MakeApplication(argc, argv, args);
        TRecordsLocation::UseProgramNames(); // the window's database and spool
        kplat::TraceToStderr();              // records only with KESTRINE_TRACE=1
        kcli::Io io{std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0, STDIN_FILENO};
        status = kcli::RunCli(args, io);
        std::cout.flush();
    }
    kplat::sim::ReleaseSimulatedBus(); // when --simulate selected it
    return status;
}
