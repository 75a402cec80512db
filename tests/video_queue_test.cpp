/*
 * Exercises VideoQueue, an in-memory list of entries backed by a SQLite record file through
 * SqliteQueueStore, with a RecordingObserver turning every notification into a line of text. Files
 * are prepared with the store's own functions or with raw SQL on the videos table. They are read
 * back through separate connections, so checks see what actually reached the disk. The tests cover
 * loading unmarked records in store order, ids that tell duplicates apart, typed additions that
 * are revealed and stored once, withdrawal versus removal, marking records downloaded by exact
 * text match, and closing.
 */
#include "queue/video_queue.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include <functional>
#include <vector>

#include "store/sqlite_queue_store.h"
#include "tests/support/qt_printers.h"

// The queue as a model over the real record store: what a load queues, what
// the list that shows it hears, and what reaches the file.
namespace quenda {
namespace {

// What the list heard, one line per call.
class RecordingObserver final : public QueueObserver {
public:
    // The whole load becomes one line, with addresses joined by " | "; an empty load still gives
    // "loaded []".
    void entriesLoaded(const QList<QueueEntry>& entries) override
    {
        QStringList addresses;
        for (const QueueEntry& entry : entries)
            addresses << entry.address;
        calls << QStringLiteral("loaded [") + addresses.join(QStringLiteral(" | ")) + QLatin1Char(']');
    }
    void entryAppended(const QueueEntry& entry) override
    {
        calls << QStringLiteral("appended ") + entry.address;
    }
    void entryRemoved(int row) override { calls << QStringLiteral("removed %1").arg(row); }
    void rowRevealed(int row) override { calls << QStringLiteral("revealed %1").arg(row); }

    QStringList calls;
};

// False for an id that was removed or never issued.
bool Queued(const VideoQueue& queue, quint64 id)
{
    return std::any_of(queue.entries().begin(), queue.entries().end(),
                       [id](const QueueEntry& entry) { return entry.id == id; });
}

QStringList Addresses(const QList<QueueEntry>& entries)
{
    QStringList addresses;
    for (const QueueEntry& entry : entries)
        addresses << entry.address;
    return addresses;
}

// Opens its own connection with creation allowed, so it also makes a new SQLite file where none
// exists, as the table-less case relies on. The connection is closed before returning, so later
// reads see the change. An ASSERT failure here returns only from this helper, not from the calling
// test.
void ExecuteSql(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* message = nullptr;
    // On failure SQLite's message is streamed; sqlite3_free accepts the null left on success.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close_v2(db);
}

void WriteBytes(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    // WriteOnly creates or truncates the file; a short write fails the test.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

class VideoQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The observer is attached before any load, so the recorded calls cover everything the
        // queue tells the list.
        queue.setObserver(&observer);
    }

    QString storeFile() const { return dir.filePath(QStringLiteral("max.edb")); }

    void makeStore(const QStringList& addresses)
    {
        QString error;
        ASSERT_TRUE(CreateQueueStore(storeFile(), &error)) << error.toStdString();
        ASSERT_TRUE(AppendQueueRecords(storeFile(), addresses, &error)) << error.toStdString();
    }

    // Loads through the fixture's queue and then forgets the load's notification, so each test
    // checks only the calls made after it.
    void load(const QStringList& addresses)
    {
        makeStore(addresses);
        ASSERT_EQ(queue.load(storeFile()), VideoQueue::LoadResult::Loaded);
        observer.calls.clear();
    }

    // The marks of every record, read back through a connection of its own,
    // so only what has reached the file counts.
    std::vector<bool> marks() const
    {
        QList<QueueRecord> records;
        QString error;
        EXPECT_TRUE(ReadQueueRecords(storeFile(), &records, &error)) << error.toStdString();
        std::vector<bool> marked;
        for (const QueueRecord& record : records)
            marked.push_back(record.marked);
        return marked;
    }

    // Ids are never 0 (checked in the id test), so the 0 returned alongside ADD_FAILURE names no
    // entry.
    quint64 idOf(const QString& address) const
    {
        for (const QueueEntry& entry : queue.entries()) {
            if (entry.address == address)
                return entry.id;
        }
        ADD_FAILURE() << "no entry " << address.toStdString();
        return 0;
    }

    QTemporaryDir dir;
    // Declared before the queue, which is built with a reference to it; members are constructed in
    // declaration order, so the store exists first and is destroyed after the queue.
    SqliteQueueStore store;
    VideoQueue queue{store};
    RecordingObserver observer;
};

// Records a..e, some marked by SQL before the load.
TEST(VideoQueueLoadTest, QueuesTheUnmarkedRecordsInStoreOrderExactlyAsStored)
{
    const QStringList fiveRecords = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                     QStringLiteral("d"), QStringLiteral("e")};
    // These must come back unchanged: a repeat, empty text, inner and outer spaces, non-ASCII
    // text, percent escapes, and an address that the load must not filter.
    const QStringList unusual = {QStringLiteral("http://a.example.com/x"), QStringLiteral("http://a.example.com/x"),
                                 QString(), QStringLiteral("  http://a.example.com/有 空格.html "),
                                 QStringLiteral("http://例子.中国/视频"), QStringLiteral("%61%62"),
                                 QStringLiteral("http://v.pptv.com/refused-by-intake-only")};
    const struct {
        const char* name;
        QStringList stored;
        const char* marks;  // SQL run over the store before the load
        QStringList queued;
    } cases[] = {
        {"no records", {}, "", {}},
        {"three records",
         {QStringLiteral("http://v.example.com/1.html"), QStringLiteral("http://v.example.com/2.html"),
          QStringLiteral("http://v.example.com/3.html")},
         "",
         {QStringLiteral("http://v.example.com/1.html"), QStringLiteral("http://v.example.com/2.html"),
          QStringLiteral("http://v.example.com/3.html")}},
        // Nothing is trimmed, decoded, filtered or merged.
        {"duplicates, empty text, spaces, Chinese, escapes, a refused site", unusual, "", unusual},
        {"first, middle and last marked", fiveRecords, "UPDATE videos SET downloaded = 1 WHERE dz IN ('a','c','e')",
         {QStringLiteral("b"), QStringLiteral("d")}},
        {"all marked", fiveRecords, "UPDATE videos SET downloaded = 1", {}},
    };
    // Each row gets its own folder, store, queue and observer, so nothing carries over between
    // rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("max.edb"));
        QString error;
        ASSERT_TRUE(CreateQueueStore(file, &error)) << error.toStdString();
        ASSERT_TRUE(AppendQueueRecords(file, c.stored, &error)) << error.toStdString();
        // An empty SQL string means no marks.
        if (*c.marks != '\0')
            ExecuteSql(file, c.marks);
        SqliteQueueStore store;
        VideoQueue queue(store);
        RecordingObserver observer;
        queue.setObserver(&observer);

        ASSERT_EQ(queue.load(file), VideoQueue::LoadResult::Loaded);

        EXPECT_EQ(Addresses(queue.entries()), c.queued);
        EXPECT_EQ(queue.count(), c.queued.size());
        EXPECT_EQ(queue.isEmpty(), c.queued.isEmpty());
        for (const QueueEntry& entry : queue.entries()) {
            EXPECT_FALSE(entry.addedByBox);
            // A stored address is shown as stored, escapes and all.
            EXPECT_EQ(entry.shownAddress(), entry.address);
        }
        // head() is read only when something is queued.
        if (!c.queued.isEmpty()) {
            EXPECT_EQ(queue.head().address, c.queued.first());
        }
        // The list hears of the whole load at once.
        EXPECT_EQ(observer.calls,
                  QStringList{QStringLiteral("loaded [") + c.queued.join(QStringLiteral(" | ")) + QLatin1Char(']')});
    }
}

TEST_F(VideoQueueTest, EveryEntryHasAnIdOfItsOwnThatIsNeverReused)
{
    // The two loaded "dup" entries and the typed one differ only by id; removing the newest and
    // appending again must yield a larger id, so the freed id is not issued again.
    load({QStringLiteral("dup"), QStringLiteral("dup"), QStringLiteral("other")});
    queue.appendTyped(QStringLiteral("%64%75%70"));
    QList<quint64> seen;
    for (const QueueEntry& entry : queue.entries()) {
        EXPECT_FALSE(seen.contains(entry.id)) << entry.id;
        EXPECT_NE(entry.id, 0u);
        seen << entry.id;
    }
    const quint64 last = queue.entries().last().id;
    queue.remove(last);
    queue.appendTyped(QStringLiteral("%78"));
    EXPECT_GT(queue.entries().last().id, last);
    EXPECT_FALSE(Queued(queue, last));
}

TEST_F(VideoQueueTest, LoadLeavesTheStoreUntouched)
{
    makeStore({QStringLiteral("a"), QStringLiteral("b")});
    QList<QueueRecord> before;
    QString error;
    ASSERT_TRUE(ReadQueueRecords(storeFile(), &before, &error));

    // Records are read before and after through separate connections; their equality shows that
    // loading neither marks, deletes nor rewrites anything.
    ASSERT_EQ(queue.load(storeFile()), VideoQueue::LoadResult::Loaded);

    QList<QueueRecord> after;
    ASSERT_TRUE(ReadQueueRecords(storeFile(), &after, &error));
    EXPECT_EQ(after, before);
}

TEST(VideoQueueLoadTest, AMissingOrUnreadableStoreQueuesNothingAndTellsTheListNothing)
{
    QByteArray randomBytes(4096, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(20261212);
    for (char& byte : randomBytes)
        byte = static_cast<char>(generator.bounded(256));

    using Result = VideoQueue::LoadResult;
    // Only a missing file is StoreMissing; every other case exists but is not a usable store.
    // SQLite opens a zero-length file as an empty database, so the empty file, like the table-less
    // one, lacks the videos table.
    const struct {
        const char* name;
        std::function<void(const QString& file)> make;
        Result result;
    } cases[] = {
        {"no file", [](const QString&) {}, Result::StoreMissing},
        {"random bytes", [&](const QString& file) { WriteBytes(file, randomBytes); }, Result::StoreUnreadable},
        {"empty file", [](const QString& file) { WriteBytes(file, QByteArray()); }, Result::StoreUnreadable},
        {"SQLite file without the table",
         [](const QString& file) { ExecuteSql(file, "CREATE TABLE other (dz TEXT, b, c INTEGER)"); },
         Result::StoreUnreadable},
        {"a folder of that name", [](const QString& file) { ASSERT_TRUE(QDir().mkdir(file)); },
         Result::StoreUnreadable},
        {"text that starts like SQLite",
         [](const QString& file) { WriteBytes(file, QByteArray("SQLite format 3").append('\0').append(200, 'x')); },
         Result::StoreUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("max.edb"));
        c.make(file);
        SqliteQueueStore store;
        VideoQueue queue(store);
        RecordingObserver observer;
        queue.setObserver(&observer);

        EXPECT_EQ(queue.load(file), c.result);

        // Whatever the failure, the queue stays empty and the observer hears nothing, not even an
        // empty load.
        EXPECT_EQ(queue.count(), 0);
        EXPECT_TRUE(observer.calls.isEmpty()) << observer.calls.join(QStringLiteral(", ")).toStdString();
    }
}

// Typed text arrives already percent-encoded; the entry is sent as typed and shown decoded. Each
// addition gives an appended line and then a revealed line with its row, here 2 and 3 after the
// two loaded entries.
TEST_F(VideoQueueTest, ATypedAddressGoesAfterTheLoadedEntriesIsRevealedAndStored)
{
    load({QStringLiteral("a"), QStringLiteral("b")});

    EXPECT_EQ(queue.appendTyped(QStringLiteral("%E4%B8%AD%E6%96%87")), VideoQueue::AddResult::Added);
    EXPECT_EQ(queue.appendTyped(QStringLiteral("%63")), VideoQueue::AddResult::Added);

    const QStringList queued = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("%E4%B8%AD%E6%96%87"),
                                QStringLiteral("%63")};
    EXPECT_EQ(Addresses(queue.entries()), queued);
    const QueueEntry& typed = queue.entries()[2];
    EXPECT_TRUE(typed.addedByBox);
    EXPECT_EQ(typed.shownAddress(), QStringLiteral("中文"));
    EXPECT_EQ(queue.head().address, QStringLiteral("a"));
    EXPECT_EQ(observer.calls, (QStringList{QStringLiteral("appended %E4%B8%AD%E6%96%87"), QStringLiteral("revealed 2"),
                                           QStringLiteral("appended %63"), QStringLiteral("revealed 3")}));
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false})) << "stored, unmarked, in order";

    // The next start: the same entries, in order, shown as typed, sent as
    // stored.
    queue.close();
    // Reloaded, the typed records are again shown decoded, while loaded entries written by the
    // store tool, as in the load test, are shown exactly as stored; the file therefore keeps which
    // records came from the box.
    SqliteQueueStore nextStore;
    VideoQueue next(nextStore);
    ASSERT_EQ(next.load(storeFile()), VideoQueue::LoadResult::Loaded);
    EXPECT_EQ(Addresses(next.entries()), queued);
    QStringList shown;
    for (const QueueEntry& entry : next.entries())
        shown << entry.shownAddress();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("中文"),
                                  QStringLiteral("c")}));
}

// What an addition finds already there: the list by what is sent or by what
// is shown, the store by its unmarked records.
TEST(VideoQueueAppendTest, AnAddressIsQueuedOnceAndStoredOnce)
{
    using Add = VideoQueue::AddResult;
    // The rows show both ways a duplicate is caught. "typed twice" and "sent like a stored entry"
    // match on the sent text, and "shown like a stored entry" matches stored "a" with typed "%61",
    // shown as "a". In "escapes are not folded" neither text matches, so the address is added.
    const struct {
        const char* name;
        QStringList stored;     // by the store tool, all loaded
        QStringList typed;      // appended in turn, encoded already
        QList<Add> results;
        QStringList queued;
        QStringList records;    // every record after, in order
    } cases[] = {
        {"distinct addresses", {QStringLiteral("x")}, {QStringLiteral("%61"), QStringLiteral("%62")},
         {Add::Added, Add::Added},
         {QStringLiteral("x"), QStringLiteral("%61"), QStringLiteral("%62")},
         {QStringLiteral("x"), QStringLiteral("%61"), QStringLiteral("%62")}},
        {"typed twice", {}, {QStringLiteral("%61"), QStringLiteral("%61")}, {Add::Added, Add::AlreadyQueued},
         {QStringLiteral("%61")}, {QStringLiteral("%61")}},
        // The user sees "a" twice.
        {"shown like a stored entry", {QStringLiteral("a")}, {QStringLiteral("%61")}, {Add::AlreadyQueued},
         {QStringLiteral("a")}, {QStringLiteral("a")}},
        // The service would get "%61" twice.
        {"sent like a stored entry", {QStringLiteral("%61")}, {QStringLiteral("%61")}, {Add::AlreadyQueued},
         {QStringLiteral("%61")}, {QStringLiteral("%61")}},
        {"escapes are not folded", {QStringLiteral("%6A")}, {QStringLiteral("%25%36%61")}, {Add::Added},
         {QStringLiteral("%6A"), QStringLiteral("%25%36%61")}, {QStringLiteral("%6A"), QStringLiteral("%25%36%61")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("max.edb"));
        QString error;
        ASSERT_TRUE(CreateQueueStore(file, &error));
        ASSERT_TRUE(AppendQueueRecords(file, c.stored, &error));
        SqliteQueueStore store;
        VideoQueue queue(store);
        RecordingObserver observer;
        queue.setObserver(&observer);
        ASSERT_EQ(queue.load(file), VideoQueue::LoadResult::Loaded);
        observer.calls.clear();

        QList<Add> results;
        for (const QString& typed : c.typed)
            results << queue.appendTyped(typed);

        EXPECT_EQ(results, c.results);
        EXPECT_EQ(Addresses(queue.entries()), c.queued);
        // A refused addition is not heard of.
        EXPECT_EQ(observer.calls.size(), 2 * results.count(Add::Added));
        QList<QueueRecord> records;
        ASSERT_TRUE(ReadQueueRecords(file, &records, &error));
        QStringList addresses;
        for (const QueueRecord& record : records)
            addresses << record.address;
        EXPECT_EQ(addresses, c.records);
    }
}

// remove() drops the entry only from the list. The second addition adds no record because the
// first is still unmarked in the file, and markDownloaded then marks that single record.
TEST_F(VideoQueueTest, AnEntryThatLeftTheListMayBeAddedAgainWithoutASecondRecord)
{
    load({});
    ASSERT_EQ(queue.appendTyped(QStringLiteral("%61")), VideoQueue::AddResult::Added);
    // Skipped: out of the list, its record left unmarked for the next start.
    queue.remove(queue.head().id);
    EXPECT_EQ(queue.appendTyped(QStringLiteral("%61")), VideoQueue::AddResult::Added);
    EXPECT_EQ(Addresses(queue.entries()), QStringList{QStringLiteral("%61")});
    EXPECT_EQ(marks(), std::vector<bool>{false});
    // Its one record is marked when it is done.
    EXPECT_EQ(queue.markDownloaded(queue.head().address), QueueStore::MarkResult::Marked);
    EXPECT_EQ(marks(), std::vector<bool>{true});
}

// appendTyped never refuses because of a store failure: the entry is queued for this run,
// AddedNotStored is returned and storeError keeps the reason. The second part installs an
// insert-blocking trigger after the records exist, so the load works but the addition cannot be
// written, and the trigger's message "full" reaches storeError.
TEST_F(VideoQueueTest, AnAddressTheStoreCannotTakeIsQueuedForThisRunAndSaysWhy)
{
    // Without a load the store is not open.
    EXPECT_EQ(queue.appendTyped(QStringLiteral("%61")), VideoQueue::AddResult::AddedNotStored);
    EXPECT_FALSE(queue.storeError().isEmpty());
    EXPECT_EQ(Addresses(queue.entries()), QStringList{QStringLiteral("%61")});

    SqliteQueueStore fullStore;
    VideoQueue full(fullStore);
    makeStore({QStringLiteral("a")});
    ExecuteSql(storeFile(), "CREATE TRIGGER full BEFORE INSERT ON videos BEGIN SELECT RAISE(ABORT, 'full'); END");
    ASSERT_EQ(full.load(storeFile()), VideoQueue::LoadResult::Loaded);
    EXPECT_EQ(full.appendTyped(QStringLiteral("%62")), VideoQueue::AddResult::AddedNotStored);
    EXPECT_TRUE(full.storeError().contains(QStringLiteral("full"))) << full.storeError().toStdString();
    EXPECT_EQ(Addresses(full.entries()), (QStringList{QStringLiteral("a"), QStringLiteral("%62")}));
    EXPECT_EQ(marks(), std::vector<bool>{false});
    // With no record to take out, it still leaves the list.
    EXPECT_EQ(full.withdraw(full.entries().last().id), VideoQueue::WithdrawResult::Withdrawn);
    EXPECT_EQ(Addresses(full.entries()), QStringList{QStringLiteral("a")});
}

// The "done" record is marked after the load, so its entry is still listed while its record is
// finished. Withdrawing the second "dup" entry (row 2) deletes the first unmarked "dup" record in
// file order, which is why "b" now leads the records. The typed entry, then at row 3, takes its
// own record with it. An unknown id gives NotQueued and no call.
TEST_F(VideoQueueTest, WithdrawTakesTheEntryOutOfTheListAndItsRecordOutOfTheStore)
{
    load({QStringLiteral("dup"), QStringLiteral("b"), QStringLiteral("dup"), QStringLiteral("done")});
    ExecuteSql(storeFile(), "UPDATE videos SET downloaded = 1 WHERE dz = 'done'");
    queue.appendTyped(QStringLiteral("%63"));
    observer.calls.clear();

    EXPECT_EQ(queue.withdraw(queue.entries()[2].id), VideoQueue::WithdrawResult::Withdrawn);
    EXPECT_EQ(queue.withdraw(idOf(QStringLiteral("%63"))), VideoQueue::WithdrawResult::Withdrawn);
    EXPECT_EQ(queue.withdraw(9999), VideoQueue::WithdrawResult::NotQueued);

    EXPECT_EQ(Addresses(queue.entries()), (QStringList{QStringLiteral("dup"), QStringLiteral("b"),
                                                       QStringLiteral("done")}));
    EXPECT_EQ(observer.calls, (QStringList{QStringLiteral("removed 2"), QStringLiteral("removed 3")}));
    QList<QueueRecord> records;
    QString error;
    ASSERT_TRUE(ReadQueueRecords(storeFile(), &records, &error));
    // One "dup" record is left for the one "dup" entry; the finished record stays.
    EXPECT_EQ(records, (QList<QueueRecord>{{QStringLiteral("b"), QStringLiteral("0"), false},
                                           {QStringLiteral("dup"), QStringLiteral("0"), false},
                                           {QStringLiteral("done"), QStringLiteral("1"), true}}));

    // The next start queues what is left.
    queue.close();
    SqliteQueueStore nextStore;
    VideoQueue next(nextStore);
    ASSERT_EQ(next.load(storeFile()), VideoQueue::LoadResult::Loaded);
    EXPECT_EQ(Addresses(next.entries()), (QStringList{QStringLiteral("b"), QStringLiteral("dup")}));
}

TEST_F(VideoQueueTest, AnEntryWhoseRecordTheStoreKeepsStaysInTheList)
{
    load({QStringLiteral("a"), QStringLiteral("b")});
    // A trigger that aborts every delete makes the store refuse: the entry stays, the list hears
    // nothing and the error text carries the trigger's message.
    ExecuteSql(storeFile(), "CREATE TRIGGER keep BEFORE DELETE ON videos BEGIN SELECT RAISE(ABORT, 'kept'); END");
    observer.calls.clear();

    EXPECT_EQ(queue.withdraw(idOf(QStringLiteral("b"))), VideoQueue::WithdrawResult::StoreRefused);

    EXPECT_TRUE(queue.storeError().contains(QStringLiteral("kept"))) << queue.storeError().toStdString();
    EXPECT_EQ(Addresses(queue.entries()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(observer.calls.isEmpty());
    EXPECT_EQ(marks(), (std::vector<bool>{false, false}));
}

TEST_F(VideoQueueTest, AppendWithoutALoadStartsTheList)
{
    // Without a load the list starts empty, so the first typed entry is row 0; its record cannot
    // be stored, yet the list still hears of it.
    queue.appendTyped(QStringLiteral("%61"));
    EXPECT_EQ(Addresses(queue.entries()), QStringList{QStringLiteral("%61")});
    EXPECT_EQ(observer.calls, (QStringList{QStringLiteral("appended %61"), QStringLiteral("revealed 0")}));
}

TEST_F(VideoQueueTest, RemoveTakesOutTheEntryOfThatIdWhereverItStands)
{
    // Duplicates: the id, not the address, says which one goes.
    load({QStringLiteral("a"), QStringLiteral("dup"), QStringLiteral("dup"), QStringLiteral("c")});
    // The later of the two "dup" entries.
    const quint64 secondDup = queue.entries()[2].id;

    queue.remove(secondDup);
    EXPECT_EQ(Addresses(queue.entries()),
              (QStringList{QStringLiteral("a"), QStringLiteral("dup"), QStringLiteral("c")}));
    EXPECT_FALSE(Queued(queue, secondDup));

    queue.remove(idOf(QStringLiteral("a")));
    EXPECT_EQ(queue.head().address, QStringLiteral("dup"));

    queue.remove(idOf(QStringLiteral("c")));
    EXPECT_EQ(Addresses(queue.entries()), QStringList{QStringLiteral("dup")});
    // Rows are counted at each removal: row 2 of a, dup, dup, c; then "a" at row 0; then "c" at
    // row 1 of dup, c.
    EXPECT_EQ(observer.calls, (QStringList{QStringLiteral("removed 2"), QStringLiteral("removed 0"),
                                           QStringLiteral("removed 1")}));

    // An id no longer queued, or never given out, changes nothing.
    observer.calls.clear();
    queue.remove(secondDup);
    queue.remove(9999);
    EXPECT_EQ(queue.count(), 1);
    EXPECT_TRUE(observer.calls.isEmpty());

    queue.remove(queue.head().id);
    EXPECT_TRUE(queue.isEmpty());
    // The records stay in the store.
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(VideoQueueTest, RevealHeadShowsTheFirstRowWhenThereIsOne)
{
    // On an empty queue there is no first row, so nothing is revealed.
    queue.revealHead();
    EXPECT_TRUE(observer.calls.isEmpty());
    load({QStringLiteral("a"), QStringLiteral("b")});
    queue.revealHead();
    EXPECT_EQ(observer.calls, QStringList{QStringLiteral("revealed 0")});
}

TEST_F(VideoQueueTest, MarkDownloadedMarksTheFirstUnmarkedMatchingRecordOnDisk)
{
    load({QStringLiteral("x"), QStringLiteral("dup"), QStringLiteral("y"), QStringLiteral("dup")});

    // Each call marks the first still-unmarked record with exactly that address, in file order,
    // whichever entry the address came from.
    queue.markDownloaded(QStringLiteral("dup"));
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false, false}));
    // The second completion of the same address is the second record's: left
    // unmarked, it would be loaded and run again every time.
    queue.markDownloaded(QStringLiteral("dup"));
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false, true}));
    // A third completion finds no unmarked "dup" record and writes nothing.
    queue.markDownloaded(QStringLiteral("dup"));
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false, true}));

    // The head's address after two entries have gone: its own record.
    queue.remove(idOf(QStringLiteral("x")));
    queue.remove(queue.head().id);
    ASSERT_EQ(queue.head().address, QStringLiteral("y"));
    queue.markDownloaded(queue.head().address);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true, true}));
    // Marking leaves the working list alone.
    EXPECT_EQ(Addresses(queue.entries()), (QStringList{QStringLiteral("y"), QStringLiteral("dup")}));
}

TEST_F(VideoQueueTest, MarkDownloadedMatchesByteForByteOrWritesNothing)
{
    // The escaped form of the stored Chinese text marks nothing, but the same text written plainly
    // marks the third record, so stored text is compared exactly.
    load({QStringLiteral("http://v.example.com/a b"), QStringLiteral("abc"), QStringLiteral("中文"), QString()});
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
        queue.markDownloaded(address);
        EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false}));
    }
    // An entry of the box has a record of its own, its encoded address.
    queue.appendTyped(QStringLiteral("%61%62%63%64"));
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false, false}));
    queue.markDownloaded(queue.entries().last().address);
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false, true}));

    queue.markDownloaded(QStringLiteral("中文"));
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, false, true}));
}

TEST_F(VideoQueueTest, AfterCloseNothingMoreReachesTheStore)
{
    // close() stops writes to the file but keeps the in-memory list, so a later markDownloaded
    // marks nothing.
    load({QStringLiteral("a")});
    queue.close();
    queue.markDownloaded(QStringLiteral("a"));
    EXPECT_EQ(marks(), std::vector<bool>{false});
    // The working list stays as it was.
    EXPECT_EQ(Addresses(queue.entries()), QStringList{QStringLiteral("a")});
}

}  // namespace
}  // namespace quenda
