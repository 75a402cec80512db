/*
 * Keeps time that moves only when a test says so. Each ManualTimer adds itself to its owner's list
 * when created and removes itself when destroyed. start gives it a due time and an order number.
 * advance, fireNext and nextDueInMs all pick the earliest armed timer, breaking ties by the order
 * they were started in. The owner is reached through a weak pointer, so a timer that outlives its
 * ManualTimers does nothing.
 */
#include "tests/support/manual_timers.h"

#include <algorithm>
#include <limits>

namespace quenda::testing {

class ManualTimers::ManualTimer final : public Timer {
public:
    // self_ shares a pointer to the owner; once the owner is gone the weak pointer expires and
    // registration, removal and start are skipped.
    ManualTimer(std::weak_ptr<ManualTimers*> owner, std::function<void()> onTimeout)
        : owner_(std::move(owner)), onTimeout_(std::move(onTimeout))
    {
        if (const auto owner = owner_.lock())
            (*owner)->timers_.push_back(this);
    }
    ~ManualTimer() override
    {
        if (const auto owner = owner_.lock())
            std::erase((*owner)->timers_, this);
    }

    void start(qint64 ms) override
    {
        const auto owner = owner_.lock();
        if (!owner)
            return;
        armed = true;
        // Negative delays count as zero: start(-5) at time 100 is due at 100.
        due = (*owner)->now_ + std::max<qint64>(0, ms);
        // A restart takes a new, later order, so it fires after other timers due at the same time.
        order = ++(*owner)->lastOrder_;
    }
    void stop() override { armed = false; }
    bool isActive() const override { return armed; }

    void fire()
    {
        // Disarmed before the call, so the handler can arm it again.
        armed = false;
        // A copy: the handler may destroy this timer.
        const std::function<void()> call = onTimeout_;
        call();
    }

    bool armed = false;
    qint64 due = 0;
    quint64 order = 0;

private:
    std::weak_ptr<ManualTimers*> owner_;
    std::function<void()> onTimeout_;
};

ManualTimers::ManualTimers() : self_(std::make_shared<ManualTimers*>(this)) {}

ManualTimers::~ManualTimers() = default;

std::unique_ptr<Timer> ManualTimers::create(std::function<void()> onTimeout)
{
    return std::make_unique<ManualTimer>(self_, std::move(onTimeout));
}

ManualTimers::ManualTimer* ManualTimers::earliestDueBy(qint64 time) const
{
    ManualTimer* earliest = nullptr;
    for (ManualTimer* timer : timers_) {
        if (!timer->armed || timer->due > time)
            continue;
        // Equal due times go by order, the one started first winning.
        if (!earliest || timer->due < earliest->due ||
            (timer->due == earliest->due && timer->order < earliest->order))
            earliest = timer;
    }
    return earliest;
}

void ManualTimers::advance(qint64 ms)
{
    const qint64 target = now_ + std::max<qint64>(0, ms);
    // The search runs again after each fire, so handlers' new timers are seen: from 0,
    // advance(100) with a timer due at 30 whose handler starts a 50 ms timer fires at 30 and at
    // 80, then sets the clock to 100.
    while (ManualTimer* timer = earliestDueBy(target)) {
        now_ = std::max(now_, timer->due);
        timer->fire();
    }
    now_ = target;
}

bool ManualTimers::fireNext()
{
    // Fires the earliest armed timer, however far off it is.
    ManualTimer* timer = earliestDueBy(std::numeric_limits<qint64>::max());
    if (!timer)
        return false;
    now_ = std::max(now_, timer->due);
    timer->fire();
    return true;
}

qint64 ManualTimers::nextDueInMs() const
{
    const ManualTimer* timer = earliestDueBy(std::numeric_limits<qint64>::max());
    // For an armed timer the answer is never negative; -1 means none is armed.
    return timer ? std::max<qint64>(0, timer->due - now_) : -1;
}

int ManualTimers::armedCount() const
{
    return int(std::count_if(timers_.begin(), timers_.end(), [](const ManualTimer* t) { return t->armed; }));
}

}  // namespace quenda::testing
