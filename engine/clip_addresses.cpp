#include "engine/clip_addresses.h"

#include <QUrl>

namespace quenda {

namespace {

bool IsWebAddress(const QString& piece)
{
    const QUrl url(piece);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !url.host().isEmpty();
}

}  // namespace

QStringList SplitClipParts(const QString& clipAddress)
{
    if (clipAddress.isEmpty())
        return {};
    // One address goes to the download component as the service gave it:
    // ftp and the like are the component's to judge.
    if (!clipAddress.contains(QLatin1Char('|')))
        return {clipAddress};
    QStringList parts;
    for (const QString& piece : clipAddress.split(QLatin1Char('|'))) {
        const QString address = piece.trimmed();
        if (!IsWebAddress(address))
            return {};
        parts.append(address);
    }
    return parts;
}

}  // namespace quenda
