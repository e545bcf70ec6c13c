// The user-interface thread over QtCore: which thread it is, and waking its
// event loop to run our posted messages and handed-over routines.
#include "platform/posix/uiloop.h"
#include "platform/messages.h"
#include "platform/uithread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace kplat {

namespace {
// Set while a wake is queued in Qt, so a burst of posts queues one.
std::atomic<bool> gWakeQueued{false};
} // namespace

bool IsUiThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return ::syscall(SYS_gettid) == ::getpid();
}

namespace detail {

void WakeUiLoop() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || gWakeQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        app, [] { RunUiQueues(); }, Qt::QueuedConnection);
}

void RunUiQueues() {
    // Cleared first: anything queued from here on asks for a new wake.
    gWakeQueued.store(false);
    for (;;) {
        const bool messages = RunPostedMessages();
        const bool routines = RunHandOvers();
        if (!messages && !routines)
            return;
    }
}

void ProcessLoopEvents() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace detail
} // namespace kplat
