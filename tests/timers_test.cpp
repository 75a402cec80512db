/*
 * Tests the event-loop Timers factory and the single-shot Timer objects it creates. Each test
 * starts, stops, restarts or destroys timers, then pumps the event loop with RunEventsUntil or
 * RunEventsFor to see when callbacks run. MakeTimer stores the factory clock at each firing in
 * firedAt, so assertions compare those times with timers->nowMs() read before a start. The tests
 * require that callbacks run only from the pumped loop, never inside start, and that a Timer keeps
 * working after its Timers is gone.
 */
#include "platform/timers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/event_pump.h"

namespace quenda {
namespace {

using testing::RunEventsFor;
using testing::RunEventsUntil;

class TimersTest : public ::testing::Test {
protected:
    // A timer that notes the time of each firing.
    std::unique_ptr<Timer> MakeTimer()
    {
        // The callback captures this, so every timer made here is a test-body local that is
        // destroyed before the fixture's members.
        return timers->create([this] { firedAt.push_back(timers->nowMs()); });
    }

    // This factory's nowMs is the one clock that both start times and firing times are read from.
    std::unique_ptr<Timers> timers = MakeEventLoopTimers();
    std::vector<qint64> firedAt;
};

TEST_F(TimersTest, FiresOnceInTheLoopAndNeverEarly)
{
    const auto timer = MakeTimer();
    const qint64 startedAt = timers->nowMs();
    timer->start(300);
    EXPECT_TRUE(timer->isActive());
    // Asserting the pump result stops the test before firedAt.front() could be read on an empty
    // vector.
    ASSERT_TRUE(RunEventsUntil([&] { return !firedAt.empty(); }));
    EXPECT_FALSE(timer->isActive());
    // A coarse timer could come up to 15 ms early here.
    EXPECT_GE(firedAt.front() - startedAt, 300);
    // Pumping another 100 ms after the first firing lets a repeating timer show up as a second
    // entry.
    RunEventsFor(100);
    EXPECT_EQ(firedAt.size(), 1u) << "a single-shot timer fired again";
}

TEST_F(TimersTest, NeverFiresInsideStart)
{
    const auto timer = MakeTimer();
    // Even a zero delay must defer the callback to the loop, so firedAt is still empty straight
    // after start.
    timer->start(0);
    EXPECT_TRUE(firedAt.empty());
    ASSERT_TRUE(RunEventsUntil([&] { return !firedAt.empty(); }));
    EXPECT_EQ(firedAt.size(), 1u);
}

TEST_F(TimersTest, RestartingAnArmedTimerMovesIt)
{
    const auto timer = MakeTimer();
    timer->start(30);
    // The time is read between the two starts, so a firing at the old 30 ms deadline would measure
    // about 30 ms here, not 300.
    const qint64 restartedAt = timers->nowMs();
    timer->start(300);
    ASSERT_TRUE(RunEventsUntil([&] { return !firedAt.empty(); }));
    EXPECT_GE(firedAt.front() - restartedAt, 300) << "the first time still counted";
    RunEventsFor(100);
    EXPECT_EQ(firedAt.size(), 1u);

    // A fired timer starts again like a new one.
    timer->start(0);
    ASSERT_TRUE(RunEventsUntil([&] { return firedAt.size() == 2; }));
}

TEST_F(TimersTest, StopCancelsAndIsHarmlessTwice)
{
    const auto timer = MakeTimer();
    // Stopping a timer that was never started must do nothing.
    timer->stop();  // never started
    timer->start(20);
    timer->stop();
    EXPECT_FALSE(timer->isActive());
    timer->stop();
    // 150 ms is well past the 20 ms delay, so a stop that failed to cancel would have fired by
    // now.
    RunEventsFor(150);
    EXPECT_TRUE(firedAt.empty());

    timer->start(0);
    ASSERT_TRUE(RunEventsUntil([&] { return !firedAt.empty(); }));
    timer->stop();  // after it fired
    EXPECT_EQ(firedAt.size(), 1u);
}

TEST_F(TimersTest, ATimerDestroyedBeforeItFiresNeverCallsBack)
{
    auto timer = MakeTimer();
    timer->start(20);
    // Destroying the armed timer must cancel it, or the callback would push into firedAt after it
    // is gone.
    timer.reset();
    RunEventsFor(150);
    EXPECT_TRUE(firedAt.empty());
}

TEST_F(TimersTest, ACallbackMayDestroyItsOwnTimer)
{
    // The program's waits end by dropping their timer from its own callback.
    std::unique_ptr<Timer> timer;
    int calls = 0;
    // The lambda captures timer by reference, so its reset destroys the Timer that is running this
    // very callback.
    timer = timers->create([&] {
        ++calls;
        timer.reset();
    });
    timer->start(0);
    // Only the callback nulls the pointer, so this waits for exactly one firing.
    ASSERT_TRUE(RunEventsUntil([&] { return timer == nullptr; }));
    RunEventsFor(50);
    EXPECT_EQ(calls, 1);
}

TEST_F(TimersTest, TimersOutliveTheirFactoryAndClocksAgree)
{
    const qint64 before = timers->nowMs();
    // The second factory is a temporary; its clock, read later, must be no smaller and at most
    // 1000 ms ahead, so both read one clock.
    const qint64 other = MakeEventLoopTimers()->nowMs();
    EXPECT_GE(other, before) << "two Timers read different clocks";
    EXPECT_LE(other - before, 1000);

    std::vector<int> fired;
    // The factory temporary dies at the end of this statement, leaving orphan without its Timers,
    // yet it must still fire.
    auto orphan = MakeEventLoopTimers()->create([&] { fired.push_back(1); });
    orphan->start(0);
    ASSERT_TRUE(RunEventsUntil([&] { return !fired.empty(); }));
}

}  // namespace
}  // namespace quenda
