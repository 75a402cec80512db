#include "engine/parse_reply.h"

#include "platform/text_codec.h"

namespace quenda {

namespace {

// Offsets are counted from the first byte of the marker: the value begins
// `valueOffset` bytes on, and its closing quote is looked for from
// `searchOffset` bytes on.
QByteArray ExtractQuoted(const QByteArray& reply, const QByteArray& marker, qsizetype valueOffset,
                         qsizetype searchOffset)
{
    const qsizetype start = reply.indexOf(marker);
    if (start < 0)
        return {};
    const qsizetype close = reply.indexOf('"', start + searchOffset);
    if (close < 0)
        return {};
    return reply.mid(start + valueOffset, close - start - valueOffset);
}

QString Decode(const QByteArray& bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : DecodeGbk(bytes);
}

}  // namespace

ClipInfo ExtractClipInfo(const QByteArray& reply, const QByteArray& contentType)
{
    const bool utf8 = contentType.toLower().replace(' ', QByteArray()).contains("charset=utf-8");
    // "var clipurl =" then one separator byte and the opening quote.
    const QByteArray address = ExtractQuoted(reply, QByteArrayLiteral("var clipurl ="), 15, 20);
    // "document.title = " then the opening quote.
    const QByteArray title = ExtractQuoted(reply, QByteArrayLiteral("document.title = "), 18, 18);
    return {Decode(address, utf8), Decode(title, utf8)};
}

}  // namespace quenda
