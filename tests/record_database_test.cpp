/*
 * Tests SqliteRecordDatabase, a cursor over the videos table. open checks the file, goTo and skip
 * move a 1-based pointer, and readField reads the current record by 1-based position or by column
 * name. findFromCurrent moves the pointer forward to the first exact text match, and writeField
 * writes one field of the current record and commits it. The free functions CreateQueueStore and
 * AppendQueueRecords are tested too. RawConnection plays a second program's connection: it builds
 * stores with foreign schemas and reads back what was committed. Most cases use StoredAddresses,
 * whose six records include a duplicate, an empty address, a space and non-ASCII text.
 */
#include "store/sqlite_queue_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>

namespace quenda {
namespace {

// A second, independent connection, as another program would hold one.
class RawConnection {
public:
    explicit RawConnection(const QString& file, bool create = false)
    {
        // The create flag is added only when asked for, so reopening a file by name never makes a
        // new one.
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        sqlite3_open_v2(file.toUtf8().constData(), &db_, flags, nullptr);
    }
    // sqlite3_close_v2 on a null handle does nothing, so destruction is harmless even if the open
    // never set db_.
    ~RawConnection() { sqlite3_close_v2(db_); }
    // Copying is deleted so each handle is closed exactly once.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void execute(const char* sql)
    {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
        sqlite3_free(message);
    }

    // The first column of every row, as text; NULL becomes "<null>".
    QStringList column(const char* sql)
    {
        QStringList values;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // If prepare failed, statement stays null and no step is attempted.
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            // sqlite3_column_text gives a null pointer for SQL NULL, which is read as "<null>".
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3* db_ = nullptr;
};

QStringList StoredAddresses()
{
    // Record n is index n-1: records 1 and 3 are the same address, record 2 is the empty string,
    // record 4 has a space and record 5 is non-ASCII text.
    return {
        QStringLiteral("http://v.example.com/a.html"),
        QString(),
        QStringLiteral("http://v.example.com/a.html"),
        QStringLiteral("http://v.example.com/with space.html"),
        QStringLiteral("http://v.example.com/视频/中文.html"),
        QStringLiteral("http://v.example.com/b.html"),
    };
}

QByteArray Contents(const QString& file)
{
    QFile in(file);
    // A file that cannot be opened reads as empty, so a missing file and an empty one give the
    // same bytes here; the existed flag in the refusal test tells them apart.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The way the queue loads: from record 1, field 1, one skip at a time.
QStringList LoadAll(SqliteRecordDatabase& db)
{
    QStringList addresses;
    db.goTo(1);
    // Reads exactly recordCount records, so once the loop ends the pointer sits one past the last,
    // at recordCount + 1.
    for (qint64 i = 0; i < db.recordCount(); ++i) {
        addresses.append(db.readField(1).toString());
        db.skip(1);
    }
    return addresses;
}

class RecordDatabaseTest : public ::testing::Test {
protected:
    // Every test writes into dir_, so nothing runs without a usable temporary folder.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Creates the file and then appends every address in one call; the name defaults to max.edb.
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

TEST_F(RecordDatabaseTest, LoadReadsEveryRecordExactlyInOrder)
{
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(makeStore(StoredAddresses())));
    ASSERT_EQ(db.recordCount(), 6);

    EXPECT_EQ(LoadAll(db), StoredAddresses());
    EXPECT_FALSE(db.readField(1).isValid()) << "the load leaves the pointer past the last record";
    EXPECT_FALSE(db.readField(QStringLiteral("dz")).isValid());

    // Record 2 holds the empty address. It reads back as a valid, empty QString, which is
    // different from the invalid QVariant given past the end.
    db.goTo(2);
    const QVariant empty = db.readField(1);
    EXPECT_TRUE(empty.isValid()) << "an empty address is a value, not the end";
    EXPECT_EQ(empty.typeId(), QMetaType::QString);
    EXPECT_EQ(empty.toString(), QString());
}

TEST_F(RecordDatabaseTest, FieldsReadByPositionAndByName)
{
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(makeStore(StoredAddresses())));
    // Record 5 is index 4, the non-ASCII address. Field 1 and the name "dz" read the same column,
    // and field 3 and "downloaded" read the mark as a qint64.
    db.goTo(5);
    EXPECT_EQ(db.readField(QStringLiteral("dz")), db.readField(1));
    EXPECT_EQ(db.readField(1).toString(), QStringLiteral("http://v.example.com/视频/中文.html"));
    EXPECT_EQ(db.readField(3), QVariant(qint64(0)));
    EXPECT_EQ(db.readField(QStringLiteral("downloaded")), db.readField(3));

    // Fields run from 1 to 3, so 0 and 4 are out of range, as are an unknown name and the empty
    // name.
    EXPECT_FALSE(db.readField(0).isValid());
    EXPECT_FALSE(db.readField(4).isValid());
    EXPECT_FALSE(db.readField(QStringLiteral("nosuch")).isValid());
    EXPECT_FALSE(db.readField(QString()).isValid());
}

TEST_F(RecordDatabaseTest, PointerStartsAtFirstRecordAndStopsAtTheEnds)
{
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(makeStore(StoredAddresses())));
    // Right after open, the pointer is on record 1.
    EXPECT_EQ(db.readField(1).toString(), StoredAddresses()[0]);

    // Worked steps: goTo(3) then skip(2) lands on record 5, which is index 4.
    db.goTo(3);
    db.skip(2);
    EXPECT_EQ(db.readField(1).toString(), StoredAddresses()[4]);
    // Skipping by the largest qint64 leaves no current record, and one step back then lands on
    // record 6. So a skip past the end stops at 7, one past the last, and 7 - 1 gives 6.
    db.skip(std::numeric_limits<qint64>::max());
    EXPECT_FALSE(db.readField(1).isValid());
    db.skip(-1);
    EXPECT_EQ(db.readField(1).toString(), StoredAddresses()[5]);

    // Both 0 and one past the last (7) are positions with no current record.
    db.goTo(0);
    EXPECT_FALSE(db.readField(1).isValid());
    db.goTo(7);
    EXPECT_FALSE(db.readField(1).isValid());
}

TEST_F(RecordDatabaseTest, EmptyStoreHasNoCurrentRecord)
{
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(makeStore({})));
    // With no records, every read, find and write fails, even right after goTo(1).
    EXPECT_EQ(db.recordCount(), 0);
    db.goTo(1);
    EXPECT_FALSE(db.readField(1).isValid());
    EXPECT_FALSE(db.findFromCurrent(QStringLiteral("dz"), QString()));
    EXPECT_FALSE(db.writeField(3, 1));
}

TEST_F(RecordDatabaseTest, FindFromCurrentMatchesTheFirstExactTextOnly)
{
    struct Case {
        const char* name;
        qint64 start;
        QString value;
        qint64 foundAt;  // 0: none
    };
    const QString duplicate = StoredAddresses()[0];
    // The search includes the current record: the duplicate sits at records 1 and 3, so a search
    // from 4 finds nothing. The empty address is found at 2. Any other case, a trailing space, a
    // prefix or a percent-encoded form does not match, so the comparison is on exact text.
    const Case cases[] = {
        {"first of two duplicates", 1, duplicate, 1},
        {"the current record counts", 3, duplicate, 3},
        {"records behind the pointer do not", 4, duplicate, 0},
        {"empty address", 1, QString(), 2},
        {"address with a space", 1, StoredAddresses()[3], 4},
        {"chinese address", 1, StoredAddresses()[4], 5},
        {"other case", 1, QStringLiteral("HTTP://v.example.com/a.html"), 0},
        {"trailing space", 1, QStringLiteral("http://v.example.com/b.html "), 0},
        {"prefix only", 1, QStringLiteral("http://v.example.com/b"), 0},
        {"percent-encoded space", 1, QStringLiteral("http://v.example.com/with%20space.html"), 0},
        {"percent-encoded chinese", 1,
         QStringLiteral("http://v.example.com/%E8%A7%86%E9%A2%91/%E4%B8%AD%E6%96%87.html"), 0},
    };
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(makeStore(StoredAddresses())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.goTo(c.start);
        EXPECT_EQ(db.findFromCurrent(QStringLiteral("dz"), c.value), c.foundAt != 0);
        if (c.foundAt != 0) {
            EXPECT_EQ(db.readField(1).toString(), c.value);
            // After a match the pointer sits on the found record. Stepping back foundAt - 1 must
            // reach record 1; for a match at 5, skip(-4) lands on 1 and reads index 0.
            db.skip(-(c.foundAt - 1));
            EXPECT_EQ(db.readField(1).toString(), StoredAddresses()[0]) << "pointer on the wrong record";
        } else {
            // A failed search leaves the pointer past the last record rather than where it
            // started.
            EXPECT_FALSE(db.readField(1).isValid()) << "pointer not past the last record";
        }
    }
}

TEST_F(RecordDatabaseTest, FindComparesAsTextWhateverTheColumnDeclares)
{
    const QString file = path(QStringLiteral("foreign.edb"));
    {
        // The column is declared NUMERIC with NOCASE collation, and the third row stores the
        // number 10.
        RawConnection raw(file, true);
        raw.execute("CREATE TABLE videos (dz NUMERIC COLLATE NOCASE, note, downloaded INTEGER);"
                    "INSERT INTO videos (dz) VALUES ('HTTP://A.example/x'), ('http://a.example/x'), (10)");
    }
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(file));

    // The upper-case row 1 is passed over and row 2 is found, so the declared NOCASE does not
    // apply to the search.
    ASSERT_TRUE(db.findFromCurrent(QStringLiteral("dz"), QStringLiteral("http://a.example/x")));
    EXPECT_EQ(db.readField(1).toString(), QStringLiteral("http://a.example/x"));
    db.goTo(1);
    // "10.0" does not match the stored 10 while "10" does, so the value is compared in its text
    // form.
    EXPECT_FALSE(db.findFromCurrent(QStringLiteral("dz"), QStringLiteral("10.0")))
        << "numeric affinity made a different text equal";
    db.goTo(1);
    EXPECT_TRUE(db.findFromCurrent(QStringLiteral("dz"), QStringLiteral("10")));
}

TEST_F(RecordDatabaseTest, WrittenMarkIsCommittedAndSurvivesReopening)
{
    const QString file = makeStore(StoredAddresses());
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(file));
    db.goTo(1);
    // Searching from record 1 for index 5's address finds record 6, and the mark is written there.
    ASSERT_TRUE(db.findFromCurrent(QStringLiteral("dz"), StoredAddresses()[5]));
    ASSERT_TRUE(db.writeField(3, 1));
    EXPECT_EQ(db.readField(3), QVariant(qint64(1)));

    // Seen by another connection while ours is still open: no open transaction holds it back.
    RawConnection other(file);
    // The other connection sees only row 6 marked, stored as an integer, with its address
    // untouched.
    EXPECT_EQ(other.column("SELECT downloaded FROM videos ORDER BY rowid"),
              QStringList({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                           QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(other.column("SELECT typeof(downloaded) FROM videos WHERE rowid = 6"),
              QStringList{QStringLiteral("integer")});
    EXPECT_EQ(other.column("SELECT dz FROM videos WHERE rowid = 6"), QStringList{StoredAddresses()[5]});

    // After close and a fresh open the mark is still there, and loading gives the same addresses
    // in the same order.
    db.close();
    SqliteRecordDatabase reopened;
    ASSERT_TRUE(reopened.open(file));
    reopened.goTo(6);
    EXPECT_EQ(reopened.readField(QStringLiteral("downloaded")), QVariant(qint64(1)));
    EXPECT_EQ(LoadAll(reopened), StoredAddresses());
}

TEST_F(RecordDatabaseTest, WriteWithoutRecordOrFieldChangesNothing)
{
    const QString file = makeStore(StoredAddresses());
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(file));
    db.goTo(1);
    // The failed search leaves the pointer past the end, so the write that follows has no record
    // to change.
    EXPECT_FALSE(db.findFromCurrent(QStringLiteral("dz"), QStringLiteral("http://absent/")));
    EXPECT_FALSE(db.writeField(3, 1)) << "wrote past the last record";
    db.goTo(1);
    // Field positions out of range are refused, and lastError is set.
    EXPECT_FALSE(db.writeField(0, 1));
    EXPECT_FALSE(db.writeField(4, 1));
    EXPECT_FALSE(db.lastError().isEmpty());

    // Another connection confirms that no record in the file was marked.
    RawConnection other(file);
    EXPECT_EQ(other.column("SELECT count(*) FROM videos WHERE downloaded <> 0"), QStringList{QStringLiteral("0")});
}

TEST_F(RecordDatabaseTest, FieldNamesCannotInjectSql)
{
    const QString file = makeStore(StoredAddresses());
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(file));
    // Names made of SQL fragments; none of them is a column name, so each must be refused and none
    // may run.
    const QString attacks[] = {
        QStringLiteral("dz; DROP TABLE videos"),
        QStringLiteral("dz\" = \"dz\" OR 1; DROP TABLE videos; --"),
        QStringLiteral("1 = 1) OR (1"),
    };
    for (const QString& name : attacks) {
        SCOPED_TRACE(name.toStdString());
        db.goTo(1);
        EXPECT_FALSE(db.readField(name).isValid());
        EXPECT_FALSE(db.findFromCurrent(name, StoredAddresses()[0]));
    }
    // Reopening and loading everything shows the table and every address intact.
    db.close();
    ASSERT_TRUE(db.open(file));
    EXPECT_EQ(LoadAll(db), StoredAddresses());
}

TEST_F(RecordDatabaseTest, AddressesHoldingQuotesAndSqlAreStoredAndFoundExactly)
{
    // Addresses holding quotes, SQL text, % and _ are stored and read back exactly as given, and
    // each is found by exact match.
    const QStringList addresses = {
        QStringLiteral("http://x.example/'); DROP TABLE videos; --"),
        QStringLiteral("http://x.example/\"a\"'b'%'_*"),
        QStringLiteral("http://x.example/' OR '1'='1"),
    };
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(makeStore(addresses)));
    EXPECT_EQ(LoadAll(db), addresses);
    for (int i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i].toStdString());
        db.goTo(1);
        ASSERT_TRUE(db.findFromCurrent(QStringLiteral("dz"), addresses[i]));
        EXPECT_EQ(db.readField(1).toString(), addresses[i]);
    }
    db.goTo(1);
    // "%" finds nothing, so the search is not a pattern match.
    EXPECT_FALSE(db.findFromCurrent(QStringLiteral("dz"), QStringLiteral("%")));
}

TEST_F(RecordDatabaseTest, ColumnNamesThatNeedQuotingStillWork)
{
    const QString file = path(QStringLiteral("odd.edb"));
    {
        RawConnection raw(file, true);
        // The second column's name holds quotes, a space and a semicolon, and the third is named
        // select.
        raw.execute("CREATE TABLE videos (dz TEXT, \"odd \"\"note\"\" ;\" TEXT, \"select\" INTEGER);"
                    "INSERT INTO videos VALUES ('u1', 'n1', 0), ('u2', 'n2', 0)");
    }
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(file));
    const QString note = QStringLiteral("odd \"note\" ;");
    // Read by that name at record 1, the column gives "n1". The search then moves to record 2,
    // where the write to position 3 lands in the column named select.
    EXPECT_EQ(db.readField(note).toString(), QStringLiteral("n1"));
    ASSERT_TRUE(db.findFromCurrent(note, QStringLiteral("n2")));
    EXPECT_EQ(db.readField(1).toString(), QStringLiteral("u2"));
    ASSERT_TRUE(db.writeField(3, 1));
    EXPECT_EQ(db.readField(QStringLiteral("select")), QVariant(qint64(1)));
}

TEST_F(RecordDatabaseTest, OpenRefusesWhatIsNotAStoreAndTouchesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
    };
    // Each case builds one kind of file that is not a store. withSql makes a real SQLite database
    // with the wrong schema, and withBytes writes raw bytes.
    const auto withSql = [](const char* sql) {
        return [sql](const QString& file) { RawConnection(file, true).execute(sql); };
    };
    const auto withBytes = [](const QByteArray& bytes) {
        return [bytes](const QString& file) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
    };
    QByteArray noise(4096, '\0');
    // A fixed seed gives the same 4096 bytes every run, filled as 1024 words of 32 bits.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);

    const Case cases[] = {
        {"missing file", [](const QString&) {}},
        {"empty file", withBytes({})},
        {"random bytes", withBytes(noise)},
        {"text file", withBytes("dz\nhttp://v.example.com/a.html\n")},
        {"folder", [](const QString& file) { ASSERT_TRUE(QDir().mkdir(file)); }},
        {"database without videos", withSql("CREATE TABLE other (dz TEXT, note TEXT, downloaded INTEGER)")},
        {"first column not dz", withSql("CREATE TABLE videos (address TEXT, note TEXT, downloaded INTEGER)")},
        {"dz not first", withSql("CREATE TABLE videos (id INTEGER, dz TEXT, downloaded INTEGER)")},
        {"two columns", withSql("CREATE TABLE videos (dz TEXT, downloaded INTEGER)")},
        {"videos is a view", withSql("CREATE TABLE t (dz TEXT, note TEXT, downloaded INTEGER);"
                                     "CREATE VIEW videos AS SELECT * FROM t")},
        {"no rowid", withSql("CREATE TABLE videos (dz TEXT PRIMARY KEY, note TEXT, downloaded INTEGER) "
                             "WITHOUT ROWID")},
    };

    const QString good = makeStore(StoredAddresses());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name) + QStringLiteral(".edb"));
        c.make(file);
        // Existence and bytes are recorded after the file is made, so the checks below show that
        // open neither creates a missing file nor rewrites one.
        const bool existed = QFileInfo::exists(file);
        const QByteArray contents = Contents(file);

        SqliteRecordDatabase db;
        // A good store is opened first. The refused open must leave the object closed, with
        // nothing readable, and not still showing the earlier store.
        ASSERT_TRUE(db.open(good));
        EXPECT_FALSE(db.open(file));
        EXPECT_FALSE(db.lastError().isEmpty());
        EXPECT_FALSE(db.isOpen()) << "the store opened before is still open";
        EXPECT_EQ(db.recordCount(), 0);
        db.goTo(1);
        EXPECT_FALSE(db.readField(1).isValid());

        EXPECT_EQ(QFileInfo::exists(file), existed);
        EXPECT_EQ(Contents(file), contents) << "the refused file was changed";
    }
    SqliteRecordDatabase db;
    EXPECT_FALSE(db.open(QString())) << "an empty name would open a temporary database";
}

TEST_F(RecordDatabaseTest, OpenRefusesAStoreItCannotWrite)
{
    const QString file = makeStore(StoredAddresses());
    // The store is made readable by its owner only; open must refuse a store it can only read.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner));
    // When this user can still open the file for writing, permissions prove nothing here and the
    // test is skipped.
    if (QFile(file).open(QIODevice::ReadWrite))
        GTEST_SKIP() << "file permissions do not bind this user";
    SqliteRecordDatabase db;
    EXPECT_FALSE(db.open(file));
}

TEST_F(RecordDatabaseTest, CloseIsIdempotentAndLeavesNothingToRead)
{
    SqliteRecordDatabase db;
    // Closing before any open, and closing twice, both work. After close the object behaves like
    // an empty store: zero records, and every read, find and write fails.
    db.close();
    ASSERT_TRUE(db.open(makeStore(StoredAddresses())));
    db.close();
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.recordCount(), 0);
    db.goTo(1);
    EXPECT_FALSE(db.readField(1).isValid());
    EXPECT_FALSE(db.findFromCurrent(QStringLiteral("dz"), StoredAddresses()[0]));
    EXPECT_FALSE(db.writeField(3, 1));
}

TEST_F(RecordDatabaseTest, CreateNeverOverwritesAnExistingFile)
{
    const QString file = path(QStringLiteral("max.edb"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("precious");
    }
    QString error;
    // CreateQueueStore refuses a path that already exists and reports why, and the file's bytes
    // stay as they were.
    EXPECT_FALSE(CreateQueueStore(file, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Contents(file), QByteArray("precious"));
}

TEST_F(RecordDatabaseTest, AppendIsAllOrNothing)
{
    const QString file = path(QStringLiteral("checked.edb"));
    {
        RawConnection raw(file, true);
        // The CHECK refuses only the text 'refused', and one row, 'kept', already exists.
        raw.execute("CREATE TABLE videos (dz TEXT CHECK (dz <> 'refused'), note TEXT, downloaded INTEGER);"
                    "INSERT INTO videos (dz, downloaded) VALUES ('kept', 0)");
    }
    QString error;
    // The refused address is the middle one of three; neither "a" nor "c" stays, so the whole
    // batch is kept or dropped together.
    EXPECT_FALSE(AppendQueueRecords(
        file, {QStringLiteral("a"), QStringLiteral("refused"), QStringLiteral("c")}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(RawConnection(file).column("SELECT dz FROM videos ORDER BY rowid"),
              QStringList{QStringLiteral("kept")});

    // A batch with no refused address goes in after the existing row, on a table built by another
    // connection.
    ASSERT_TRUE(AppendQueueRecords(file, {QStringLiteral("a"), QStringLiteral("b")}, &error));
    SqliteRecordDatabase db;
    ASSERT_TRUE(db.open(file));
    EXPECT_EQ(LoadAll(db), QStringList({QStringLiteral("kept"), QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(RecordDatabaseTest, AppendRefusesWhatIsNotAStore)
{
    const QString missing = path(QStringLiteral("missing.edb"));
    QString error;
    // A missing file is not created by an append.
    EXPECT_FALSE(AppendQueueRecords(missing, {QStringLiteral("a")}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));

    const QString other = path(QStringLiteral("other.edb"));
    // A database with the right columns but no videos table is refused, and its own table stays
    // empty.
    RawConnection(other, true).execute("CREATE TABLE other (dz TEXT, note TEXT, downloaded INTEGER)");
    EXPECT_FALSE(AppendQueueRecords(other, {QStringLiteral("a")}, &error));
    EXPECT_EQ(RawConnection(other).column("SELECT count(*) FROM other"), QStringList{QStringLiteral("0")});
}

}  // namespace
}  // namespace quenda
