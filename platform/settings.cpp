#include "platform/settings.h"

#include <QtGlobal>

namespace quenda {

namespace {

// Build defaults. The server default is a reserved name that resolves
// nowhere, so an unconfigured build's update check passes silently.
constexpr char kDefaultServerHost[] = "vendor.quenda.invalid";
constexpr char kDefaultParseHost[] = "www.flvcd.com";
// The key text with which site.ini files are prepared.
constexpr char kDefaultSiteKey[] = "Qk7Rn2Vx9L";

QByteArray ValueOr(const char* name, const char* fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QByteArray(fallback) : value;
}

}  // namespace

Settings Settings::FromEnvironment()
{
    Settings settings;
    settings.serverHost =
        QString::fromUtf8(ValueOr("QUENDA_SERVER_HOST", kDefaultServerHost));
    settings.parseHost = QString::fromUtf8(ValueOr("QUENDA_PARSE_HOST", kDefaultParseHost));
    settings.siteKey = ValueOr("QUENDA_SITE_KEY", kDefaultSiteKey);
    return settings;
}

}  // namespace quenda
