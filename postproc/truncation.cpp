/*
 * Truncates a double to qint64, clamping values before the cast.
 */
#include "postproc/truncation.h"

#include <cmath>
#include <limits>

namespace quenda {

qint64 TruncateToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // This is exactly 2^63 as a double; any value at or above it overflows qint64.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (value >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (value <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(value));
}

}  // namespace quenda
