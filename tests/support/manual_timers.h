#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

#include "platform/timers.h"

namespace quenda::testing {

// Time that moves only when the test says so: timers fire, in the order of
// their times, as the clock is moved past them.
class ManualTimers final : public Timers {
public:
    ManualTimers();
    ~ManualTimers() override;

    std::unique_ptr<Timer> create(std::function<void()> onTimeout) override;
    qint64 nowMs() const override { return now_; }

    // Moves the clock on by `ms`, firing each timer that falls due on the
    // way at its own time (a timer armed by one that fires fires too, when
    // it falls due within the stretch).
    void advance(qint64 ms);
    // Fires what is due now, zero-delay timers included.
    void settle() { advance(0); }
    // Moves the clock to the next armed timer and fires it; false when none is armed.
    bool fireNext();
    // Milliseconds until the next armed timer fires; -1 when none is armed.
    qint64 nextDueInMs() const;
    int armedCount() const;

    class ManualTimer;

private:
    friend class ManualTimer;
    ManualTimer* earliestDueBy(qint64 time) const;

    qint64 now_ = 0;
    quint64 lastOrder_ = 0;
    std::vector<ManualTimer*> timers_;
    std::shared_ptr<ManualTimers*> self_;
};

}  // namespace quenda::testing
