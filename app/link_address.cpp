/*
 * Chooses a link's target: the vendor's page built from the configured host, or the bundled help
 * page as a local file URL when the host is a placeholder.
 */
#include "app/link_address.h"

#include <QUrl>

#include "app/app_settings.h"

namespace quenda {

bool IsPlaceholderHost(const QString& host)
{
    QString name = host.trimmed();
    // "name:port" and "[v6]:port": only the name counts.
    if (!name.startsWith(QLatin1Char('['))) {
        // Example: "host.invalid:8080" becomes "host.invalid". A bracketed name is never cut, so
        // "[::1]:80" is kept whole and is never a placeholder.
        const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0)
            name.truncate(colon);
    }
    // A fully qualified "invalid." counts the same as "invalid".
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name.isEmpty() || name.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0 ||
           name.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive);
}

QString HelpPagePath(const QString& programFolder)
{
    return programFolder + QStringLiteral("/help/index.html");
}

QString LinkAddress(const AppSettings& settings, const QString& programFolder, const QString& vendorPage)
{
    if (IsPlaceholderHost(settings.serverHost))
        return QUrl::fromLocalFile(HelpPagePath(programFolder)).toString();
    // The parts are joined with nothing between them, so vendorPage supplies any separator, and a
    // port in serverHost stays in the address.
    return QStringLiteral("http://") + settings.serverHost + vendorPage + settings.dealerCode;
}

}  // namespace quenda
