/*
 * Picks the number of pixels to crop off the top of a clip by matching its address against a fixed
 * site table.
 */
#include "postproc/crop_profile.h"

#include <QList>


namespace quenda {

namespace {

struct SiteStrip {
    QString pattern;
    int stripHeight;
};

const QList<SiteStrip>& SiteStrips()
{
    static const QList<SiteStrip> table = {
        {QStringLiteral("brtn.cn"), 80},
        {QStringLiteral("v1.cn"), 100},
        {QStringLiteral("zol.com.cn"), 80},
    };
    return table;
}

}  // namespace

CropProfile ChooseCropProfile(const QString& clipAddress)
{
    for (const SiteStrip& site : SiteStrips()) {
        // This is a case-sensitive substring test, so an address spelled in upper case matches no
        // row and gets 50.
        if (clipAddress.contains(site.pattern, Qt::CaseSensitive))
            return {site.stripHeight};
    }
    return {50};
}

}  // namespace quenda
