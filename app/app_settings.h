#pragma once

#include <QString>

namespace quenda {

// Written once by the startup sequence, read afterwards.
struct AppSettings {
    QString serverHost;
    QString displayName;
    QString dealerCode;
    QString windowTitle;
};

}  // namespace quenda
