#pragma once

#include <QTimer>

namespace quenda {

// A window timer whose interval is its switch: 0 stops it, any other value
// (re)starts it with that period.
class IntervalTimer : public QTimer {
public:
    using QTimer::QTimer;

    void setIntervalMs(int ms)
    {
        if (ms <= 0)
            stop();
        else
            start(ms);
    }
    int intervalMs() const { return isActive() ? interval() : 0; }
};

}  // namespace quenda
