#include "app/pumping_delay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace quenda {

namespace {

void LetPendingEventsRun()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int RemainingMsRoundedUp(const QDeadlineTimer& deadline)
{
    const qint64 ns = deadline.remainingTimeNSecs();
    return int((ns + 999'999) / 1'000'000);
}

}  // namespace

void PumpingDelay(int ms)
{
    LetPendingEventsRun();
    if (ms > 0) {
        const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
        // The wake-up timer guarantees that the sleep below always ends; it is
        // re-armed on every pass because a nested wait may have consumed it.
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        while (!deadline.hasExpired()) {
            wake.start(std::max(1, RemainingMsRoundedUp(deadline)));
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    LetPendingEventsRun();
}

}  // namespace quenda
