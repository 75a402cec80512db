#include "platform/timers.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace quenda {

namespace {

class EventLoopTimer final : public Timer {
public:
    explicit EventLoopTimer(std::function<void()> onTimeout)
    {
        timer_.setSingleShot(true);
        // A coarse timer may fire up to 5% early; a wait of a second must not
        // end after 950 ms.
        timer_.setTimerType(Qt::PreciseTimer);
        // Qt keeps the connected callback alive while it runs, so the callback
        // may destroy this very timer.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTimeout));
    }

    void start(qint64 ms) override
    {
        const qint64 bounded = std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max());
        timer_.start(std::chrono::milliseconds(bounded));
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class EventLoopTimers final : public Timers {
public:
    std::unique_ptr<Timer> create(std::function<void()> onTimeout) override
    {
        return std::make_unique<EventLoopTimer>(std::move(onTimeout));
    }
    // Read off the monotonic clock's own start, so that every Timers agrees.
    qint64 nowMs() const override
    {
        QElapsedTimer now;
        now.start();
        return now.msecsSinceReference();
    }
};

}  // namespace

std::unique_ptr<Timers> MakeEventLoopTimers()
{
    return std::make_unique<EventLoopTimers>();
}

}  // namespace quenda
