// The user-interface thread over QtCore: which thread it is, and waking its
// event loop to run our posted messages and handed-over routines.
//
// Other threads wake the loop by writing an eventfd that a QSocketNotifier on
// the user-interface thread watches, so they never call into Qt themselves
// and the queues stay guarded by our own locks alone.
#include "platform/posix/uiloop.h"
#include "platform/messages.h"
#include "platform/uithread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kplat {

namespace {

int WakeFd() {
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// Touched on the user-interface thread only.
QPointer<QSocketNotifier> gNotifier;
// Whether the notifier watches for the current application object.
std::atomic<QCoreApplication*> gWatchedApp{nullptr};
std::atomic<QCoreApplication*> gNotifierAskedFor{nullptr};

void DrainWakeFd() {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(WakeFd(), &count, sizeof count);
}

} // namespace

bool IsUiThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return ::syscall(SYS_gettid) == ::getpid();
}

namespace detail {

void PrepareUiWake() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !IsUiThread() || gNotifier || WakeFd() < 0)
        return;
    // A child of the application: it goes with it, and a later application
    // gets a notifier of its own.
    gNotifier = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, app);
    QObject::connect(gNotifier.data(), &QSocketNotifier::activated, gNotifier.data(), [] {
        DrainWakeFd();
        RunUiQueues();
    });
    // A wake written before the notifier existed is still pending in the
    // eventfd, so the notifier fires for it at once.
    gWatchedApp.store(app);
}

void WakeUiLoop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(WakeFd(), &one, sizeof one);
    QCoreApplication* app = QCoreApplication::instance();
    // No user-interface call has set the notifier up yet: ask the loop once.
    if (app && gWatchedApp.load() != app && gNotifierAskedFor.exchange(app) != app)
        QMetaObject::invokeMethod(
            app, [] { PrepareUiWake(); }, Qt::QueuedConnection);
}

void RunUiQueues() {
    for (;;) {
        const bool messages = RunPostedMessages();
        const bool routines = RunHandOvers();
        if (!messages && !routines)
            return;
    }
}

void ProcessLoopEvents() {
    PrepareUiWake();
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace detail
} // namespace kplat
