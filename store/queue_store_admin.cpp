// The store tool's calls: making, filling, listing and resetting a store.

#include "store/sqlite_queue_store.h"

#include <QFile>

#include <sqlite3.h>

#include "store/detail/sqlite_store_file.h"

namespace quenda {

using namespace detail;

// Creates the file empty with NewOnly, then creates the table videos with the three fields
// OpenStore demands. A file this call created is removed again if SQLite fails.
bool CreateQueueStore(const QString& file, QString* error)
{
    QFile created(file);
    // NewOnly refuses an existing file, so a store is never overwritten.
    if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = created.exists() ? QStringLiteral("%1 already exists").arg(file)
                                  : QStringLiteral("cannot create %1: %2").arg(file, created.errorString());
        return false;
    }
    created.close();

    // SQLite takes an empty file for an empty database.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Connection db(raw);
    if (opened == SQLITE_OK
        && Execute(db.get(), "PRAGMA synchronous = FULL;"
                             "CREATE TABLE videos (dz TEXT NOT NULL, note TEXT, "
                             "downloaded INTEGER NOT NULL DEFAULT 0)")) {
        return true;
    }
    *error = QStringLiteral("cannot create %1: %2").arg(file, Message(raw));
    // Message(raw) was read above before this closes the connection, and closing first means the
    // file is no longer held open when it is removed.
    db.reset();
    QFile::remove(file);
    return false;
}

// All addresses go in one IMMEDIATE transaction. The write lock is taken at BEGIN, so a busy store
// fails before any insert, and a failed insert rolls back the earlier ones.
bool AppendQueueRecords(const QString& file, const QStringList& addresses, QString* error)
{
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, error);
    if (!db)
        return false;
    // Only the address and the mark are set; the note and any further columns take their defaults.
    Statement insert = Prepare(db.get(), QStringLiteral("INSERT INTO main.videos (%1, %2) VALUES (?1, 0)")
                                             .arg(schema.address(), schema.mark()));
    if (!insert || !Execute(db.get(), "BEGIN IMMEDIATE")) {
        *error = QStringLiteral("cannot append to %1: %2").arg(file, Message(db.get()));
        return false;
    }
    for (const QString& address : addresses) {
        // reset lets the one prepared statement run again, and the new address replaces the
        // previous binding.
        sqlite3_reset(insert.get());
        BindText(insert.get(), 1, address);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            *error = QStringLiteral("cannot append to %1: %2").arg(file, Message(db.get()));
            Execute(db.get(), "ROLLBACK");
            return false;
        }
    }
    insert.reset();
    if (!Execute(db.get(), "COMMIT")) {
        *error = QStringLiteral("cannot append to %1: %2").arg(file, Message(db.get()));
        // A failed COMMIT, for example on a busy store, can leave the transaction open, so
        // ROLLBACK ends it before the connection is dropped.
        Execute(db.get(), "ROLLBACK");
        return false;
    }
    return true;
}

// changed stays 0 unless the whole update commits.
bool ClearQueueMarks(const QString& file, const QStringList& addresses, qint64* changed,
                     QString* error)
{
    *changed = 0;
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, error);
    if (!db)
        return false;
    // What the queue counts as a mark, and nothing else, is cleared and counted.
    QString sql = QStringLiteral("UPDATE main.videos SET %1 = 0 WHERE %2")
                      .arg(schema.mark(), MarkedCondition(schema));
    // Without addresses the WHERE has no ?1, so every record that counts as marked is cleared in
    // one pass.
    if (!addresses.isEmpty())
        sql += QStringLiteral(" AND ") + AddressMatches(schema);
    Statement clear = Prepare(db.get(), sql);
    if (!clear || !Execute(db.get(), "BEGIN IMMEDIATE")) {
        *error = QStringLiteral("cannot change %1: %2").arg(file, Message(db.get()));
        return false;
    }
    qint64 cleared = 0;
    // A single dummy target gives the loop exactly one pass when no addresses were given, and
    // nothing is bound then.
    const QStringList targets = addresses.isEmpty() ? QStringList{QString()} : addresses;
    for (const QString& address : targets) {
        sqlite3_reset(clear.get());
        if (!addresses.isEmpty())
            BindText(clear.get(), 1, address);
        if (sqlite3_step(clear.get()) != SQLITE_DONE) {
            *error = QStringLiteral("cannot change %1: %2").arg(file, Message(db.get()));
            Execute(db.get(), "ROLLBACK");
            return false;
        }
        // Only records that are still marked match. A duplicate address in the list therefore
        // clears and counts nothing the second time: the list {a, a} with one marked a gives 1.
        cleared += sqlite3_changes64(db.get());
    }
    clear.reset();
    if (!Execute(db.get(), "COMMIT")) {
        *error = QStringLiteral("cannot change %1: %2").arg(file, Message(db.get()));
        Execute(db.get(), "ROLLBACK");
        return false;
    }
    *changed = cleared;
    return true;
}

// Lists every record, marked or not, in rowid order. Field 3 is read both as text and through the
// queue's own mark test.
bool ReadQueueRecords(const QString& file, QList<QueueRecord>* records, QString* error)
{
    records->clear();
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, error);
    if (!db)
        return false;
    Statement read = Prepare(db.get(), QStringLiteral("SELECT %1, %2, %3 FROM main.videos ORDER BY %4")
                                           .arg(schema.address(), schema.mark(),
                                                MarkedCondition(schema), schema.rowIdName));
    // Starting at SQLITE_ERROR sends a failed prepare into the error branch below.
    int step = SQLITE_ERROR;
    if (read) {
        while ((step = sqlite3_step(read.get())) == SQLITE_ROW) {
            // Column 2 is the MarkedCondition result, 1 or 0. A text '1' in a column without
            // numeric affinity therefore shows as downloaded "1" but marked false.
            records->append({FieldText(read.get(), 0), FieldText(read.get(), 1),
                             sqlite3_column_int(read.get(), 2) == 1});
        }
    }
    if (step != SQLITE_DONE) {
        *error = QStringLiteral("cannot read the table videos: %1").arg(Message(db.get()));
        // The list is emptied on failure, so the caller never sees a partial read.
        records->clear();
        return false;
    }
    return true;
}

}  // namespace quenda
