#pragma once

#include <QString>

namespace quenda {

// The texts put around the converter's command line in every script. Loaded
// once at startup from bin/ under the program folder; empty until then.
struct BatchFragments {
    QString head;
    QString tail;
};

// The tail begins with the old program's own clean-up line; the interpreter
// that runs the script takes "taskkill" for a command that does nothing.
inline const QString kTaskkillLine = QStringLiteral("taskkill /im cmd.exe /f \r\n");

}  // namespace quenda
