// Runs the user-interface thread's loop (Qt's events and the platform's
// posted messages, where the hot-plug monitor and the read threads' hand-overs
// arrive) until a condition holds or a deadline passes.
#pragma once

#include "platform/messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kestrine::test {
using namespace kplat;

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    QTimer tick; // bounds each wait for events
    tick.start(20);
    for (;;) {
        ProcessMessages();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace kestrine::test
