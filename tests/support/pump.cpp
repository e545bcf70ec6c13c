#include "tests/support/pump.h"

#include "platform/messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace kestrine::test {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // A hand-over or a message wakes the loop; the tick only lets the
    // deadline be seen while nothing happens.
    QTimer tick;
    tick.start(10);
    for (;;) {
        // What is waiting runs before the first look: a caller's condition
        // may already hold while notifications it caused are still queued.
        kplat::ProcessMessages();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace kestrine::test
