#pragma once

#include <QString>

namespace quenda {

// The texts put around the converter's command line in every script. Loaded
// once at startup from bin/ under the program folder; empty until then.
struct BatchFragments {
    QString head;
    QString tail;
};

inline const QString kTaskkillLine = QStringLiteral("taskkill /im cmd.exe /f \r\n");

}  // namespace quenda
