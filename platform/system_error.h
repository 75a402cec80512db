#pragma once

#include <QString>
#include <QtGlobal>

namespace quenda {

// The system's own text for an error number (errno, or GetLastError on
// Windows), as the user would see it from other programs.
inline QString SystemErrorText(int error)
{
    return qt_error_string(error);
}

}  // namespace quenda
