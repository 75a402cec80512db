#pragma once

#include <QtGlobal>

// When the engine tries an entry again and when it gives it up: every such
// rule of the program, in one place.
namespace quenda::retry {

// The parsing service did not answer (no connection, a time-out, a 5xx):
// the entry is asked for again after each of these waits, then the engine
// pauses with the entry kept at the head.
inline constexpr qint64 kSilentServiceWaitsMs[] = {5000, 30000};

// A transfer broke off: the entry is resolved again after this wait, and a
// resumed transfer goes on from where it stopped...
inline constexpr qint64 kBreakOffWaitMs = 5000;
// ...this many times in a row; the next break-off gives the entry up.
inline constexpr int kBreakOffsTried = 3;

// Ticks of the progress monitor, one a second, without a byte: the entry is
// given up at this one.
inline constexpr int kStallTicks = 20;

// A clip whose conversion fails is downloaded and converted once more;
// after this many failed conversions the entry is given up.
inline constexpr int kConversionsTried = 2;

// Between one entry's end and the next request to the parsing service.
inline constexpr qint64 kNextEntryWaitMs = 2000;

}  // namespace quenda::retry
