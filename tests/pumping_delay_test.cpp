/*
 * Tests PumpingDelay, a wait that keeps the Qt event loop running. The wait must last at least its
 * time, handle clicks and timer ticks meanwhile, and nest correctly. For zero or negative times it
 * must return after running pending events.
 */
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/pumping_delay.h"

namespace quenda {
namespace {

TEST(PumpingDelayTest, neverReturnsBeforeItsTime)
{
    for (int ms : {1, 15, 120, 300}) {
        SCOPED_TRACE(ms);
        QElapsedTimer elapsed;
        elapsed.start();
        PumpingDelay(ms);
        // Nanoseconds are used so that a 1 ms wait cannot pass by rounding.
        EXPECT_GE(elapsed.nsecsElapsed(), qint64(ms) * 1'000'000);
    }
}

TEST(PumpingDelayTest, clicksAndTimerTicksAreHandledDuringTheWait)
{
    QPushButton button(QStringLiteral("开始"));
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QTimer::singleShot(50, &button, [&button] { button.click(); });

    PumpingDelay(400);

    EXPECT_EQ(clicks, 1);
    // A 20 ms timer over 400 ms could tick about twenty times. Requiring only three leaves room
    // for a busy machine.
    EXPECT_GE(ticks, 3);
}

TEST(PumpingDelayTest, nestedWaitsEachLastTheirTimeAndTheOuterWaitsForTheInner)
{
    QElapsedTimer outer;
    qint64 innerStart = 0;
    qint64 innerEnd = 0;
    QTimer::singleShot(50, [&] {
        innerStart = outer.elapsed();
        PumpingDelay(300);
        innerEnd = outer.elapsed();
    });
    outer.start();
    PumpingDelay(100);
    const qint64 outerEnd = outer.elapsed();

    // An innerEnd of zero would mean the 50 ms timer never fired inside the 100 ms outer wait.
    ASSERT_GT(innerEnd, 0) << "the inner wait ran inside the outer one";
    EXPECT_GE(innerEnd - innerStart, 300);
    // The outer wait returns only after the inner one, so its 100 ms stretches to at least about
    // 350 ms.
    EXPECT_GE(outerEnd, innerEnd);
}

TEST(PumpingDelayTest, outerWaitStillEndsWhenAnInnerWaitOutlivesItsWakeUp)
{
    // The inner wait swallows the moment the outer one was due; the outer one
    // must still come back rather than sleep for good.
    QTimer::singleShot(10, [] { PumpingDelay(200); });
    QElapsedTimer elapsed;
    elapsed.start();
    PumpingDelay(50);
    EXPECT_GE(elapsed.elapsed(), 200);
}

TEST(PumpingDelayTest, zeroOrLessReturnsAfterRunningPendingEvents)
{
    for (int ms : {0, -1, -5000}) {
        SCOPED_TRACE(ms);
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        PumpingDelay(ms);
        EXPECT_TRUE(ran);
    }
}

}  // namespace
}  // namespace quenda
