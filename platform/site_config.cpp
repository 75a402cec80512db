/*
 * Turns site.ini text into sealed bytes and back: the text becomes GBK bytes enciphered under the
 * key text, and opening fails when deciphering fails.
 */
#include "platform/site_config.h"

#include "platform/data_cipher.h"
#include "platform/text_codec.h"

namespace quenda {

QByteArray SealSiteConfig(const QString& text, const QByteArray& keyText)
{
    return EncryptData(EncodeGbk(text), kSiteCipherAlgorithm, keyText);
}

std::optional<QString> OpenSiteConfig(const QByteArray& sealed, const QByteArray& keyText)
{
    const std::optional<QByteArray> plain = DecryptData(sealed, kSiteCipherAlgorithm, keyText);
    if (!plain)
        return std::nullopt;
    return DecodeGbk(*plain);
}

}  // namespace quenda
