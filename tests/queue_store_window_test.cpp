/*
 * Tests how SqliteQueueStore writes what the window adds and removes. makeStore builds each file
 * with CreateQueueStore and AppendQueueRecords, marks chosen rows through a raw SQL update, and a
 * SqliteQueueStore then opens it. Each case makes one append or removeFirstUnmarked call and
 * compares the result code, lastError and the full record list read back from the file. One test
 * checks that unmarkedRecords tells window-added records from tool-added ones, in the same open
 * store and after a fresh open. The last test checks that writes refused by SQLite triggers, or
 * made on a closed store, return Failed with a reason and leave the file as it was.
 */
#include "store/sqlite_queue_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/qt_printers.h"

// What the window writes into the record store: the addresses the user adds
// and the entries the user takes out.
namespace quenda {

// gtest finds these PrintTo overloads by argument-dependent lookup because they sit in the
// records' namespace, so a failed comparison prints each record as {"address", marked} rather than
// raw bytes.
void PrintTo(const QueueRecord& record, std::ostream* out)
{
    *out << "{\"" << record.address.toStdString() << "\", " << (record.marked ? "marked" : "unmarked") << '}';
}

// Prints whether the record came from the window or the tool, following addedInWindow.
void PrintTo(const UnmarkedRecord& record, std::ostream* out)
{
    *out << "{\"" << record.address.toStdString() << "\", " << (record.addedInWindow ? "window" : "tool") << '}';
}

namespace {

using AppendResult = QueueStore::AppendResult;
using RemoveResult = QueueStore::RemoveResult;

// Opens a connection of its own for one SQL batch and closes it before returning, so no extra
// connection stays open while the store under test works. An ASSERT failure here returns from this
// helper only; the calling test goes on.
void Execute(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec leaves message null on success, so the ternary keeps a null pointer out of the
    // stream.
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close_v2(db);
}

// A record of the store as a row of a case: "a" unmarked, "a*" marked.
QueueRecord R(const char* text)
{
    // Worked example: R("a*") gives address "a", middle member "1" and marked true; R("%63") gives
    // "%63", "0" and false.
    QString address = QString::fromUtf8(text);
    const bool marked = address.endsWith(QLatin1Char('*'));
    if (marked)
        address.chop(1);
    return {address, marked ? QStringLiteral("1") : QStringLiteral("0"), marked};
}

class QueueStoreWindowTest : public ::testing::Test {
protected:
    // The store tool's records, the ones ending in '*' marked.
    QString makeStore(const QList<QueueRecord>& records)
    {
        // Every call in a test uses the same path, so a case must remove the file before the next
        // makeStore can create it again.
        const QString file = dir.filePath(QStringLiteral("max.edb"));
        QString error;
        EXPECT_TRUE(CreateQueueStore(file, &error)) << error.toStdString();
        for (const QueueRecord& record : records) {
            // Records are appended one at a time so that, when one is marked, the UPDATE below
            // hits it: the row with the largest rowid is the one just added. For {R("%63*")},
            // "%63" is appended and then set to downloaded = 1.
            EXPECT_TRUE(AppendQueueRecords(file, {record.address}, &error)) << error.toStdString();
            if (record.marked) {
                Execute(file, QStringLiteral("UPDATE videos SET downloaded = 1 WHERE rowid = "
                                             "(SELECT max(rowid) FROM videos)"));
            }
        }
        return file;
    }

    // What reached the file, read through a connection of its own.
    QList<QueueRecord> records(const QString& file) const
    {
        QList<QueueRecord> read;
        QString error;
        EXPECT_TRUE(ReadQueueRecords(file, &read, &error)) << error.toStdString();
        return read;
    }

    QTemporaryDir dir;
};

TEST_F(QueueStoreWindowTest, AppendWritesAnUnmarkedRecordUnlessAnUnmarkedOneHoldsTheAddress)
{
    // Each case gives the records before, the address passed to append, the expected result and
    // the whole record list after. The after lists show that a new record always goes last and
    // unmarked. The case-folding and decoding cases show that addresses are compared as exact
    // text: "%6A" and "%6a" differ, and so do "c" and "%63".
    const struct {
        const char* name;
        QList<QueueRecord> before;
        const char* address;
        AppendResult result;
        QList<QueueRecord> after;
    } cases[] = {
        {"a new address goes last", {R("a"), R("b")}, "%63", AppendResult::Appended, {R("a"), R("b"), R("%63")}},
        {"an empty store", {}, "%63", AppendResult::Appended, {R("%63")}},
        {"an unmarked record holds it", {R("%63"), R("b")}, "%63", AppendResult::AlreadyUnmarked,
         {R("%63"), R("b")}},
        // A finished address added again is meant to run again.
        {"only a marked record holds it", {R("%63*")}, "%63", AppendResult::Appended, {R("%63*"), R("%63")}},
        {"no case folding", {R("%6A")}, "%6a", AppendResult::Appended, {R("%6A"), R("%6a")}},
        {"no decoding", {R("c")}, "%63", AppendResult::Appended, {R("c"), R("%63")}},
        {"quotes are data", {R("x")}, "x' OR '1'='1", AppendResult::Appended, {R("x"), R("x' OR '1'='1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = makeStore(c.before);
        SqliteQueueStore store;
        // ASSERT inside the loop stops the whole test at the first case whose store fails to open.
        ASSERT_EQ(store.open(file), QueueStore::OpenResult::Opened);

        EXPECT_EQ(store.append(QString::fromUtf8(c.address)), c.result) << store.lastError().toStdString();
        // AlreadyUnmarked is a normal answer, not an error, so lastError must stay empty for every
        // case.
        EXPECT_TRUE(store.lastError().isEmpty());
        EXPECT_EQ(records(file), c.after);
        // Clears the fixed path so the next case's CreateQueueStore finds no file there.
        QFile::remove(file);
    }
}

TEST_F(QueueStoreWindowTest, ARecordTheWindowAddedLoadsAsSuchAtTheNextOpen)
{
    const QString file = makeStore({R("%61"), R("b")});
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), QueueStore::OpenResult::Opened);
    // "%61" is already held by an unmarked tool record, so nothing is written and that record
    // stays a tool record (false below); only "%63" becomes a window record.
    ASSERT_EQ(store.append(QStringLiteral("%61")), AppendResult::AlreadyUnmarked);
    ASSERT_EQ(store.append(QStringLiteral("%63")), AppendResult::Appended);
    // The next load of this open store reads the file again.
    EXPECT_EQ(store.unmarkedRecords(), (QList<UnmarkedRecord>{{QStringLiteral("%61"), false},
                                                              {QStringLiteral("b"), false},
                                                              {QStringLiteral("%63"), true}}));
    // The first store is closed before a second one opens the same file, as at a later start.
    store.close();

    // A new store object knows only what is in the file, so the window flag it reports must have
    // been read from there.
    SqliteQueueStore nextStart;
    ASSERT_EQ(nextStart.open(file), QueueStore::OpenResult::Opened);
    EXPECT_EQ(nextStart.unmarkedRecords(), (QList<UnmarkedRecord>{{QStringLiteral("%61"), false},
                                                                  {QStringLiteral("b"), false},
                                                                  {QStringLiteral("%63"), true}}));
    // Marked like any other, and gone from the queue then.
    EXPECT_EQ(nextStart.markFirstUnmarked(QStringLiteral("%63")), QueueStore::MarkResult::Marked);
    // After the mark, "%63" no longer counts as unmarked, and the other two keep their order.
    EXPECT_EQ(nextStart.unmarkedAddresses(), (QStringList{QStringLiteral("%61"), QStringLiteral("b")}));
}

TEST_F(QueueStoreWindowTest, RemoveDeletesTheFirstUnmarkedRecordOfTheAddressOnly)
{
    // The first case removes the earlier of two unmarked "dup" records and keeps the later one
    // after "y". Marked records are passed over both for matching and for counting as "first". "%"
    // matches nothing, so the lookup is an exact comparison and not a pattern.
    const struct {
        const char* name;
        QList<QueueRecord> before;
        const char* address;
        RemoveResult result;
        QList<QueueRecord> after;
    } cases[] = {
        {"the first of two", {R("x"), R("dup"), R("y"), R("dup")}, "dup", RemoveResult::Removed,
         {R("x"), R("y"), R("dup")}},
        {"a marked record is history and stays", {R("dup*"), R("dup")}, "dup", RemoveResult::Removed, {R("dup*")}},
        {"only a marked record", {R("dup*")}, "dup", RemoveResult::NoSuchRecord, {R("dup*")}},
        {"no record at all", {R("a")}, "b", RemoveResult::NoSuchRecord, {R("a")}},
        {"no case folding", {R("a")}, "A", RemoveResult::NoSuchRecord, {R("a")}},
        {"no wildcards", {R("a")}, "%", RemoveResult::NoSuchRecord, {R("a")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = makeStore(c.before);
        SqliteQueueStore store;
        ASSERT_EQ(store.open(file), QueueStore::OpenResult::Opened);

        EXPECT_EQ(store.removeFirstUnmarked(QString::fromUtf8(c.address)), c.result)
            << store.lastError().toStdString();
        // NoSuchRecord, like Removed, leaves lastError empty.
        EXPECT_TRUE(store.lastError().isEmpty());
        EXPECT_EQ(records(file), c.after);
        QFile::remove(file);
    }
}

TEST_F(QueueStoreWindowTest, AWriteTheStoreRefusesOrAClosedStoreFailsWithAReasonAndChangesNothing)
{
    // The triggers below make every INSERT and DELETE on videos abort with their own message text.
    // Opening still succeeds, because only writes trip them.
    const QString file = makeStore({R("a")});
    // A store that takes no more records and gives none up.
    Execute(file, QStringLiteral("CREATE TRIGGER no_more BEFORE INSERT ON videos BEGIN "
                                 "SELECT RAISE(ABORT, 'full'); END;"
                                 "CREATE TRIGGER keep BEFORE DELETE ON videos BEGIN "
                                 "SELECT RAISE(ABORT, 'kept'); END;"));
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), QueueStore::OpenResult::Opened);

    EXPECT_EQ(store.append(QStringLiteral("b")), AppendResult::Failed);
    // The reason in lastError carries the trigger's message, so SQLite's error text reaches the
    // caller.
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("full"))) << store.lastError().toStdString();
    EXPECT_EQ(store.removeFirstUnmarked(QStringLiteral("a")), RemoveResult::Failed);
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("kept"))) << store.lastError().toStdString();
    EXPECT_EQ(records(file), QList<QueueRecord>{R("a")});

    // Once the store is closed, both writes still answer Failed with a non-empty reason rather
    // than touching the file, and the file still holds only "a".
    store.close();
    EXPECT_EQ(store.append(QStringLiteral("b")), AppendResult::Failed);
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(store.removeFirstUnmarked(QStringLiteral("a")), RemoveResult::Failed);
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(records(file), QList<QueueRecord>{R("a")});
}

}  // namespace
}  // namespace quenda
