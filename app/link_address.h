#pragma once

#include <QString>

namespace quenda {

struct AppSettings;

// Where a website link leads: the vendor's page (host + page + dealer code)
// when a vendor host is configured, otherwise the help page that ships under
// the program folder, so that an unconfigured build never sends the browser
// to a host that cannot exist.
QString LinkAddress(const AppSettings& settings, const QString& programFolder, const QString& vendorPage);

// True for an empty host and for a host under the reserved top-level name
// "invalid", which never resolves; a port after the name is allowed.
bool IsPlaceholderHost(const QString& host);

// The help page's place under the program folder.
QString HelpPagePath(const QString& programFolder);

}  // namespace quenda
