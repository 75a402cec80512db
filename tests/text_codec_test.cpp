/*
 * Checks the text codec in both directions: table rows give text with its expected GBK bytes for
 * EncodeGbk and DecodeGbk, including characters outside GBK that take the four-byte GB18030 form.
 * ConvertEncoding is checked for empty results on empty input or an unknown encoding, for skipping
 * what it cannot convert, and for inputs above a million bytes, whose output outgrows the input.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace quenda {
namespace {

struct GbkCase {
    const char* name;
    const char* utf8;
    QByteArray gbk;
};

// Lets a failing row be named instead of printed as raw struct bytes.
void PrintTo(const GbkCase& row, std::ostream* out) { *out << row.name; }

class GbkTextTest : public ::testing::TestWithParam<GbkCase> {};

TEST_P(GbkTextTest, EncodesToTheseBytes)
{
    EXPECT_EQ(EncodeGbk(QString::fromUtf8(GetParam().utf8)).toHex(' '), GetParam().gbk.toHex(' '));
}

TEST_P(GbkTextTest, DecodesFromTheseBytes)
{
    EXPECT_EQ(DecodeGbk(GetParam().gbk), QString::fromUtf8(GetParam().utf8));
}

// Each row's name becomes the name of its test instance.
INSTANTIATE_TEST_SUITE_P(
    Texts, GbkTextTest,
    ::testing::Values(GbkCase{"Chinese", "中文", QByteArray::fromHex("d6d0cec4")},
                      GbkCase{"Ascii", "http://a.b/c?d=1&e=%20", "http://a.b/c?d=1&e=%20"},
                      GbkCase{"Empty", "", QByteArray()},
                      GbkCase{"SiteIniText", "演示*D01", QByteArray::fromHex("d1ddcabe2a443031")},
                      // Code page 936 puts the euro sign at 0x80.
                      GbkCase{"EuroSign", "€", QByteArray::fromHex("80")},
                      // Outside GBK: the GB18030 four-byte form, so nothing is lost.
                      GbkCase{"EmojiOutsideGbk", "a😀b", QByteArray::fromHex("619439fc3662")},
                      GbkCase{"IdeographOutsideGbk", "𠀀", QByteArray::fromHex("95328236")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertEncodingTest, GbkToUtf8GivesTheUtf8Bytes)
{
    // Each of the two characters takes two bytes in GBK and three in UTF-8.
    EXPECT_EQ(ConvertEncoding(QByteArray::fromHex("d6d0cec4"), "GBK", "UTF-8").toHex(' '),
              QByteArray("e4 b8 ad e6 96 87"));
    EXPECT_EQ(ConvertEncoding("abc", "GBK", "UTF-8"), QByteArray("abc"));
}

TEST(ConvertEncodingTest, EmptyInputGivesEmptyOutput)
{
    EXPECT_TRUE(ConvertEncoding(QByteArray(), "GBK", "UTF-8").isEmpty());
}

TEST(ConvertEncodingTest, UnknownEncodingGivesEmptyOutput)
{
    EXPECT_TRUE(ConvertEncoding("abc", "NO-SUCH-ENCODING", "UTF-8").isEmpty());
    EXPECT_TRUE(ConvertEncoding("abc", "GBK", "NO-SUCH-ENCODING").isEmpty());
}

TEST(ConvertEncodingTest, BytesItCannotTakeAreSkippedOneByOne)
{
    struct Case {
        const char* name;
        QByteArray input;
        const char* from;
        const char* to;
        QByteArray expected;
    };
    // Each row pairs input bytes with the output left once unconvertible bytes or characters are
    // dropped.
    const Case cases[] = {
        {"byte that starts no GBK character", QByteArray::fromHex("d6d0ffcec4"), "GBK", "UTF-8",
         "中文"},
        {"lead byte followed by ASCII keeps the ASCII", QByteArray::fromHex("81306162"), "GBK",
         "UTF-8", "0ab"},
        {"character cut off at the end", QByteArray::fromHex("6162d6"), "GBK", "UTF-8", "ab"},
        {"only invalid bytes", QByteArray::fromHex("ffff"), "GBK", "UTF-8", ""},
        {"character the target cannot hold is dropped whole", "a😀b", "UTF-8", "GBK", "ab"},
        {"stray UTF-8 continuation bytes", QByteArray::fromHex("61808062"), "UTF-8", "GBK", "ab"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConvertEncoding(row.input, row.from, row.to).toHex(' '), row.expected.toHex(' '));
    }
}

TEST(DecodeGbkTest, InvalidBytesAreSkipped)
{
    EXPECT_EQ(DecodeGbk(QByteArray::fromHex("ffd6d0cec4ff")), QStringLiteral("中文"));
}

TEST(ConvertEncodingTest, LongTextConvertsCompletely)
{
    // The output is larger than the input here, so the buffer has to grow.
    const qsizetype repeats = 400'000;
    const QByteArray gbk = QByteArray::fromHex("d6d0cec4").repeated(repeats) + "end";
    ASSERT_GE(gbk.size(), 1'000'000);
    const QByteArray utf8 = ConvertEncoding(gbk, "GBK", "UTF-8");
    // 400000 repeats of two characters at three UTF-8 bytes each give 2400000 bytes, plus 3 for
    // "end"; the input was 1600003 bytes.
    EXPECT_EQ(utf8.size(), 6 * repeats + 3);
    EXPECT_TRUE(utf8 == QByteArray("中文").repeated(repeats) + "end");

    const QByteArray ascii = QByteArray("x").repeated(1'100'000);
    // Each ASCII byte becomes four, so 1100000 bytes grow to 4400000.
    const QByteArray utf32 = ConvertEncoding(ascii, "ASCII", "UTF-32LE");
    ASSERT_EQ(utf32.size(), 4 * ascii.size());
    EXPECT_TRUE(utf32.startsWith(QByteArray::fromHex("78000000")));
    EXPECT_TRUE(utf32.endsWith(QByteArray::fromHex("78000000")));
}

TEST(GbkRoundTripTest, LongMixedTextSurvives)
{
    // Mixes GBK characters, an emoji and the euro sign so that every form appears many times in a
    // long text.
    const QString text = QStringLiteral("标题😀 title € ").repeated(100'000);
    const QByteArray gbk = EncodeGbk(text);
    ASSERT_GE(gbk.size(), 1'000'000);
    EXPECT_TRUE(DecodeGbk(gbk) == text);
}

}  // namespace
}  // namespace quenda
