#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace quenda {

// A single-shot timer: it fires once, in the event loop, the given time
// after it was (re)started. A wait in the program is such a timer plus the
// state it leads to; nothing sleeps.
class Timer {
public:
    virtual ~Timer() = default;
    // Arms the timer; an armed timer is moved to the new time.
    virtual void start(qint64 ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Time as the program sees it. Tests pass a clock of their own that they
// move forward by hand.
class Timers {
public:
    virtual ~Timers() = default;
    // `onTimeout` runs in the event loop each time the timer fires, never
    // inside start().
    virtual std::unique_ptr<Timer> create(std::function<void()> onTimeout) = 0;
    // Milliseconds from an arbitrary start; never goes back.
    virtual qint64 nowMs() const = 0;
};

// Timers of the event loop of the thread that creates them, on the steady clock.
std::unique_ptr<Timers> MakeEventLoopTimers();

}  // namespace quenda
