#pragma once

#include <QByteArray>
#include <QString>

namespace quenda {

// Values that are build defaults and may be overridden from the environment:
// QUENDA_SERVER_HOST, QUENDA_PARSE_HOST, QUENDA_SITE_KEY. A host may carry a
// port ("127.0.0.1:8080").
struct Settings {
    QString serverHost;
    QString parseHost;
    QByteArray siteKey;

    static Settings FromEnvironment();
};

}  // namespace quenda
