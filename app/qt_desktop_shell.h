/*
 * Carries out DesktopShell requests through Qt's desktop services, for web addresses and local
 * folders.
 */
#pragma once

#include "platform/desktop_shell.h"

namespace quenda {

class QtDesktopShell final : public DesktopShell {
public:
    void openAddress(const QString& address) override;
    void openFolder(const QString& folder) override;
};

}  // namespace quenda
