#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

// Waiting in the tests: the event loop runs until a condition holds,
// so that queued answers, timers and process notices arrive as they would in
// the program.
namespace quenda::testing {

// False when `limitMs` ran out first; the limit only bounds a failure.
inline bool RunEventsUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    const QDeadlineTimer deadline(limitMs);
    // Ends each wait for events below, so the condition is looked at often.
    QTimer wake;
    wake.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// For what must not happen: the loop runs this long and whatever was due
// arrives.
inline void RunEventsFor(int ms)
{
    RunEventsUntil([] { return false; }, ms);
}

}  // namespace quenda::testing
