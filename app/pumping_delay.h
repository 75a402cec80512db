#pragma once

namespace quenda {

// Waits at least `ms` milliseconds while the window goes on handling its
// events: clicks, timer ticks and repaints run during the wait, and handlers
// that run may wait in turn (the outer wait then lasts until they return).
// Lets pending events run before and after; for 0 or less it returns at once.
void PumpingDelay(int ms);

}  // namespace quenda
