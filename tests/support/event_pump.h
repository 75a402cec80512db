#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

// Waiting in the tests: the event loop runs until a condition holds, so that
// queued answers, timers and process notices arrive as they would in the
// program.
namespace quenda::testing {

// False when `limitMs` ran out first; the limit only bounds a failure.
// `eachRound` runs whenever the events that were due have been handled and
// the condition still does not hold: a test's own clock moves on there. The
// condition is looked at after every step, so nothing runs past it.
inline bool RunEventsUntil(const std::function<bool()>& condition,
                           const std::function<void()>& eachRound, int limitMs = 10000)
{
    const QDeadlineTimer deadline(limitMs);
    // Ends each wait for events below, so the condition is looked at often.
    QTimer wake;
    wake.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (eachRound) {
            eachRound();
            if (condition())
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline bool RunEventsUntil(const std::function<bool()>& condition, int limitMs = 10000)
{
    return RunEventsUntil(condition, nullptr, limitMs);
}

// For what must not happen: the loop runs this long and whatever was due
// arrives.
inline void RunEventsFor(int ms)
{
    RunEventsUntil([] { return false; }, ms);
}

}  // namespace quenda::testing
