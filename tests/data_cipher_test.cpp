/*
 * Exercises EncryptData and DecryptData for kSiteCipherAlgorithm. It checks that round trips keep
 * every byte and that each seal carries a fresh salt and nonce. It also checks that unknown
 * algorithms produce nothing and that DecryptData refuses any block that was changed, cut,
 * extended or never sealed. The refusal fixture seals once per suite and derives each bad block
 * from that copy with a single change.
 */
#include "platform/data_cipher.h"

#include <gtest/gtest.h>

#include <functional>

namespace quenda {
namespace {

const QByteArray kKey = "Qk7Rn2Vx9L";

// Offsets of the sealed layout: magic (4), version (1), salt (16), nonce (12),
// ciphertext, tag (16).
constexpr qsizetype kVersionAt = 4;
// Each offset follows from the sizes above: version at 4, salt at 4+1=5, nonce at 5+16=21,
// ciphertext at 21+12=33. The overhead is 33 plus the 16-byte tag, 49.
constexpr qsizetype kSaltAt = 5;
constexpr qsizetype kNonceAt = 21;
constexpr qsizetype kCipherTextAt = 33;
constexpr qsizetype kOverhead = 49;

TEST(DataCipherTest, RoundTripKeepsEveryByte)
{
    // All 256 byte values, so NUL and high bytes are covered; repeated 400 times this gives 102400
    // bytes.
    QByteArray allBytes;
    for (int value = 0; value < 256; ++value)
        allBytes.append(static_cast<char>(value));
    const struct {
        const char* name;
        QByteArray plain;
    } cases[] = {
        {"empty", QByteArray()},
        {"GBK text", QByteArray::fromHex("d1ddcabe2a443031")},
        {"every byte value", allBytes},
        {"larger block", allBytes.repeated(400)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QByteArray sealed = EncryptData(row.plain, kSiteCipherAlgorithm, kKey);
        // No padding: an empty input seals to exactly 49 bytes.
        ASSERT_EQ(sealed.size(), row.plain.size() + kOverhead);
        EXPECT_TRUE(sealed.startsWith(QByteArray("QNDA\x01", 5)));
        const std::optional<QByteArray> opened = DecryptData(sealed, kSiteCipherAlgorithm, kKey);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(*opened == row.plain);
    }
}

TEST(DataCipherTest, SealingTwiceGivesDifferentBytes)
{
    const QByteArray plain = "演示*D01";
    const QByteArray first = EncryptData(plain, kSiteCipherAlgorithm, kKey);
    const QByteArray second = EncryptData(plain, kSiteCipherAlgorithm, kKey);
    // Salt, nonce and ciphertext all differ between two seals of the same input, yet both open to
    // it.
    EXPECT_NE(first.mid(kSaltAt, 16), second.mid(kSaltAt, 16));
    EXPECT_NE(first.mid(kNonceAt, 12), second.mid(kNonceAt, 12));
    EXPECT_NE(first.mid(kCipherTextAt), second.mid(kCipherTextAt));
    EXPECT_EQ(DecryptData(first, kSiteCipherAlgorithm, kKey), plain);
    EXPECT_EQ(DecryptData(second, kSiteCipherAlgorithm, kKey), plain);
}

TEST(DataCipherTest, UnknownAlgorithmSealsNothing)
{
    // Among these, only kSiteCipherAlgorithm is accepted; the others give an empty array rather
    // than data in some other layout.
    EXPECT_TRUE(EncryptData("text", 0, kKey).isEmpty());
    EXPECT_TRUE(EncryptData("text", 2, kKey).isEmpty());
}

// One sealed block, shared by all rows: every refusal must come from the one
// change the row makes.
class DataCipherRefusalTest : public ::testing::Test {
protected:
    // Runs once before the suite's tests; sealed_ is a static inline member, so Flipped and every
    // row share it.
    static void SetUpTestSuite() { sealed_ = EncryptData("演示*D01", kSiteCipherAlgorithm, kKey); }

    static QByteArray Flipped(qsizetype at)
    {
        QByteArray changed = sealed_;
        // Flips only the lowest bit, the smallest change that must still be refused.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        return changed;
    }

    static inline QByteArray sealed_;
};

TEST_F(DataCipherRefusalTest, RefusesWhatWasNotSealedThisWay)
{
    ASSERT_TRUE(DecryptData(sealed_, kSiteCipherAlgorithm, kKey).has_value());
    // The tag is the last 16 bytes, so tagAt + 15 is the final byte.
    const qsizetype tagAt = sealed_.size() - 16;
    // The wrong-key row differs from kKey only in its last character, and the header-only row
    // keeps 33 bytes, below the 49-byte overhead.
    const struct {
        const char* name;
        QByteArray sealed;
        int algorithm;
        QByteArray key;
    } cases[] = {
        {"wrong key", sealed_, kSiteCipherAlgorithm, "Qk7Rn2Vx9M"},
        {"empty key", sealed_, kSiteCipherAlgorithm, QByteArray()},
        {"magic byte changed", Flipped(0), kSiteCipherAlgorithm, kKey},
        {"version byte changed", Flipped(kVersionAt), kSiteCipherAlgorithm, kKey},
        {"first salt byte changed", Flipped(kSaltAt), kSiteCipherAlgorithm, kKey},
        {"last salt byte changed", Flipped(kNonceAt - 1), kSiteCipherAlgorithm, kKey},
        {"nonce byte changed", Flipped(kNonceAt + 5), kSiteCipherAlgorithm, kKey},
        {"ciphertext byte changed", Flipped(kCipherTextAt + 2), kSiteCipherAlgorithm, kKey},
        {"tag byte changed", Flipped(tagAt + 15), kSiteCipherAlgorithm, kKey},
        {"last byte cut off", sealed_.chopped(1), kSiteCipherAlgorithm, kKey},
        {"only the header", sealed_.left(kCipherTextAt), kSiteCipherAlgorithm, kKey},
        {"byte appended", sealed_ + 'x', kSiteCipherAlgorithm, kKey},
        {"empty", QByteArray(), kSiteCipherAlgorithm, kKey},
        {"other magic", QByteArray("QSI1") + sealed_.mid(4), kSiteCipherAlgorithm, kKey},
        {"plain text", "演示*D01 plus enough bytes to pass the size check....",
         kSiteCipherAlgorithm, kKey},
        {"algorithm 0", sealed_, 0, kKey},
        {"algorithm 2", sealed_, 2, kKey},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(DecryptData(row.sealed, row.algorithm, row.key).has_value());
    }
}

}  // namespace
}  // namespace quenda
