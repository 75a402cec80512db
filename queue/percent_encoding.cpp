/*
 * Percent-encodes text by escaping every byte of its UTF-8 form.
 */
#include "queue/percent_encoding.h"

#include <QByteArray>

namespace quenda {

QString PercentEncodeUtf8(const QString& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString encoded;
    // Each byte yields exactly three characters, so this reserve is exact.
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        encoded += QLatin1Char('%');
        // The high nibble comes first: byte 0xE4 gives "E" then "4", so "%E4".
        encoded += QLatin1Char(kHex[byte >> 4]);
        encoded += QLatin1Char(kHex[byte & 0x0F]);
    }
    return encoded;
}

}  // namespace quenda
