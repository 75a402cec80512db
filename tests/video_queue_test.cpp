#include "queue/video_queue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QRandomGenerator>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/sqlite_queue_store.h"
#include "tests/support/engine_harness.h"

namespace quenda {
namespace {

using testing::EngineHarness;

const QString kDesignCaption = QStringLiteral("视频（剩余0个）");

struct Row {
    QString number;
    QString address;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << '{' << row.number.toStdString() << ", \"" << row.address.toStdString() << "\"}";
}

std::vector<Row> Rows(const QTreeWidget& list)
{
    std::vector<Row> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows.push_back({list.topLevelItem(i)->text(0), list.topLevelItem(i)->text(1)});
    return rows;
}

// Rows numbered 1..n as the load gives them.
std::vector<Row> Numbered(const QStringList& addresses)
{
    std::vector<Row> rows;
    for (int i = 0; i < addresses.size(); ++i)
        rows.push_back({QString::number(i + 1), addresses[i]});
    return rows;
}

void MakeStore(const QString& file, const QStringList& addresses)
{
    QString error;
    ASSERT_TRUE(CreateQueueStore(file, &error)) << error.toStdString();
    ASSERT_TRUE(AppendQueueRecords(file, addresses, &error)) << error.toStdString();
}

// Field 3 of every record, read through a connection of its own, so only
// what has reached the file counts.
std::vector<qint64> Marks(const QString& file)
{
    SqliteRecordDatabase store;
    EXPECT_TRUE(store.open(file)) << store.lastError().toStdString();
    std::vector<qint64> marks;
    for (qint64 record = 1; record <= store.recordCount(); ++record) {
        store.goTo(record);
        marks.push_back(store.readField(3).toLongLong());
    }
    return marks;
}

void ExecuteSql(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close_v2(db);
}

void WriteBytes(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

class VideoQueueTest : public ::testing::Test {
protected:
    QString storeFile() const { return h.Path(QStringLiteral("max.edb")); }
    QString caption() const { return h.window.queueGroup->title(); }
    std::vector<Row> rows() const { return Rows(*h.window.queueRows); }

    void expectNoMessageAndNoEnd() const
    {
        EXPECT_TRUE(h.messages.shown.isEmpty()) << h.messages.shown.first().text.toStdString();
        EXPECT_EQ(h.programExit.endRequests, 0);
    }

    EngineHarness h;
};

TEST(VideoQueueLoadTest, ShowsEveryRecordExactlyAsStoredWithTheLoadedCount)
{
    struct Case {
        const char* name;
        QStringList addresses;
        QString caption;
    };
    const Case cases[] = {
        {"no records", {}, kDesignCaption},
        {"three records",
         {QStringLiteral("http://v.example.com/1.html"), QStringLiteral("http://v.example.com/2.html"),
          QStringLiteral("http://v.example.com/3.html")},
         QStringLiteral("视频地址（剩余3个）")},
        {"duplicates, empty text, spaces, Chinese, escapes",
         {QStringLiteral("http://a.example.com/x"), QStringLiteral("http://a.example.com/x"), QString(),
          QStringLiteral("  http://a.example.com/有 空格.html "), QStringLiteral("http://例子.中国/视频"),
          QStringLiteral("%61%62"), QStringLiteral("http://v.pptv.com/refused-by-intake-only")},
         QStringLiteral("视频地址（剩余7个）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness fresh;
        ASSERT_EQ(fresh.window.queueGroup->title(), kDesignCaption);
        MakeStore(fresh.Path(QStringLiteral("max.edb")), c.addresses);

        EXPECT_TRUE(fresh.queue.load());
        EXPECT_EQ(Rows(*fresh.window.queueRows), Numbered(c.addresses));
        EXPECT_EQ(fresh.queue.count(), c.addresses.size());
        EXPECT_EQ(fresh.window.queueGroup->title(), c.caption);
        EXPECT_EQ(fresh.queue.headAddress(), c.addresses.value(0));
        EXPECT_TRUE(fresh.messages.shown.isEmpty());
        EXPECT_EQ(fresh.programExit.endRequests, 0);
    }
}

TEST(VideoQueueLoadTest, LoadsOnlyUnmarkedRecordsInStoreOrder)
{
    struct Case {
        const char* name;
        const char* marks;  // SQL run over a store of the records a..e
        QStringList loaded;
        QString caption;
    };
    const QStringList all = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                             QStringLiteral("d"), QStringLiteral("e")};
    const Case cases[] = {
        {"none marked", "", all, QStringLiteral("视频地址（剩余5个）")},
        {"first, middle and last marked", "UPDATE videos SET downloaded = 1 WHERE dz IN ('a','c','e')",
         {QStringLiteral("b"), QStringLiteral("d")}, QStringLiteral("视频地址（剩余2个）")},
        {"all marked", "UPDATE videos SET downloaded = 1", {}, kDesignCaption},
        // Only the number 1 the program writes is a mark (1.0 is stored as 1);
        // anything else is run again.
        {"other values are no mark",
         "UPDATE videos SET downloaded = 'yes' WHERE dz = 'a';"
         "UPDATE videos SET downloaded = 2 WHERE dz = 'b';"
         "UPDATE videos SET downloaded = -1 WHERE dz = 'c';"
         "UPDATE videos SET downloaded = 1.0 WHERE dz = 'd'",
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("e")},
         QStringLiteral("视频地址（剩余4个）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness fresh;
        const QString file = fresh.Path(QStringLiteral("max.edb"));
        MakeStore(file, all);
        if (*c.marks != '\0')
            ExecuteSql(file, c.marks);

        EXPECT_TRUE(fresh.queue.load());
        EXPECT_EQ(Rows(*fresh.window.queueRows), Numbered(c.loaded));
        EXPECT_EQ(fresh.window.queueGroup->title(), c.caption);
        EXPECT_TRUE(fresh.messages.shown.isEmpty());
        EXPECT_EQ(fresh.programExit.endRequests, 0);
    }
}

TEST_F(VideoQueueTest, LoadLeavesTheStoreUntouched)
{
    MakeStore(storeFile(), {QStringLiteral("a"), QStringLiteral("b")});
    const std::vector<qint64> before = Marks(storeFile());
    ASSERT_TRUE(h.queue.load());
    EXPECT_EQ(Marks(storeFile()), before);
}

TEST_F(VideoQueueTest, MarkDownloadedMarksTheFirstUnmarkedMatchingRecordOnDisk)
{
    MakeStore(storeFile(), {QStringLiteral("x"), QStringLiteral("dup"), QStringLiteral("y"),
                            QStringLiteral("dup")});
    ASSERT_TRUE(h.queue.load());

    h.queue.markDownloaded(QStringLiteral("dup"));
    EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 1, 0, 0}));
    // The second completion of the same address is the second record's: left
    // unmarked, it would be loaded and run again every time.
    h.queue.markDownloaded(QStringLiteral("dup"));
    EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 1, 0, 1}));
    h.queue.markDownloaded(QStringLiteral("dup"));
    EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 1, 0, 1}));

    // Without an argument the head row's address is marked.
    h.queue.dropHead();
    h.queue.dropHead();
    ASSERT_EQ(h.queue.headAddress(), QStringLiteral("y"));
    h.queue.markDownloaded();
    EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 1, 1, 1}));
    expectNoMessageAndNoEnd();
}

TEST_F(VideoQueueTest, MarkDownloadedMatchesByteForByteOrWritesNothing)
{
    const QStringList stored = {QStringLiteral("http://v.example.com/a b"), QStringLiteral("abc"),
                                QStringLiteral("中文"), QString()};
    MakeStore(storeFile(), stored);
    ASSERT_TRUE(h.queue.load());
    const QString noMatch[] = {
        QStringLiteral("HTTP://V.EXAMPLE.COM/A B"),  // no case folding
        QStringLiteral("http://v.example.com/ab"),   // no space removal
        QStringLiteral(" abc"),                      // no trimming
        QStringLiteral("%61%62%63"),                 // no decoding of escapes
        QStringLiteral("%E4%B8%AD%E6%96%87"),
        QStringLiteral("ab"),                        // no prefix match
        QStringLiteral("abcd"),
    };
    for (const QString& address : noMatch) {
        SCOPED_TRACE(address.toStdString());
        h.queue.markDownloaded(address);
        EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 0, 0, 0}));
    }
    // An intake row: its encoded address is in no record.
    h.queue.append(QStringLiteral("%61%62%63"));
    while (h.queue.count() > 1)
        h.queue.dropHead();
    h.queue.markDownloaded();
    EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 0, 0, 0}));

    h.queue.markDownloaded(QStringLiteral("中文"));
    EXPECT_EQ(Marks(storeFile()), (std::vector<qint64>{0, 0, 1, 0}));
    expectNoMessageAndNoEnd();
}

TEST_F(VideoQueueTest, MissingStoreShowsItsMessageAndEndsTheProgram)
{
    EXPECT_FALSE(h.queue.load());
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("数据库max文件不存在！"));
    EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("错误提示"));
    EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(h.programExit.endRequests, 1);
    EXPECT_EQ(h.queue.count(), 0);
    EXPECT_EQ(caption(), kDesignCaption);
}

TEST(VideoQueueLoadTest, CorruptStoreShowsItsMessageAndEndsTheProgram)
{
    QByteArray randomBytes(4096, '\0');
    QRandomGenerator generator(20261212);
    for (char& byte : randomBytes)
        byte = static_cast<char>(generator.bounded(256));

    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
    };
    const Case cases[] = {
        {"random bytes", [&](const QString& file) { WriteBytes(file, randomBytes); }},
        {"empty file", [](const QString& file) { WriteBytes(file, QByteArray()); }},
        {"SQLite file without the table",
         [](const QString& file) { ExecuteSql(file, "CREATE TABLE other (dz TEXT, b, c INTEGER)"); }},
        {"a folder of that name", [](const QString& file) { ASSERT_TRUE(QDir().mkdir(file)); }},
        {"text that starts like SQLite",
         [](const QString& file) { WriteBytes(file, QByteArray("SQLite format 3").append('\0').append(200, 'x')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness fresh;
        c.make(fresh.Path(QStringLiteral("max.edb")));

        EXPECT_FALSE(fresh.queue.load());
        ASSERT_EQ(fresh.messages.shown.size(), 1);
        EXPECT_EQ(fresh.messages.shown[0].text, QStringLiteral("数据库max文件已损坏！"));
        EXPECT_EQ(fresh.messages.shown[0].title, QStringLiteral("错误提示"));
        EXPECT_EQ(fresh.messages.shown[0].icon, MessageIcon::Error);
        EXPECT_EQ(fresh.programExit.endRequests, 1);
        EXPECT_EQ(fresh.queue.count(), 0);
        EXPECT_EQ(fresh.window.queueGroup->title(), kDesignCaption);
    }
}

TEST_F(VideoQueueTest, NumberingFollowsTheRowCountAfterInsertion)
{
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    h.queue.dropHead();
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("2"), QStringLiteral("b")},
                                        {QStringLiteral("3"), QStringLiteral("c")}}));
    h.queue.append(QStringLiteral("d"));
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("2"), QStringLiteral("b")},
                                        {QStringLiteral("3"), QStringLiteral("c")},
                                        {QStringLiteral("3"), QStringLiteral("d")}}));
    h.queue.dropHead();
    h.queue.dropHead();
    h.queue.dropHead();
    EXPECT_EQ(h.queue.count(), 0);
    EXPECT_EQ(h.queue.headAddress(), QString());
    // Dropping from an empty list is harmless.
    h.queue.dropHead();
    h.queue.append(QStringLiteral("e"));
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("1"), QStringLiteral("e")}}));
}

TEST_F(VideoQueueTest, CaptionKeepsTheCountOfTheLoad)
{
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QString loaded = QStringLiteral("视频地址（剩余3个）");
    ASSERT_EQ(caption(), loaded);
    h.queue.append(QStringLiteral("d"));
    h.queue.append(QStringLiteral("e"));
    EXPECT_EQ(caption(), loaded);
    h.queue.dropHead();
    EXPECT_EQ(caption(), loaded);
    h.queue.markDownloaded();
    EXPECT_EQ(caption(), loaded);
}

TEST_F(VideoQueueTest, AppendWithoutALoadKeepsTheDesignCaption)
{
    h.queue.append(QStringLiteral("a"));
    EXPECT_EQ(caption(), kDesignCaption);
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("1"), QStringLiteral("a")}}));
}

class VideoQueueScrollTest : public VideoQueueTest {
protected:
    void SetUp() override
    {
        h.window.show();
        QApplication::processEvents();
    }

    bool Visible(int row) const
    {
        const QTreeWidget& list = *h.window.queueRows;
        const QRect rect = list.visualItemRect(list.topLevelItem(row));
        return rect.isValid() && rect.intersects(list.viewport()->rect());
    }
};

TEST_F(VideoQueueScrollTest, NewestAppendedRowIsScrolledIntoView)
{
    for (int i = 1; i <= 200; ++i) {
        h.queue.append(QStringLiteral("http://v.example.com/%1.html").arg(i));
        if (i % 50 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    // The list overflows, so the last row can only be visible by scrolling.
    EXPECT_FALSE(Visible(0));
    EXPECT_TRUE(Visible(h.queue.count() - 1));
}

TEST_F(VideoQueueScrollTest, LoadEndsWithTheLastRowInView)
{
    QStringList addresses;
    for (int i = 1; i <= 200; ++i)
        addresses << QStringLiteral("http://v.example.com/%1.html").arg(i);
    h.LoadQueue(addresses);
    QApplication::processEvents();
    EXPECT_FALSE(Visible(0));
    EXPECT_TRUE(Visible(199));
}

}  // namespace
}  // namespace quenda
