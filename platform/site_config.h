#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quenda {

// site.ini holds a GBK text sealed with the site cipher (kSiteCipherAlgorithm)
// under the build's key text.
QByteArray SealSiteConfig(const QString& text, const QByteArray& keyText);
// Empty optional when the bytes were not sealed with this key or were changed.
std::optional<QString> OpenSiteConfig(const QByteArray& sealed, const QByteArray& keyText);

}  // namespace quenda
