/*
 * Builds the parsing service's request address: only characters that would cut the kw value short
 * are percent-encoded, then the whole address becomes UTF-8 bytes.
 */
#include "engine/parse_request.h"

namespace quenda {

namespace {

bool EndsTheValue(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'&' || u == u'#' || u == u'+' || u == u' ' || u < 0x20 || u == 0x7f;
}

QString EscapeKwValue(const QString& pageAddress)
{
    QString escaped;
    escaped.reserve(pageAddress.size());
    for (const QChar c : pageAddress) {
        // Every character picked here is below 0x80, so two upper-case hex digits are enough: a
        // space (0x20) becomes %20, "&" (0x26) becomes %26.
        if (EndsTheValue(c))
            escaped += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace

QByteArray ParseRequestAddress(const QString& serviceHost, const QString& pageAddress)
{
    return (QStringLiteral("http://") + serviceHost + QStringLiteral("/parse.php?kw=") +
            EscapeKwValue(pageAddress) + QStringLiteral("&passport=1&go=1"))
        .toUtf8();
}

}  // namespace quenda
