#pragma once

#include <QByteArray>
#include <QString>

#include "platform/http_client.h"
#include "platform/text_codec.h"

namespace quenda::testing {

// A reply of the parsing service in its usual form, GBK encoded.
inline QByteArray ParseReplyBody(const QString& clipAddress, const QString& title)
{
    return "<html><script>\nvar clipurl = \"" + EncodeGbk(clipAddress) +
           "\";\ndocument.title = \"" + EncodeGbk(title) + "\";\n</script></html>";
}

inline HttpReply ParseReply(const QString& clipAddress, const QString& title)
{
    return {ParseReplyBody(clipAddress, title), QByteArrayLiteral("text/html")};
}

}  // namespace quenda::testing
