/*
 * Checks PercentEncodeUtf8 against a fixed table and against every Han character that DecodeGbk
 * yields from a two-byte code. Each result must consist only of %XX triples, with three characters
 * per UTF-8 byte of the input, and must decode back to that UTF-8 through Qt's
 * QByteArray::fromPercentEncoding. ExpectWellFormed holds these shared checks, so both the table
 * and the GBK sweep are held to the same rules.
 */
#include "queue/percent_encoding.h"

#include <QByteArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/text_codec.h"

namespace quenda {
namespace {

// Only "%" and two upper-case hex digits, over and over.
const QRegularExpression kEncodedForm(QStringLiteral("\\A(?:%[0-9A-F]{2})*\\z"));

// These three checks do not depend on the expected text: the form, the length and the round trip.
// For example, "中文" is six UTF-8 bytes, so the encoded form must be 18 characters.
void ExpectWellFormed(const QString& input, const QString& encoded)
{
    EXPECT_TRUE(kEncodedForm.match(encoded).hasMatch()) << encoded.toStdString();
    const QByteArray utf8 = input.toUtf8();
    EXPECT_EQ(encoded.size(), 3 * utf8.size());
    EXPECT_EQ(QByteArray::fromPercentEncoding(encoded.toLatin1()), utf8);
}

TEST(PercentEncodingTest, EveryByteOfTheUtf8FormIsEscapedInUpperCase)
{
    QString everyAscii;
    for (char16_t c = 0; c < 128; ++c)
        everyAscii += QChar(c);
    QString everyAsciiEncoded;
    // Builds the expected form independently. arg fills %1 with two hex digits, so 10 gives "%0a",
    // and toUpper turns that into "%0A".
    for (int c = 0; c < 128; ++c)
        everyAsciiEncoded += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();

    const struct {
        const char* name;
        QString input;
        QString encoded;
    } cases[] = {
        {"empty", QString(), QString()},
        {"letters", QStringLiteral("abc"), QStringLiteral("%61%62%63")},
        {"address characters", QStringLiteral("a/b?c=1"), QStringLiteral("%61%2F%62%3F%63%3D%31")},
        {"Chinese", QStringLiteral("中文"), QStringLiteral("%E4%B8%AD%E6%96%87")},
        {"tab", QStringLiteral("\t"), QStringLiteral("%09")},
        {"already encoded", QStringLiteral("%41"), QStringLiteral("%25%34%31")},
        {"unreserved characters", QStringLiteral("-._~"), QStringLiteral("%2D%2E%5F%7E")},
        {"upper-case letters and digits", QStringLiteral("AZ09"), QStringLiteral("%41%5A%30%39")},
        {"full-width space", QStringLiteral("　"), QStringLiteral("%E3%80%80")},
        {"euro sign", QStringLiteral("€"), QStringLiteral("%E2%82%AC")},
        {"character outside GBK's two bytes", QStringLiteral("😀"), QStringLiteral("%F0%9F%98%80")},
        {"every ASCII character", everyAscii, everyAsciiEncoded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy taken before the call lets the check below prove that the encoder leaves its
        // argument untouched.
        const QString input = c.input;
        EXPECT_EQ(PercentEncodeUtf8(c.input), c.encoded);
        EXPECT_EQ(c.input, input);
        ExpectWellFormed(c.input, PercentEncodeUtf8(c.input));
    }
}

TEST(PercentEncodingTest, EveryChineseCharacterOfGbkGivesNineCharacters)
{
    int checked = 0;
    // Walks leads 0x81 to 0xFE and trails 0x40 to 0xFE, skipping 0x7F. Any code that does not
    // decode to exactly one Han character is passed over.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            QByteArray gbk;
            gbk.append(static_cast<char>(lead)).append(static_cast<char>(trail));
            const QString text = DecodeGbk(gbk);
            if (text.size() != 1 || text[0].script() != QChar::Script_Han)
                continue;
            ++checked;
            const QString encoded = PercentEncodeUtf8(text);
            // ASSERT stops at the first code that breaks a rule and prints its GBK bytes in hex.
            ASSERT_EQ(encoded.size(), 9) << "GBK " << gbk.toHex().toStdString();
            ASSERT_TRUE(kEncodedForm.match(encoded).hasMatch()) << encoded.toStdString();
            ASSERT_EQ(QByteArray::fromPercentEncoding(encoded.toLatin1()), text.toUtf8());
        }
    }
    // GBK holds some twenty thousand ideographs; a codec that decoded none
    // would otherwise pass unnoticed.
    EXPECT_GT(checked, 20000);
}

}  // namespace
}  // namespace quenda
