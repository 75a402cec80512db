/*
 * Tests for SqliteQueueStore and for the free functions CreateQueueStore, AppendQueueRecords,
 * ReadQueueRecords and ClearQueueMarks, run against SQLite files in a fresh temporary folder for
 * each test. A RawConnection opens the same file through the plain SQLite API, to set up stores of
 * foreign shapes, to change records behind the store's back, and to read what was actually
 * committed. The tests cover the load of unmarked addresses in record order, marking by exact text
 * match, the rule for what counts as a mark, foreign schemas, and refusing files that are not
 * stores without changing them. They also cover closing, creating without overwriting, and the
 * all-or-nothing behaviour of appending and clearing.
 */
#include "store/sqlite_queue_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <functional>
#include <memory>

#include "tests/support/immutable_file.h"
#include "tests/support/qt_printers.h"

namespace quenda {

// Lets googletest print a QueueRecord in failure messages as {"address", "downloaded text",
// marked|unmarked}; it sits in namespace quenda so argument-dependent lookup finds it.
void PrintTo(const QueueRecord& record, std::ostream* out)
{
    *out << "{\"" << record.address.toStdString() << "\", \"" << record.downloaded.toStdString()
         << "\", " << (record.marked ? "marked" : "unmarked") << '}';
}

namespace {

using OpenResult = QueueStore::OpenResult;
using MarkResult = QueueStore::MarkResult;

// A second, independent connection, as another program would hold one.
class RawConnection {
public:
    // The file is opened read-write, and is created only when create is true. Helpers such as
    // MarksOnDisk open one of these per call, so they see only what other connections have
    // committed.
    explicit RawConnection(const QString& file, bool create = false)
    {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        sqlite3_open_v2(file.toUtf8().constData(), &db_, flags, nullptr);
    }
    ~RawConnection() { sqlite3_close_v2(db_); }
    // Copying is deleted so that each handle is closed exactly once, by the destructor.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // sqlite3_exec runs every statement in the string in turn, so one call can both create a table
    // and insert rows. A failure is a non-fatal expectation that shows the SQL and SQLite's
    // message.
    void execute(const QString& sql)
    {
        char* message = nullptr;
        // SQLite allocates the error text only on failure; it must be released with sqlite3_free,
        // which does nothing for a null pointer.
        EXPECT_EQ(sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
            << sql.toStdString() << ": " << (message ? message : "");
        sqlite3_free(message);
    }

    // The first column of every row, as text; NULL becomes "<null>".
    QStringList column(const char* sql)
    {
        QStringList values;
        sqlite3_stmt* statement = nullptr;
        // A failed prepare leaves statement null. The loop test then stops at once, the list comes
        // back empty, and finalizing null does nothing.
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            // sqlite3_column_text returns null for an SQL NULL, which is why the fallback text is
            // needed.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3* db_ = nullptr;
};

// Field 3 of every record as SQL writes it, so the kind shows: 1 is the
// number, 1.0 a real, '1' a text.
QStringList MarksOnDisk(const QString& file)
{
    // quote() makes the storage class visible, so the integer 1, the real 1.0 and the text '1'
    // read back as different strings. ORDER BY rowid lists the marks in record order.
    return RawConnection(file).column("SELECT quote(downloaded) FROM videos ORDER BY rowid");
}

// A count of zero or less gives an empty list.
QStringList Repeated(const QString& value, int count)
{
    QStringList values;
    for (int i = 0; i < count; ++i)
        values.append(value);
    return values;
}

// Eight records, with the first and third holding the same address. The second is a null QString,
// and the rest carry a space, non-ASCII text, a percent escape and surrounding spaces, so that any
// trimming, decoding or case folding would show. The tests refer to them by index, which is one
// less than their rowid.
QStringList StoredAddresses()
{
    return {
        QStringLiteral("http://v.example.com/a.html"),
        QString(),
        QStringLiteral("http://v.example.com/a.html"),
        QStringLiteral("http://v.example.com/with space.html"),
        QStringLiteral("http://v.example.com/视频/中文.html"),
        QStringLiteral("http://v.example.com/b.html"),
        QStringLiteral("http://v.example.com/%E4%B8%AD.html"),
        QStringLiteral("  http://v.example.com/padded.html "),
    };
}

// A file that cannot be opened reads as empty, so a missing file and an empty one give the same
// bytes here.
QByteArray Contents(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// WriteOnly truncates an existing file. A failed ASSERT returns only from this helper, but the
// test is still marked as failed.
void WriteFile(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// Each test gets its own QTemporaryDir, which is removed with everything in it when the fixture is
// destroyed.
class QueueStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // EXPECT rather than ASSERT is used so the path is returned even on failure; the caller's open
    // then reports the problem. The default name is shared, so a test that needs two stores passes
    // a second name.
    QString makeStore(const QStringList& addresses, const QString& name = QStringLiteral("max.edb"))
    {
        const QString file = path(name);
        QString error;
        EXPECT_TRUE(CreateQueueStore(file, &error)) << error.toStdString();
        EXPECT_TRUE(AppendQueueRecords(file, addresses, &error)) << error.toStdString();
        return file;
    }

    QTemporaryDir dir_;
};

TEST_F(QueueStoreTest, LoadGivesTheUnmarkedAddressesExactlyAsStoredInOrder)
{
    const QString file = makeStore(StoredAddresses());
    SqliteQueueStore store;
    // lastError is streamed so a refused open explains itself in the failure message.
    ASSERT_EQ(store.open(file), OpenResult::Opened) << store.lastError().toStdString();
    EXPECT_EQ(store.unmarkedAddresses(), StoredAddresses());
    EXPECT_EQ(store.unmarkedAddresses(), StoredAddresses()) << "a second call reads the same";

    // Later calls see what another program changed since.
    RawConnection(file).execute(QStringLiteral("UPDATE videos SET downloaded = 1 WHERE rowid IN (1, 5)"));
    // Rowids 1 and 5 are indexes 0 and 4. Index 4 is removed first, so removing index 0 afterwards
    // does not shift it; the result is the six records from indexes 1, 2, 3, 5, 6 and 7.
    QStringList expected = StoredAddresses();
    expected.removeAt(4);
    expected.removeAt(0);
    EXPECT_EQ(store.unmarkedAddresses(), expected);
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();

    SqliteQueueStore empty;
    // A store with no records loads as an empty list, not as a failure.
    ASSERT_EQ(empty.open(makeStore({}, QStringLiteral("empty.edb"))), OpenResult::Opened);
    EXPECT_EQ(empty.unmarkedAddresses(), QStringList());
}

TEST_F(QueueStoreTest, MarkingMarksDuplicatesInTurnAndIsOnDiskAtOnce)
{
    const QString file = makeStore(StoredAddresses());
    // This address is stored at rowids 1 and 3, the two duplicates to be marked in turn.
    const QString duplicate = StoredAddresses()[0];
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened);
    RawConnection other(file);

    struct Step {
        const char* name;
        bool marked;
        QStringList marksAfter;
    };
    // Eight "0" marks with the first set to "1" is the state after the first call. bothMarked also
    // sets index 2, that is rowid 3, the second duplicate.
    QStringList firstMarked = Repeated(QStringLiteral("0"), 8);
    firstMarked[0] = QStringLiteral("1");
    QStringList bothMarked = firstMarked;
    bothMarked[2] = QStringLiteral("1");
    const Step steps[] = {
        {"the first of two records", true, firstMarked},
        {"then the second", true, bothMarked},
        {"then none is left", false, bothMarked},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The result is compared with Marked as a bool, so the last step accepts any result except
        // Marked; the following line requires that this result leave no error.
        EXPECT_EQ(store.markFirstUnmarked(duplicate) == MarkResult::Marked, step.marked);
        EXPECT_TRUE(store.lastError().isEmpty()) << "no match is no failure";
        // Seen by another connection while ours is open: committed, and a number.
        EXPECT_EQ(other.column("SELECT quote(downloaded) FROM videos ORDER BY rowid"), step.marksAfter);
    }
    // Marking never removes a record: both duplicates are still in the table after being marked.
    EXPECT_EQ(other.column("SELECT count(*) FROM videos WHERE dz = 'http://v.example.com/a.html'"),
              QStringList{QStringLiteral("2")});

    // Ours holds no lock between calls: the store tool can add meanwhile.
    QString error;
    // AppendQueueRecords opens the file itself while the store is still open, which succeeds only
    // if the store holds no write lock between calls.
    EXPECT_TRUE(AppendQueueRecords(file, {duplicate}, &error)) << error.toStdString();
    QStringList unmarked = StoredAddresses();
    // Indexes 2 and 0 are the two marked duplicates. The newly appended copy is unmarked and comes
    // last, because the load follows record order.
    unmarked.removeAt(2);
    unmarked.removeAt(0);
    EXPECT_EQ(store.unmarkedAddresses(), unmarked + QStringList{duplicate});

    store.close();
    // A fresh store on the same file sees the same list, so the marks and the append lasted past
    // close.
    SqliteQueueStore reopened;
    ASSERT_EQ(reopened.open(file), OpenResult::Opened);
    EXPECT_EQ(reopened.unmarkedAddresses(), unmarked + QStringList{duplicate});
}

TEST_F(QueueStoreTest, AMarkBeforeTheFirstLoadIsLeftOutOfIt)
{
    SqliteQueueStore store;
    ASSERT_EQ(store.open(makeStore(StoredAddresses())), OpenResult::Opened);
    // Index 5 is rowid 6. It is marked before any load, and the first load must already leave it
    // out.
    ASSERT_EQ(store.markFirstUnmarked(StoredAddresses()[5]), MarkResult::Marked);
    QStringList expected = StoredAddresses();
    expected.removeAt(5);
    EXPECT_EQ(store.unmarkedAddresses(), expected);
}

TEST_F(QueueStoreTest, MarkingMatchesByteForByteOrWritesNothing)
{
    const QString file = makeStore(StoredAddresses());
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened);

    // Each of these differs from a stored address only in case, spacing, length, encoding, or by
    // containing characters that LIKE or GLOB treat as wildcards. Not one may mark anything.
    const QString noMatch[] = {
        QStringLiteral("HTTP://v.example.com/b.html"),                  // no case folding
        QStringLiteral("http://v.example.com/b.html "),                 // no trimming
        QStringLiteral("http://v.example.com/padded.html"),
        QStringLiteral("http://v.example.com/b"),                       // no prefix match
        QStringLiteral("http://v.example.com/b.html.bak"),
        QStringLiteral("http://v.example.com/with%20space.html"),       // no decoding either way
        QStringLiteral("http://v.example.com/%E8%A7%86%E9%A2%91/%E4%B8%AD%E6%96%87.html"),
        QStringLiteral("http://v.example.com/中.html"),
        QStringLiteral("http://v.example.com/_.html"),                  // no wildcards
        QStringLiteral("%"),
        QStringLiteral(" "),
    };
    for (const QString& address : noMatch) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(store.markFirstUnmarked(address), MarkResult::NoSuchRecord);
        // All eight marks are checked after every attempt, so a wrong match anywhere would show at
        // once.
        EXPECT_EQ(MarksOnDisk(file), Repeated(QStringLiteral("0"), 8));
    }

    struct Match {
        QString address;
        int record;
    };
    // record is the rowid of the first unmarked exact match. The null QString matches rowid 2, and
    // the padded address matches only with its spaces.
    const Match matches[] = {
        {QString(), 2},
        {StoredAddresses()[3], 4},
        {StoredAddresses()[4], 5},
        {StoredAddresses()[6], 7},
        {StoredAddresses()[7], 8},
    };
    QStringList marks = Repeated(QStringLiteral("0"), 8);
    for (const Match& match : matches) {
        SCOPED_TRACE(match.address.toStdString());
        EXPECT_EQ(store.markFirstUnmarked(match.address), MarkResult::Marked);
        // Rowids start at 1, so rowid n is list index n - 1.
        marks[match.record - 1] = QStringLiteral("1");
        EXPECT_EQ(MarksOnDisk(file), marks);
    }
}

TEST_F(QueueStoreTest, MarkingComparesAsTextWhateverTheColumnDeclares)
{
    const QString file = path(QStringLiteral("foreign.edb"));
    // A foreign table whose dz has NUMERIC affinity and NOCASE collation. The value 10 is stored
    // as an integer, and the two URLs differ only in case.
    RawConnection(file, true).execute(QStringLiteral(
        "CREATE TABLE videos (dz NUMERIC COLLATE NOCASE, note, downloaded INTEGER);"
        "INSERT INTO videos (dz, downloaded) VALUES ('HTTP://A.example/x', 0), ('http://a.example/x', 0), "
        "(10, 0)"));
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened);
    // The integer 10 still loads as the text "10".
    EXPECT_EQ(store.unmarkedAddresses(), QStringList({QStringLiteral("HTTP://A.example/x"),
                                                      QStringLiteral("http://a.example/x"),
                                                      QStringLiteral("10")}));

    // Under the column's numeric affinity, "10.0" would compare equal to the stored 10; the store
    // must compare as text and so find nothing.
    EXPECT_EQ(store.markFirstUnmarked(QStringLiteral("10.0")), MarkResult::NoSuchRecord)
        << "numeric affinity made a different text equal";
    // Under NOCASE, rowid 1 would match first. Exact text comparison must pick rowid 2 and leave
    // rowid 1 unmarked.
    EXPECT_EQ(store.markFirstUnmarked(QStringLiteral("http://a.example/x")), MarkResult::Marked);
    EXPECT_EQ(MarksOnDisk(file), QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0")}))
        << "the collation made another case equal";
    // The text "10" equals the integer 10 rendered as text, so rowid 3 is marked.
    EXPECT_EQ(store.markFirstUnmarked(QStringLiteral("10")), MarkResult::Marked);
    EXPECT_EQ(store.unmarkedAddresses(), QStringList{QStringLiteral("HTTP://A.example/x")});
}

TEST_F(QueueStoreTest, AddressesHoldingQuotesAndSqlAreStoredAndMarkedExactly)
{
    // Addresses holding quotes, statement separators, comment marks and LIKE wildcards; they must
    // go through append, load and mark as plain values.
    const QStringList addresses = {
        QStringLiteral("http://x.example/'); DROP TABLE videos; --"),
        QStringLiteral("http://x.example/\"a\"'b'%'_*"),
        QStringLiteral("http://x.example/' OR '1'='1"),
        QStringLiteral("http://x.example/?a=1&b=2#frag"),
    };
    const QString file = makeStore(addresses);
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened);
    EXPECT_EQ(store.unmarkedAddresses(), addresses);
    // A fragment of a stored address, and a bare wildcard, must each match nothing.
    EXPECT_EQ(store.markFirstUnmarked(QStringLiteral("' OR '1'='1")), MarkResult::NoSuchRecord);
    EXPECT_EQ(store.markFirstUnmarked(QStringLiteral("%")), MarkResult::NoSuchRecord);
    // Marking from the last record to the first, so after marking index i the unmarked list is
    // exactly the first i addresses.
    for (int i = addresses.size() - 1; i >= 0; --i) {
        SCOPED_TRACE(addresses[i].toStdString());
        EXPECT_EQ(store.markFirstUnmarked(addresses[i]), MarkResult::Marked);
        EXPECT_EQ(store.unmarkedAddresses(), addresses.mid(0, i));
    }
    // The table still exists and every address reads back byte for byte.
    EXPECT_EQ(RawConnection(file).column("SELECT dz FROM videos ORDER BY rowid"), addresses);
}

// Only the number 1 the program writes is a mark: the load, the marking,
// the list and the clearing of marks all go by the same rule.
struct MarkCase {
    const char* name;
    // Empty means no declared type, so SQLite stores the literal as written. INTEGER converts '1'
    // and 1.0 to the integer 1 when storing them.
    const char* declaredType;  // of field 3; SQLite converts some values on storing them
    const char* stored;        // an SQL literal
    bool marked;
    // The downloaded text ReadQueueRecords gives for the first record; for SQL NULL it is a null
    // QString.
    QString listed;  // what the list tool shows
};

void PrintTo(const MarkCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each instance builds its probe stores with raw SQL from the case's declared type and stored
// literal.
class QueueStoreMarkTest : public QueueStoreTest, public ::testing::WithParamInterface<MarkCase> {
protected:
    // Two records of the address "probe": the first holds the value, the
    // second is plainly unmarked.
    QString makeProbeStore(const QString& name)
    {
        // The case's type fills %1 and its literal fills %2, so the first row's field 3 is
        // whatever that literal becomes under that type.
        const QString file = path(name);
        RawConnection(file, true)
            .execute(QStringLiteral("CREATE TABLE videos (dz TEXT, note TEXT, downloaded %1);"
                                    "INSERT INTO videos VALUES ('probe', '', %2), ('probe', '', 0)")
                         .arg(QLatin1String(GetParam().declaredType), QLatin1String(GetParam().stored)));
        return file;
    }
};

TEST_P(QueueStoreMarkTest, OnlyTheNumberOneIsAMark)
{
    const MarkCase& c = GetParam();
    const QString probe = QStringLiteral("probe");
    const QString file = makeProbeStore(QStringLiteral("marks.edb"));
    // The first record's mark as SQLite actually stored it, after any affinity conversion. For
    // example, '1' in an INTEGER field reads back as 1.
    const QString storedAs = MarksOnDisk(file).value(0);

    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened) << store.lastError().toStdString();
    // A marked first record leaves one unmarked "probe"; otherwise both records load.
    EXPECT_EQ(store.unmarkedAddresses(), Repeated(probe, c.marked ? 1 : 2));

    QList<QueueRecord> records;
    QString error;
    ASSERT_TRUE(ReadQueueRecords(file, &records, &error)) << error.toStdString();
    // The second record is a plain integer 0, so it always lists as "0" and unmarked.
    EXPECT_EQ(records, (QList<QueueRecord>{{probe, c.listed, c.marked}, {probe, QStringLiteral("0"), false}}));

    // A mark is skipped; anything else is overwritten with the number 1.
    ASSERT_EQ(store.markFirstUnmarked(probe), MarkResult::Marked);
    // If the first record is a mark it is skipped and left as stored, and the second becomes 1.
    // Otherwise the odd value in the first is replaced by 1 and the second stays 0.
    EXPECT_EQ(MarksOnDisk(file), c.marked ? QStringList({storedAs, QStringLiteral("1")})
                                          : QStringList({QStringLiteral("1"), QStringLiteral("0")}));

    // Starting at -1 shows that ClearQueueMarks really writes the count. A fresh file is used
    // because the first one has already been marked.
    qint64 changed = -1;
    const QString fresh = makeProbeStore(QStringLiteral("clear.edb"));
    // An empty address list clears every record. Only real marks count as changed and become 0; a
    // value that is not a mark keeps its stored form.
    ASSERT_TRUE(ClearQueueMarks(fresh, {}, &changed, &error)) << error.toStdString();
    EXPECT_EQ(changed, c.marked ? 1 : 0);
    EXPECT_EQ(MarksOnDisk(fresh), QStringList({c.marked ? QStringLiteral("0") : storedAs, QStringLiteral("0")}));
}

// The generator names each instance after its case's name, so those names must use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Field3, QueueStoreMarkTest,
    ::testing::Values(
        MarkCase{"IntegerOne", "INTEGER", "1", true, QStringLiteral("1")},
        MarkCase{"RealOne", "", "1.0", true, QStringLiteral("1")},
        MarkCase{"RealOneInAnIntegerField", "INTEGER", "1.0", true, QStringLiteral("1")},
        MarkCase{"TextOneInAnIntegerFieldIsStoredAsTheNumber", "INTEGER", "'1'", true, QStringLiteral("1")},
        MarkCase{"TextOne", "", "'1'", false, QStringLiteral("1")},
        MarkCase{"TextOnePointZero", "", "'1.0'", false, QStringLiteral("1.0")},
        MarkCase{"TextOneWithASpace", "", "' 1'", false, QStringLiteral(" 1")},
        MarkCase{"BytesOfTheTextOne", "", "X'31'", false, QStringLiteral("1")},
        MarkCase{"Null", "INTEGER", "NULL", false, QString()},
        MarkCase{"Zero", "INTEGER", "0", false, QStringLiteral("0")},
        MarkCase{"Two", "INTEGER", "2", false, QStringLiteral("2")},
        MarkCase{"MinusOne", "INTEGER", "-1", false, QStringLiteral("-1")},
        MarkCase{"OneAndAHalf", "", "1.5", false, QStringLiteral("1.5")},
        MarkCase{"Word", "INTEGER", "'yes'", false, QStringLiteral("yes")}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// Stores made by other means keep working: field names that need quoting,
// fields that take SQLite's names for the record order, more fields.
struct SchemaCase {
    const char* name;
    // Every schema yields the same three unmarked records, so one test body checks them all.
    const char* sql;  // makes the records u1, u2, u3 in record order, all unmarked
};

void PrintTo(const SchemaCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each instance builds its store from the case's SQL before opening it.
class QueueStoreSchemaTest : public QueueStoreTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(QueueStoreSchemaTest, EveryCallWorksOnTheStore)
{
    const QString file = path(QStringLiteral("foreign.edb"));
    RawConnection(file, true).execute(QString::fromUtf8(GetParam().sql));
    const QString u1 = QStringLiteral("u1"), u2 = QStringLiteral("u2"), u3 = QStringLiteral("u3");

    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened) << store.lastError().toStdString();
    // The load must follow the table's record order, whatever the columns are named.
    EXPECT_EQ(store.unmarkedAddresses(), QStringList({u1, u2, u3}));
    ASSERT_EQ(store.markFirstUnmarked(u2), MarkResult::Marked) << store.lastError().toStdString();
    EXPECT_EQ(store.unmarkedAddresses(), QStringList({u1, u3}));

    QList<QueueRecord> records;
    QString error;
    ASSERT_TRUE(ReadQueueRecords(file, &records, &error)) << error.toStdString();
    // Field 3 is read as "1" or "0" text even when its column has an unusual name.
    EXPECT_EQ(records, (QList<QueueRecord>{{u1, QStringLiteral("0"), false},
                                           {u2, QStringLiteral("1"), true},
                                           {u3, QStringLiteral("0"), false}}));

    qint64 changed = 0;
    // A non-empty list clears only the records with those addresses, here just u2, so changed is
    // 1.
    ASSERT_TRUE(ClearQueueMarks(file, {u2}, &changed, &error)) << error.toStdString();
    EXPECT_EQ(changed, 1);
    ASSERT_TRUE(AppendQueueRecords(file, {QStringLiteral("u4")}, &error)) << error.toStdString();
    // A record appended by the tool while the store is open shows up in the next load, after the
    // records already there.
    EXPECT_EQ(store.unmarkedAddresses(), QStringList({u1, u2, u3, QStringLiteral("u4")}));

    // The window's own additions and removals, whatever field 2 is.
    EXPECT_EQ(store.append(QStringLiteral("u5")), QueueStore::AppendResult::Appended)
        << store.lastError().toStdString();
    // u1 is already unmarked, so appending it again reports AlreadyUnmarked.
    EXPECT_EQ(store.append(u1), QueueStore::AppendResult::AlreadyUnmarked);
    // The removal must leave u2, whose mark was cleared, and must not disturb the records around
    // it.
    EXPECT_EQ(store.removeFirstUnmarked(u3), QueueStore::RemoveResult::Removed) << store.lastError().toStdString();
    EXPECT_EQ(store.unmarkedAddresses(), QStringList({u1, u2, QStringLiteral("u4"), QStringLiteral("u5")}));
}

INSTANTIATE_TEST_SUITE_P(
    ForeignStores, QueueStoreSchemaTest,
    ::testing::Values(
        SchemaCase{"NamesThatNeedQuoting",
                   "CREATE TABLE videos (dz TEXT, \"odd \"\"note\"\" ;\" TEXT, \"select\" INTEGER);"
                   "INSERT INTO videos VALUES ('u1', 'n1', 0), ('u2', 'n2', 0), ('u3', 'n3', 0)"},
        SchemaCase{"AFieldNamedRowid",
                   "CREATE TABLE videos (dz TEXT, rowid TEXT, downloaded INTEGER);"
                   "INSERT INTO videos VALUES ('u1', '9', 0), ('u2', '5', 0), ('u3', '1', 0)"},
        SchemaCase{"FieldsNamedRowidAndRowidAlias",
                   "CREATE TABLE videos (dz TEXT, rowid TEXT, _rowid_ INTEGER);"
                   "INSERT INTO videos VALUES ('u1', '9', 0), ('u2', '5', 0), ('u3', '1', 0)"},
        SchemaCase{"AnOrderOfItsOwn",
                   "CREATE TABLE videos (dz TEXT, id INTEGER PRIMARY KEY, downloaded INTEGER);"
                   "INSERT INTO videos VALUES ('u3', 30, 0), ('u1', 10, 0), ('u2', 20, 0)"},
        SchemaCase{"MoreFields",
                   "CREATE TABLE videos (dz TEXT, note TEXT, downloaded INTEGER DEFAULT 0, added TEXT, "
                   "size INTEGER);"
                   "INSERT INTO videos (dz, downloaded) VALUES ('u1', 0), ('u2', 0), ('u3', 0)"}),
    [](const ::testing::TestParamInfo<SchemaCase>& info) { return std::string(info.param.name); });

// A store whose records cannot be read through: its schema is intact, the
// pages holding the records are not.
void DamageRecordPages(const QString& file)
{
    // Assumes 4096-byte pages. The first two pages are kept and every later byte becomes 0xff,
    // with the file size unchanged. More than four pages are required, so there are damaged pages
    // to read through.
    QByteArray bytes = Contents(file);
    constexpr int kPageSize = 4096;
    ASSERT_GT(bytes.size(), 4 * kPageSize) << "too few pages to damage";
    bytes.replace(2 * kPageSize, bytes.size() - 2 * kPageSize,
                  QByteArray(bytes.size() - 2 * kPageSize, '\xff'));
    WriteFile(file, bytes);
}

// Each case makes one kind of file and gives the result open must report. In every case, the
// store's earlier open store must end up closed, and nothing in the folder may change.
TEST_F(QueueStoreTest, OpenRefusesWhatIsNotAStoreAndTouchesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
        OpenResult result;
    };
    // Builds a maker that creates a SQLite file and runs the given SQL in it.
    const auto withSql = [](const char* sql) {
        return [sql](const QString& file) { RawConnection(file, true).execute(QString::fromUtf8(sql)); };
    };
    const auto withBytes = [](const QByteArray& bytes) {
        return [bytes](const QString& file) { WriteFile(file, bytes); };
    };
    QByteArray noise(4096, '\0');
    // The fixed seed gives the same 4096 bytes on every run. fillRange takes a count of 32-bit
    // words, which is 4096 / 4 = 1024.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QStringList many;
    // 2000 long addresses make the store span many pages, enough for DamageRecordPages.
    for (int i = 0; i < 2000; ++i)
        many.append(QStringLiteral("http://v.example.com/a-long-enough-address-to-fill-pages/%1.html").arg(i));

    const Case cases[] = {
        {"missing file", [](const QString&) {}, OpenResult::Missing},
        {"dangling link",
         [this](const QString& file) { ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), file)); },
         OpenResult::Missing},
        {"empty file", withBytes({}), OpenResult::Unreadable},
        {"random bytes", withBytes(noise), OpenResult::Unreadable},
        {"text file", withBytes("dz\nhttp://v.example.com/a.html\n"), OpenResult::Unreadable},
        {"header and then garbage", withBytes(QByteArray("SQLite format 3").append('\0').append(200, 'x')),
         OpenResult::Unreadable},
        {"folder", [](const QString& file) { ASSERT_TRUE(QDir().mkdir(file)); }, OpenResult::Unreadable},
        {"database without videos", withSql("CREATE TABLE other (dz TEXT, note TEXT, downloaded INTEGER)"),
         OpenResult::Unreadable},
        {"first column not dz", withSql("CREATE TABLE videos (address TEXT, note TEXT, downloaded INTEGER)"),
         OpenResult::Unreadable},
        {"dz not first", withSql("CREATE TABLE videos (id INTEGER, dz TEXT, downloaded INTEGER)"),
         OpenResult::Unreadable},
        {"two columns", withSql("CREATE TABLE videos (dz TEXT, downloaded INTEGER)"), OpenResult::Unreadable},
        {"videos is a view",
         withSql("CREATE TABLE t (dz TEXT, note TEXT, downloaded INTEGER);"
                 "CREATE VIEW videos AS SELECT * FROM t"),
         OpenResult::Unreadable},
        {"no rowid",
         withSql("CREATE TABLE videos (dz TEXT PRIMARY KEY, note TEXT, downloaded INTEGER) WITHOUT ROWID"),
         OpenResult::Unreadable},
        {"damaged records",
         [&](const QString& file) {
             QString error;
             ASSERT_TRUE(CreateQueueStore(file, &error));
             ASSERT_TRUE(AppendQueueRecords(file, many, &error));
             // The store is built through the program's own functions, then damaged past its first
             // two pages.
             DamageRecordPages(file);
         },
         OpenResult::Unreadable},
    };

    const QString good = makeStore(StoredAddresses());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, named after the case, so no case sees another's
        // leftovers.
        const QString file = path(QString::fromUtf8(c.name) + QStringLiteral(".edb"));
        c.make(file);
        // The listing is taken after the file is made and before any open, so a journal or other
        // file left beside it by the refused open would show.
        const QStringList entries = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        const QByteArray contents = Contents(file);

        SqliteQueueStore store;
        // A good store is opened first, so the test can check that the failed open below closes
        // it.
        ASSERT_EQ(store.open(good), OpenResult::Opened);
        EXPECT_EQ(store.open(file), c.result);
        EXPECT_FALSE(store.lastError().isEmpty());
        // The store opened before is closed, not still in use.
        EXPECT_EQ(store.unmarkedAddresses(), QStringList());
        // The duplicate address would be marked if the good store were still open; the marks read
        // next prove it was not.
        EXPECT_EQ(store.markFirstUnmarked(StoredAddresses()[0]), MarkResult::Failed);
        EXPECT_EQ(MarksOnDisk(good), Repeated(QStringLiteral("0"), 8));

        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), entries)
            << "a file appeared or went";
        EXPECT_EQ(Contents(file), contents) << "the refused file was changed";
    }
    SqliteQueueStore store;
    // The empty name is checked last, outside the loop, because it has no file to list or compare.
    EXPECT_EQ(store.open(QString()), OpenResult::Missing) << "an empty name would open a temporary database";
    EXPECT_FALSE(store.lastError().isEmpty());
}

// A file nobody may write. The superuser passes the permission bits, so as
// root the file is made immutable instead.
// A store its user may not write: read-only for an ordinary user, immutable
// for the superuser, whom file modes do not bind.
class UnwritableFile {
public:
    explicit UnwritableFile(const QString& file)
    {
        // Chooses the method by the effective user id.
        if (::geteuid() == 0)
            immutable_ = std::make_unique<testing::ImmutableFile>(file);
        else
            made_ = QFile::setPermissions(file, QFile::ReadOwner);
    }
    // Reports whether the chosen method took effect.
    bool made() const { return immutable_ ? immutable_->isSet() : made_; }

private:
    std::unique_ptr<testing::ImmutableFile> immutable_;
    bool made_ = false;
};

TEST_F(QueueStoreTest, AStoreThatCannotBeWrittenIsRefusedAndLeftAlone)
{
    const QString file = makeStore(StoredAddresses());
    UnwritableFile unwritable(file);
    // Skips when the file could not be locked, or when it can still be opened for writing despite
    // the lock.
    if (!unwritable.made() || QFile(file).open(QIODevice::ReadWrite))
        GTEST_SKIP() << "this file system cannot keep this user from writing a file";
    const QByteArray contents = Contents(file);

    SqliteQueueStore store;
    // A store that cannot be written is refused as Unreadable rather than opened read-only.
    EXPECT_EQ(store.open(file), OpenResult::Unreadable);
    EXPECT_FALSE(store.lastError().isEmpty());
    QString error;
    qint64 changed = 0;
    EXPECT_FALSE(AppendQueueRecords(file, {QStringLiteral("a")}, &error));
    // Both tool functions fail as well, and the bytes afterwards prove that none of them wrote
    // anything.
    EXPECT_FALSE(ClearQueueMarks(file, {}, &changed, &error));
    EXPECT_EQ(Contents(file), contents);
}

TEST_F(QueueStoreTest, CloseIsIdempotentAndEndsLoadingAndMarking)
{
    const QString file = makeStore(StoredAddresses());
    SqliteQueueStore store;
    // Closing a store that was never opened is allowed. Loading then gives nothing, and marking
    // fails with an error.
    store.close();
    EXPECT_EQ(store.unmarkedAddresses(), QStringList());
    EXPECT_EQ(store.markFirstUnmarked(StoredAddresses()[0]), MarkResult::Failed);
    EXPECT_FALSE(store.lastError().isEmpty());

    ASSERT_EQ(store.open(file), OpenResult::Opened);
    store.close();
    // A second close in a row is harmless. After close, a mark fails and writes nothing to disk.
    store.close();
    EXPECT_EQ(store.unmarkedAddresses(), QStringList());
    EXPECT_EQ(store.markFirstUnmarked(StoredAddresses()[0]), MarkResult::Failed);
    EXPECT_EQ(MarksOnDisk(file), Repeated(QStringLiteral("0"), 8));

    // The same object can open a file again after close, and loads it in full.
    ASSERT_EQ(store.open(file), OpenResult::Opened);
    EXPECT_EQ(store.unmarkedAddresses(), StoredAddresses());
}

TEST_F(QueueStoreTest, CreateMakesAnEmptyStoreAndNeverOverwritesAFile)
{
    const QString made = path(QStringLiteral("new.edb"));
    QString error;
    ASSERT_TRUE(CreateQueueStore(made, &error)) << error.toStdString();
    SqliteQueueStore store;
    ASSERT_EQ(store.open(made), OpenResult::Opened);
    EXPECT_EQ(store.unmarkedAddresses(), QStringList());

    // The first file is the store just made, and the second an arbitrary file; neither may be
    // replaced.
    for (const QString& existing : {made, path(QStringLiteral("precious.edb"))}) {
        SCOPED_TRACE(existing.toStdString());
        // Only the arbitrary file is written here, so the store keeps its own bytes.
        if (!QFileInfo::exists(existing))
            WriteFile(existing, "precious");
        const QByteArray before = Contents(existing);
        error.clear();
        EXPECT_FALSE(CreateQueueStore(existing, &error));
        // The error names the path in exactly this form.
        EXPECT_EQ(error, QStringLiteral("%1 already exists").arg(existing));
        EXPECT_EQ(Contents(existing), before);
    }
}

TEST_F(QueueStoreTest, AppendIsAllOrNothing)
{
    const QString file = path(QStringLiteral("checked.edb"));
    // The CHECK constraint refuses the second of the three addresses appended next.
    RawConnection(file, true).execute(QStringLiteral(
        "CREATE TABLE videos (dz TEXT CHECK (dz <> 'refused'), note TEXT, downloaded INTEGER);"
        "INSERT INTO videos (dz, downloaded) VALUES ('kept', 0)"));
    QString error;
    // The first address would pass the check, but it must not be kept either: the whole batch is
    // rolled back.
    EXPECT_FALSE(AppendQueueRecords(
        file, {QStringLiteral("a"), QStringLiteral("refused"), QStringLiteral("c")}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(RawConnection(file).column("SELECT dz FROM videos ORDER BY rowid"),
              QStringList{QStringLiteral("kept")});

    ASSERT_TRUE(AppendQueueRecords(file, {QStringLiteral("a"), QStringLiteral("b")}, &error));
    SqliteQueueStore store;
    ASSERT_EQ(store.open(file), OpenResult::Opened);
    EXPECT_EQ(store.unmarkedAddresses(),
              QStringList({QStringLiteral("kept"), QStringLiteral("a"), QStringLiteral("b")}));
    // Appended records start with the integer 0 in field 3, the same as the record inserted by
    // hand.
    EXPECT_EQ(MarksOnDisk(file), Repeated(QStringLiteral("0"), 3));
}

TEST_F(QueueStoreTest, ClearingMarksIsAllOrNothing)
{
    const QString file = path(QStringLiteral("checked.edb"));
    // The CHECK makes clearing the mark on 'held' fail, while 'a' and 'b' can be cleared on their
    // own.
    RawConnection(file, true).execute(QStringLiteral(
        "CREATE TABLE videos (dz TEXT, note TEXT, downloaded INTEGER CHECK (downloaded = 1 OR dz <> 'held'));"
        "INSERT INTO videos (dz, downloaded) VALUES ('a', 1), ('held', 1), ('b', 1)"));
    QString error;
    qint64 changed = -1;
    EXPECT_FALSE(ClearQueueMarks(file, {QStringLiteral("a"), QStringLiteral("held")}, &changed, &error));
    EXPECT_FALSE(error.isEmpty());
    // changed is written even on failure, as 0, though the clearing of 'a' ran before the refused
    // row.
    EXPECT_EQ(changed, 0);
    // An empty list means every record, so 'held' is included and the whole call fails.
    EXPECT_FALSE(ClearQueueMarks(file, {}, &changed, &error));
    EXPECT_EQ(MarksOnDisk(file), Repeated(QStringLiteral("1"), 3));

    // The addresses may come in any order; each is cleared, and 'held' keeps its mark.
    ASSERT_TRUE(ClearQueueMarks(file, {QStringLiteral("b"), QStringLiteral("a")}, &changed, &error))
        << error.toStdString();
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(MarksOnDisk(file), QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0")}));
}

TEST_F(QueueStoreTest, ReadGivesEveryRecordInOrderMarkedOrNot)
{
    const QString file = makeStore(StoredAddresses());
    // Rowids 1 and 5 are indexes 0 and 4 of StoredAddresses.
    RawConnection(file).execute(QStringLiteral("UPDATE videos SET downloaded = 1 WHERE rowid IN (1, 5)"));
    QList<QueueRecord> records;
    QString error;
    ASSERT_TRUE(ReadQueueRecords(file, &records, &error)) << error.toStdString();
    QList<QueueRecord> expected;
    // Unmarked records list field 3 as the text "0".
    for (const QString& address : StoredAddresses())
        expected.append({address, QStringLiteral("0"), false});
    expected[0] = {StoredAddresses()[0], QStringLiteral("1"), true};
    expected[4] = {StoredAddresses()[4], QStringLiteral("1"), true};
    EXPECT_EQ(records, expected);
}

TEST_F(QueueStoreTest, AdministrationRefusesWhatIsNotAStoreAndMakesNoFile)
{
    const QString missing = path(QStringLiteral("missing.edb"));
    const QString other = path(QStringLiteral("other.edb"));
    // A valid SQLite file without a videos table.
    RawConnection(other, true)
        .execute(QStringLiteral("CREATE TABLE other (dz TEXT, note TEXT, downloaded INTEGER)"));
    const QByteArray otherContents = Contents(other);

    for (const QString& file : {missing, other}) {
        SCOPED_TRACE(file.toStdString());
        QString error;
        EXPECT_FALSE(AppendQueueRecords(file, {QStringLiteral("a")}, &error));
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        qint64 changed = -1;
        EXPECT_FALSE(ClearQueueMarks(file, {}, &changed, &error));
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        // The list starts with a stale entry, to show that a failed read empties it.
        QList<QueueRecord> records{{QStringLiteral("stale"), QString(), false}};
        EXPECT_FALSE(ReadQueueRecords(file, &records, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(records.isEmpty());
    }
    // None of the three calls may create the missing file, and none may write to the other one.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(Contents(other), otherContents);
}

}  // namespace
}  // namespace quenda
