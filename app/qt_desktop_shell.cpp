#include "app/qt_desktop_shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace quenda {

void QtDesktopShell::openAddress(const QString& address)
{
    // The address is opened as built, even where it is not strictly valid.
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void QtDesktopShell::openFolder(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace quenda
