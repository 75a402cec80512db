/*
 * Drives VideoQueue through WindowHarness and reads back the real QTreeWidget rows and the
 * group-box caption after loads, typed additions, removals, withdrawals and marks. Stores are
 * written with CreateQueueStore and AppendQueueRecords, then marked through a second
 * SqliteQueueStore connection, so load sees records as a previous run left them. Rows are compared
 * as (number, address) text pairs. QueueListTest shares one harness with small helpers, and
 * QueueListScrollTest shows the window first so item geometry exists.
 */
#include "app/queue_list.h"

#include <QApplication>
#include <QGroupBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "platform/file_system.h"
#include "queue/percent_encoding.h"
#include "tests/support/window_harness.h"

// 视频文档 and the caption of 视频分组框 as the queue's list: what a load, an
// addition and a removal leave in the real QTreeWidget.
namespace quenda {
namespace {

using testing::WindowHarness;

// The caption before any load, after a failed load and after a load that leaves no unmarked
// record. Once the list changes after that, the counted form takes over, even at 0 rows.
const QString kDesignCaption = QStringLiteral("视频（剩余0个）");

// Text of the number column and the address column. The defaulted == and PrintTo let gtest compare
// and print vectors of rows.
struct Row {
    QString number;
    QString address;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << '{' << row.number.toStdString() << ", \"" << row.address.toStdString() << "\"}";
}

// Reads only top-level items, columns 0 and 1.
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

// Writes the store and marks the first unmarked record of each of `marked`
// through a connection of its own, as an earlier run would have.
void MakeStore(const QString& file, const QStringList& addresses, const QStringList& marked)
{
    QString error;
    ASSERT_TRUE(CreateQueueStore(file, &error)) << error.toStdString();
    ASSERT_TRUE(AppendQueueRecords(file, addresses, &error)) << error.toStdString();
    // Marks go in through a connection other than the one the queue later opens with load.
    SqliteQueueStore earlierRun;
    ASSERT_EQ(earlierRun.open(file), QueueStore::OpenResult::Opened);
    for (const QString& address : marked)
        ASSERT_EQ(earlierRun.markFirstUnmarked(address), QueueStore::MarkResult::Marked);
}

class QueueListTest : public ::testing::Test {
protected:
    QString caption() const { return h.window.queueGroup->title(); }
    std::vector<Row> rows() const { return Rows(*h.window.queueRows); }
    // Returns the id of the first entry whose address matches exactly. If none matches, it records
    // a failure and returns 0, which the caller then passes on.
    quint64 idOf(const QString& address) const
    {
        for (const QueueEntry& entry : h.queue.entries()) {
            if (entry.address == address)
                return entry.id;
        }
        ADD_FAILURE() << "no entry " << address.toStdString();
        return 0;
    }

    WindowHarness h;
};

TEST(QueueListLoadTest, ShowsEveryQueuedRecordExactlyAsStoredWithTheLoadedCount)
{
    const QStringList fiveRecords = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                     QStringLiteral("d"), QStringLiteral("e")};
    // Load shows these verbatim: both duplicates, the empty text, the untrimmed spaces and the
    // undecoded "%61%62", giving a count of 7.
    const QStringList unusual = {QStringLiteral("http://a.example.com/x"), QStringLiteral("http://a.example.com/x"),
                                 QString(), QStringLiteral("  http://a.example.com/有 空格.html "),
                                 QStringLiteral("http://例子.中国/视频"), QStringLiteral("%61%62"),
                                 QStringLiteral("http://v.pptv.com/refused-by-intake-only")};
    // Marked records are hidden and the caption counts only unmarked ones. In the "first, middle
    // and last marked" case, b and d are numbered 1 and 2, not by their record positions.
    const struct {
        const char* name;
        QStringList stored;
        QStringList marked;
        QStringList shown;
        QString caption;
    } cases[] = {
        {"no records", {}, {}, {}, kDesignCaption},
        {"three records",
         {QStringLiteral("http://v.example.com/1.html"), QStringLiteral("http://v.example.com/2.html"),
          QStringLiteral("http://v.example.com/3.html")},
         {},
         {QStringLiteral("http://v.example.com/1.html"), QStringLiteral("http://v.example.com/2.html"),
          QStringLiteral("http://v.example.com/3.html")},
         QStringLiteral("视频地址（剩余3个）")},
        {"duplicates, empty text, spaces, Chinese, escapes", unusual, {}, unusual,
         QStringLiteral("视频地址（剩余7个）")},
        {"first, middle and last marked", fiveRecords, {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("e")},
         {QStringLiteral("b"), QStringLiteral("d")}, QStringLiteral("视频地址（剩余2个）")},
        {"all marked", fiveRecords, fiveRecords, {}, kDesignCaption},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        // Confirms the design caption is the starting state, so an unchanged caption later means
        // nothing was counted.
        ASSERT_EQ(h.window.queueGroup->title(), kDesignCaption);
        MakeStore(h.Path(QStringLiteral("max.edb")), c.stored, c.marked);

        ASSERT_EQ(h.queue.load(h.Path(QStringLiteral("max.edb"))), VideoQueue::LoadResult::Loaded);

        EXPECT_EQ(Rows(*h.window.queueRows), Numbered(c.shown));
        EXPECT_EQ(h.window.queueGroup->title(), c.caption);
    }
}

TEST(QueueListLoadTest, AFailedLoadLeavesTheListEmptyUnderTheDesignCaption)
{
    const struct {
        const char* name;
        QByteArray bytes;  // empty: no file
    } cases[] = {
        {"missing store", QByteArray()},
        {"not a store", QByteArray("SQLite format 3").append('\0').append(200, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(WriteWholeFile(h.Path(QStringLiteral("max.edb")), c.bytes));
        }

        // Any result other than Loaded is accepted here.
        EXPECT_NE(h.queue.load(h.Path(QStringLiteral("max.edb"))), VideoQueue::LoadResult::Loaded);

        EXPECT_EQ(h.window.queueRows->topLevelItemCount(), 0);
        EXPECT_EQ(h.window.queueGroup->title(), kDesignCaption);
    }
}

TEST_F(QueueListTest, NumberingFollowsTheRowCountAfterInsertion)
{
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    h.queue.remove(h.queue.head().id);
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("2"), QStringLiteral("b")},
                                        {QStringLiteral("3"), QStringLiteral("c")}}));
    // A row added by typing is numbered with the row count after insertion. Here 2 rows plus 1
    // gives "3", repeating c's number, and it shows decoded as "d".
    h.queue.appendTyped(QStringLiteral("%64"));
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("2"), QStringLiteral("b")},
                                        {QStringLiteral("3"), QStringLiteral("c")},
                                        {QStringLiteral("3"), QStringLiteral("d")}}));
    // A row from the middle goes; the others keep their numbers.
    h.queue.remove(idOf(QStringLiteral("c")));
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("2"), QStringLiteral("b")},
                                        {QStringLiteral("3"), QStringLiteral("d")}}));
    h.queue.remove(h.queue.head().id);
    h.queue.remove(h.queue.head().id);
    EXPECT_EQ(h.window.queueRows->topLevelItemCount(), 0);
    // With the list empty, the next typed row is numbered 1 again.
    h.queue.appendTyped(QStringLiteral("%65"));
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("1"), QStringLiteral("e")}}));
}

// Every change the list hears of counts the rows again; a mark changes no row.
TEST_F(QueueListTest, CaptionCountsTheRowsAfterEveryChange)
{
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The steps build on each other. Appending "%65" a second time adds no row, and a mark leaves
    // the row count at 3.
    const struct {
        const char* name;
        std::function<void()> change;
        int rows;
    } steps[] = {
        {"load", [] {}, 3},
        {"typed", [&] { h.queue.appendTyped(QStringLiteral("%64")); }, 4},
        {"typed again", [&] { h.queue.appendTyped(QStringLiteral("%65")); }, 5},
        {"already queued", [&] { h.queue.appendTyped(QStringLiteral("%65")); }, 5},
        {"the head leaves", [&] { h.queue.remove(h.queue.head().id); }, 4},
        {"withdrawn from the middle", [&] { h.queue.withdraw(idOf(QStringLiteral("%64"))); }, 3},
        {"marked", [&] { h.queue.markDownloaded(h.queue.head().address); }, 3},
        {"every row gone",
         [&] {
             // Emptying the list through changes shows the counted caption with 0, not the design
             // caption.
             while (!h.queue.isEmpty())
                 h.queue.remove(h.queue.head().id);
         },
         0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(caption(), QStringLiteral("视频地址（剩余%1个）").arg(step.rows));
        EXPECT_EQ(h.window.queueRows->topLevelItemCount(), step.rows);
    }
}

TEST_F(QueueListTest, AppendWithoutALoadCountsItsRow)
{
    // A typed addition alone switches the caption to the counted form; no load is needed.
    h.queue.appendTyped(QStringLiteral("%61"));
    EXPECT_EQ(caption(), QStringLiteral("视频地址（剩余1个）"));
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("1"), QStringLiteral("a")}}));
}

// What the user typed is shown; what the service gets stays encoded.
TEST_F(QueueListTest, AnAddressAddedInTheWindowIsShownDecoded)
{
    h.LoadQueue({QStringLiteral("%61%62"), QStringLiteral("http://stored/中文")});
    const QString typed = QStringLiteral("http://v.example.com/视频?a=1&b=%41");
    // The queue gets the encoded form. The row must equal `typed` exactly, including its own
    // "%41", while the entry's address stays encoded.
    h.queue.appendTyped(PercentEncodeUtf8(typed));

    // A store record is shown as stored, escapes and all.
    EXPECT_EQ(rows(), (std::vector<Row>{{QStringLiteral("1"), QStringLiteral("%61%62")},
                                        {QStringLiteral("2"), QStringLiteral("http://stored/中文")},
                                        {QStringLiteral("3"), typed}}));
    EXPECT_EQ(h.queue.entries().last().address, PercentEncodeUtf8(typed));
}

class QueueListScrollTest : public QueueListTest {
protected:
    void SetUp() override
    {
        // Showing the window and processing events gives the tree viewport geometry; before that,
        // item rectangles are not usable.
        h.window.show();
        QApplication::processEvents();
    }

    bool Visible(int row) const
    {
        const QTreeWidget& list = *h.window.queueRows;
        const QRect rect = list.visualItemRect(list.topLevelItem(row));
        // A row counts as visible when its item rectangle overlaps the viewport; rows scrolled
        // away fall outside it.
        return rect.isValid() && rect.intersects(list.viewport()->rect());
    }
};

TEST_F(QueueListScrollTest, NewestAppendedRowIsScrolledIntoView)
{
    for (int i = 1; i <= 200; ++i) {
        h.queue.appendTyped(QStringLiteral("http://v.example.com/%1.html").arg(i));
        // Processing events every 50 appends lets layout and scrolling run during the batch as
        // well as at the end.
        if (i % 50 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    // The list overflows, so the last row can only be visible by scrolling.
    EXPECT_FALSE(Visible(0));
    EXPECT_TRUE(Visible(h.queue.count() - 1));
}

TEST_F(QueueListScrollTest, LoadEndsWithTheLastRowInViewAndTheHeadCanBeBroughtBack)
{
    QStringList addresses;
    for (int i = 1; i <= 200; ++i)
        addresses << QStringLiteral("http://v.example.com/%1.html").arg(i);
    h.LoadQueue(addresses);
    QApplication::processEvents();
    EXPECT_FALSE(Visible(0));
    EXPECT_TRUE(Visible(199));

    // With 200 rows, bringing the head into view pushes the last row out of the viewport.
    h.queue.revealHead();
    QApplication::processEvents();
    EXPECT_TRUE(Visible(0));
    EXPECT_FALSE(Visible(199));
}

}  // namespace
}  // namespace quenda
