// Started by the start-up benchmark as a child process: builds either the
// program's main window as the program's entry does, or a bare main window of
// the same size (the baseline), shows it offscreen and, once the window is
// exposed, writes "shown <peak resident KiB>" to its standard output and
// ends at once. The parent times exec to that line.
#include "app/frmMain.h"
#include "app/uRes.h"
#include "app/uVersionRes.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

void WaitUntilExposed(QWidget& window) {
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents(); // what showing the window queued
}

// The peak resident set of this program so far (VmHWM), in KiB.
long PeakResidentKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

[[noreturn]] void Shown() {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "shown %ld\n", PeakResidentKiB());
    [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, line, static_cast<std::size_t>(length));
    ::_exit(0); // the time to tear down is not the start-up's
}

} // namespace

int main(int argc, char** argv) {
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication application(argc, argv);
    if (bare) {
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Kestrine-256"));
        window.setFixedSize(681, 452 + 21);
        window.show();
        WaitUntilExposed(window);
        Shown();
    }
    RegisterProgramVersion();
    InitAppResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrine/kestrine256.png")));
    TfmMain window;
    window.show();
    WaitUntilExposed(window);
    Shown();
}
