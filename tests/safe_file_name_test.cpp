/*
 * Checks that SafeFileName turns any title into a single name that can be created directly inside
 * a folder, and that FirstFreePath picks an unused, possibly numbered path built from such names.
 * ExpectSafeName holds the general rules every result must meet: at most 255 UTF-8 bytes, valid
 * UTF-8, the given extension, no slash, no leading dot and no control characters. The table test
 * writes each result into one temporary folder and compares canonical paths to show that nothing
 * lands outside it. The FirstFreePath fixture occupies names with Take before asking, so each call
 * sees which files already exist.
 */
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "postproc/safe_file_name.h"
#include "tests/support/qt_printers.h"

namespace quenda {
namespace {

const QString kFlv = QStringLiteral(".flv");

// Fails on a decoding error or on any changed byte, because re-encoding the decoded text must give
// back exactly the input.
bool ValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && text.toUtf8() == bytes;
}

// Whatever the title, the name must be one ordinary entry of the folder.
void ExpectSafeName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    // 255 is the usual per-name limit of common file systems, and it is counted in UTF-8 bytes,
    // not in characters.
    EXPECT_LE(bytes.size(), 255);
    EXPECT_TRUE(ValidUtf8(bytes));
    EXPECT_TRUE(name.endsWith(kFlv));
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    // A leading dot rules out "." and ".." as well as hidden names.
    EXPECT_FALSE(name.startsWith(QLatin1Char('.')));
    // Control characters here are the codes below 0x20 plus DEL, so NUL, tab and the rest must all
    // have been replaced.
    for (const QChar c : name)
        EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7F) << "control character " << int(c.unicode());
}

// One table row: the trace label, the title given to SafeFileName and, when it is fixed, the exact
// name expected.
struct NameCase {
    const char* name;
    QString title;
    QString expected;  // empty: only the general rules are checked
};

TEST(SafeFileNameTest, titlesBecomeOrdinaryNamesInsideTheFolder)
{
    // 100 characters of 3 UTF-8 bytes each give 300 bytes, so the name has to be shortened.
    const QString chinese300 = QString(100, QChar(0x89C6));  // 视: 3 bytes each
    // In the controlCharacter row each control code becomes one underscore. The last row starts
    // with a high surrogate that has no partner and so cannot be encoded as UTF-8, followed by 70
    // emoji (280 bytes) that also force a cut.
    const QList<NameCase> table = {
        {"plain", QString::fromUtf8("测试标题"), QString::fromUtf8("测试标题.flv")},
        {"slash", QStringLiteral("a/b"), QStringLiteral("a_b.flv")},
        {"parentPath", QStringLiteral("../x"), QString()},
        {"deepParentPath", QStringLiteral("../../etc/passwd"), QString()},
        {"controlCharacter", QStringLiteral("a\x01" "b\tc\x7F"), QStringLiteral("a_b_c_.flv")},
        {"nul", QStringLiteral("c") + QChar(0) + QStringLiteral("d"), QStringLiteral("c_d.flv")},
        {"dot", QStringLiteral("."), QString()},
        {"dotDot", QStringLiteral(".."), QString()},
        {"hidden", QStringLiteral(".hidden"), QString()},
        {"empty", QString(), QString()},
        {"chinese300Bytes", chinese300, QString()},
        {"loneHighSurrogateBeforeEmoji",
         QChar(0xD83D) + QString::fromUtf8("😀").repeated(70), QString()},
    };
    // One folder serves every row, so the file count at the end shows whether two titles ended up
    // with the same name.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const NameCase& row : table) {
        SCOPED_TRACE(row.name);
        const QString name = SafeFileName(row.title, kFlv);
        ExpectSafeName(name);
        if (!row.expected.isEmpty()) {
            EXPECT_EQ(name, row.expected);
        }
        // Even the empty title must yield a stem in front of the extension.
        EXPECT_NE(name, QStringLiteral(".flv"));
        // The file made under that name is a direct entry of the folder.
        const QString path = dir.filePath(name);
        // ASSERT ends the test on the first name the file system refuses.
        ASSERT_TRUE(WriteWholeFile(path, "x"));
        // Comparing canonical paths resolves any ".." or links, so a name that escaped the folder
        // would show a different parent.
        EXPECT_EQ(QFileInfo(path).canonicalPath(), QDir(dir.path()).canonicalPath());
    }
    // Hidden is included so a dot-led name would still be counted. A count below the table size
    // means two rows produced the same name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), table.size())
        << "every title got its own name";
}

TEST(SafeFileNameTest, aLongChineseTitleIsCutAtACharacterBoundary)
{
    const QString title = QString(100, QChar(0x89C6));  // 300 bytes
    const QString name = SafeFileName(title, kFlv);

    ExpectSafeName(name);
    // The stem may use 255 minus the 4 bytes of ".flv", which is 251 bytes. 83 whole characters
    // fit (249 bytes), giving a 253-byte name, hence the lower bound of 255 - 2.
    EXPECT_GE(name.toUtf8().size(), 255 - 2) << "no more is cut than the limit asks";
    // The stem must be a plain prefix of the title, so shortening only drops characters from the
    // end.
    EXPECT_TRUE(title.startsWith(name.chopped(kFlv.size())));
}

TEST(SafeFileNameTest, emojiAreNeverSplitWhereverTheCutFalls)
{
    const QString emoji = QString::fromUtf8("😀");  // a surrogate pair, 4 bytes
    // Shifting the start moves the cut to every position within an emoji.
    for (int lead = 0; lead < 4; ++lead) {
        SCOPED_TRACE(lead);
        // Each emoji is 4 UTF-8 bytes and two UTF-16 units. Leads of 0 to 3 'a's put the 251-byte
        // budget at each offset within an emoji. For example, lead 0 fits 62 emoji (248 bytes,
        // name 252) and lead 3 fits 3 + 248 = 251 bytes (name 255).
        const QString title = QString(lead, QLatin1Char('a')) + emoji.repeated(70);
        const QString name = SafeFileName(title, kFlv);
        ExpectSafeName(name);
        // More than 251 bytes means that less than one whole emoji was given up at the cut.
        EXPECT_GT(name.toUtf8().size(), 255 - 4);
        EXPECT_TRUE(title.startsWith(name.chopped(kFlv.size())));
        // Every high surrogate must be followed by a low one, and every low one preceded by a high
        // one, so no pair was split.
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name[i].isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < name.size() && name[i + 1].isLowSurrogate()) << i;
            }
            if (name[i].isLowSurrogate()) {
                EXPECT_TRUE(i > 0 && name[i - 1].isHighSurrogate()) << i;
            }
        }
    }
}

// Each test gets a fresh temporary folder, and Take occupies a name by writing a file under it.
class FirstFreePathTest : public ::testing::Test {
protected:
    QString folder() const { return dir.path(); }
    void Take(const QString& name) { ASSERT_TRUE(WriteWholeFile(dir.filePath(name), "taken")); }

    QTemporaryDir dir;
};

TEST_F(FirstFreePathTest, theTitlesOwnNameWhileItIsFree)
{
    EXPECT_EQ(FirstFreePath(folder(), QStringLiteral("T"), kFlv), dir.filePath(QStringLiteral("T.flv")));
}

// The first three titles get " (2)" with nothing on disk. The look-alike with a trailing space and
// the one with a digit appended keep their own names, so only exact matches are numbered.
TEST_F(FirstFreePathTest, titlesNamedLikeTheWorkFilesGetANumberEvenInAnEmptyFolder)
{
    struct Row {
        const char* name;
        QString title;
        QString expected;
    };
    const QList<Row> table = {
        {"download", QString::fromUtf8("原视频"), QString::fromUtf8("原视频 (2).flv")},
        {"converted", QString::fromUtf8("转视频"), QString::fromUtf8("转视频 (2).flv")},
        {"transition", QString::fromUtf8("过渡视频"), QString::fromUtf8("过渡视频 (2).flv")},
        {"lookAlike", QString::fromUtf8("原视频 "), QString::fromUtf8("原视频 .flv")},
        {"otherWorkFileTitle", QString::fromUtf8("原视频1"), QString::fromUtf8("原视频1.flv")},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FirstFreePath(folder(), row.title, kFlv), dir.filePath(row.expected));
    }
}

TEST_F(FirstFreePathTest, aWorkFileTitleSkipsTakenNumbersToo)
{
    // With " (2)" already taken, this title moves on to the next number just as an ordinary taken
    // name does.
    Take(QString::fromUtf8("过渡视频 (2).flv"));
    EXPECT_EQ(FirstFreePath(folder(), QString::fromUtf8("过渡视频"), kFlv),
              dir.filePath(QString::fromUtf8("过渡视频 (3).flv")));
}

// Numbering starts at 2 and advances one at a time past each name that exists.
TEST_F(FirstFreePathTest, takenNamesGetTheNextNumber)
{
    Take(QStringLiteral("T.flv"));
    EXPECT_EQ(FirstFreePath(folder(), QStringLiteral("T"), kFlv),
              dir.filePath(QStringLiteral("T (2).flv")));
    Take(QStringLiteral("T (2).flv"));
    EXPECT_EQ(FirstFreePath(folder(), QStringLiteral("T"), kFlv),
              dir.filePath(QStringLiteral("T (3).flv")));
}

// Unnumbered, the stem already makes a 253-byte name, so adding " (2)" (4 more bytes) can only fit
// if the stem is cut further.
TEST_F(FirstFreePathTest, aNumberedLongTitleStillFitsAndStaysInside)
{
    const QString title = QString(100, QChar(0x89C6));
    const QString first = FirstFreePath(folder(), title, kFlv);
    // Occupying the first name forces the second call into the numbered form.
    ASSERT_TRUE(WriteWholeFile(first, "taken"));

    const QString second = FirstFreePath(folder(), title, kFlv);

    EXPECT_NE(second, first);
    const QString name = QFileInfo(second).fileName();
    ExpectSafeName(name);
    EXPECT_TRUE(name.endsWith(QStringLiteral(" (2).flv")));
    // absolutePath must equal the folder itself, so the numbered name added no directory part.
    EXPECT_EQ(QFileInfo(second).absolutePath(), folder());
    EXPECT_TRUE(WriteWholeFile(second, "second")) << "the file system takes the name";
}

TEST_F(FirstFreePathTest, aHostileTitleIsMadeSafeInTheNumberedFormToo)
{
    // Occupying the safe form of "../x" makes the next path for that hostile title take the
    // numbered form.
    Take(SafeFileName(QStringLiteral("../x"), kFlv));

    const QString path = FirstFreePath(folder(), QStringLiteral("../x"), kFlv);

    EXPECT_EQ(QFileInfo(path).absolutePath(), folder());
    ExpectSafeName(QFileInfo(path).fileName());
    // The path returned must be free, not the file taken above.
    EXPECT_FALSE(FileExists(path));
}

}  // namespace
}  // namespace quenda
