#pragma once

#include <QString>

namespace quenda {

// Hands addresses and folders to the desktop; nothing comes back.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual void openAddress(const QString& address) = 0;
    virtual void openFolder(const QString& folder) = 0;
};

}  // namespace quenda
