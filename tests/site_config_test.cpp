/*
 * Checks the seal and open pair for site configuration text. Sealing encodes the text as GBK and
 * encrypts it with the shared cipher, and opening reverses this or returns nullopt.
 */
#include "platform/site_config.h"

#include "platform/data_cipher.h"

#include <gtest/gtest.h>

namespace quenda {
namespace {

const QByteArray kKey = "Qk7Rn2Vx9L";

TEST(SiteConfigTest, ChineseTextRoundTrips)
{
    const QString text = QStringLiteral("演示*D01");
    const QByteArray sealed = SealSiteConfig(text, kKey);
    EXPECT_EQ(OpenSiteConfig(sealed, kKey), text);
}

TEST(SiteConfigTest, SealedTextIsGbk)
{
    const QByteArray sealed = SealSiteConfig(QStringLiteral("演示*D01"), kKey);
    // Decrypting with the cipher alone must give GBK bytes, not UTF-8.
    EXPECT_EQ(DecryptData(sealed, kSiteCipherAlgorithm, kKey),
              QByteArray::fromHex("d1ddcabe2a443031"));
}

TEST(SiteConfigTest, EmptyTextRoundTrips)
{
    EXPECT_EQ(OpenSiteConfig(SealSiteConfig(QString(), kKey), kKey), QString());
}

TEST(SiteConfigTest, RefusesWrongKeyAndForeignBytes)
{
    const QByteArray sealed = SealSiteConfig(QStringLiteral("演示*D01"), kKey);
    // A key that differs only in the case of its last letter must fail.
    EXPECT_EQ(OpenSiteConfig(sealed, "Qk7Rn2Vx9l"), std::nullopt);
    // A site.ini written as plain GBK text is not accepted either.
    EXPECT_EQ(OpenSiteConfig(QByteArray::fromHex("d1ddcabe2a443031"), kKey), std::nullopt);
    // Empty input is refused while sealed empty text opens, so sealing empty text must give some
    // bytes.
    EXPECT_EQ(OpenSiteConfig(QByteArray(), kKey), std::nullopt);
}

}  // namespace
}  // namespace quenda
