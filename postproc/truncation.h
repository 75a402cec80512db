#pragma once

#include <QtGlobal>

namespace quenda {

// Every real value that becomes an integer in this program is truncated
// toward zero (2.9 gives 2, -2.9 gives -2). Values outside the 64-bit range
// saturate and NaN gives 0, rather than being undefined.
qint64 TruncateToInteger(double value);

}  // namespace quenda
