#pragma once

#include <QByteArray>
#include <QString>

namespace quenda {

// "http://HOST/parse.php?kw=PAGE&passport=1&go=1". Characters of the page
// address that would end the kw value or the address early ("&", "#", "+",
// space, control characters) go out percent-encoded; everything else,
// percent signs included, goes out as it stands, so an address the box
// already encoded is not encoded twice.
QByteArray ParseRequestAddress(const QString& serviceHost, const QString& pageAddress);

}  // namespace quenda
