#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <limits>

namespace quenda {

// Bytes received during the last second, counted in slots of 100 ms so that
// the figure follows the current rate and falls to 0 within a second of a
// stall. One writer, any number of readers, no lock.
class DownloadSpeedMeter {
public:
    // The milliseconds add and lastSecond expect: a steady clock, so that a
    // change of the wall clock cannot empty or freeze the window.
    static qint64 clockMs();

    void reset();
    void add(qint64 bytes, qint64 nowMs);
    qint64 lastSecond(qint64 nowMs) const;

private:
    static constexpr qint64 kSlotMs = 100;
    static constexpr qint64 kSlots = 10;
    static constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 2;
    struct Slot {
        std::atomic<qint64> index{kNever};
        std::atomic<qint64> bytes{0};
    };
    std::array<Slot, kSlots> slots_;
};

}  // namespace quenda
