/*
 * Counts bytes in a ring of slots, each tagged with the number of the kSlotMs period it holds. add
 * reuses a slot whose tag is stale. lastSecond sums only slots whose tags fall in the latest
 * kSlots periods, so old counts drop out without any clearing pass.
 */
#include "download/detail/download_speed_meter.h"

#include <chrono>

namespace quenda {

qint64 DownloadSpeedMeter::clockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void DownloadSpeedMeter::reset()
{
    for (Slot& slot : slots_) {
        slot.index.store(kNever, std::memory_order_relaxed);
        slot.bytes.store(0, std::memory_order_relaxed);
    }
}

void DownloadSpeedMeter::add(qint64 bytes, qint64 nowMs)
{
    // For example, nowMs 12345 gives period 123, which lands in slot 3.
    const qint64 index = nowMs / kSlotMs;
    Slot& slot = slots_[static_cast<std::size_t>(index % kSlots)];
    // The count is zeroed before the new tag is published, so a reader that sees the new tag never
    // adds the stale count.
    if (slot.index.load(std::memory_order_relaxed) != index) {
        slot.bytes.store(0, std::memory_order_relaxed);
        slot.index.store(index, std::memory_order_release);
    }
    // A plain load and store rather than an atomic increment is enough, since only one writer
    // adds.
    slot.bytes.store(slot.bytes.load(std::memory_order_relaxed) + bytes,
                     std::memory_order_relaxed);
}

qint64 DownloadSpeedMeter::lastSecond(qint64 nowMs) const
{
    const qint64 current = nowMs / kSlotMs;
    qint64 sum = 0;
    for (const Slot& slot : slots_) {
        const qint64 index = slot.index.load(std::memory_order_acquire);
        // For example, at period 123 only tags 114 through 123 count; kNever is never in range.
        if (index > current - kSlots && index <= current)
            sum += slot.bytes.load(std::memory_order_relaxed);
    }
    return sum;
}

}  // namespace quenda
