/*
 * Implements QueueStore over an SQLite file. open() checks the file, builds every SQL text once
 * from the schema it found, and reads the unmarked records, keeping them for the first
 * unmarkedRecords() call. Each later call prepares its statement afresh on the shared handle db_,
 * binds the address to ?1 and runs it as one autocommitted statement, so no transaction or lock
 * lives between calls. isOpen() guards every public call and clears lastError_. close() drops the
 * handle, the SQL texts and the cached read together, so open() may be called again at any time.
 */
#include "store/sqlite_queue_store.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <utility>

#include "store/detail/sqlite_store_file.h"

namespace quenda {

using namespace detail;

SqliteQueueStore::~SqliteQueueStore()
{
    close();
}

QueueStore::OpenResult SqliteQueueStore::open(const QString& file)
{
    // Any previous store is closed first, so a failed open leaves the object closed.
    close();
    lastError_.clear();
    // The existence check comes before SQLite is involved, so a missing file is reported as
    // Missing rather than Unreadable.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        lastError_ = file.isEmpty() ? QStringLiteral("no file name given")
                                    : QStringLiteral("%1 does not exist").arg(file);
        return OpenResult::Missing;
    }
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, &lastError_);
    if (!db)
        return OpenResult::Unreadable;

    // A record is unmarked when field 3 fails MarkedCondition, so NULL, text, 0 and 2 all leave it
    // in the queue.
    const QString unmarked = QStringLiteral("NOT %1").arg(MarkedCondition(schema));
    const QString windowNote = QString::fromLatin1(kWindowNote);
    // The second column is 1 only when field 2 is text equal to kWindowNote, and readUnmarked
    // turns that into addedInWindow.
    loadSql_ = QStringLiteral("SELECT %1, typeof(%2) = 'text' AND %2 = '%3' FROM main.videos "
                              "WHERE %4 ORDER BY %5")
                   .arg(schema.address(), schema.note(), windowNote, unmarked, schema.rowIdName);
    // One statement finds and marks the record, so nothing can come between.
    markSql_ = QStringLiteral("UPDATE main.videos SET %1 = 1 WHERE %2 = "
                              "(SELECT %2 FROM main.videos WHERE %3 AND %4 ORDER BY %2 LIMIT 1)")
                   .arg(schema.mark(), schema.rowIdName, AddressMatches(schema), unmarked);
    // One statement each, so no other writer can come between the look and
    // the write.
    const QString appendSql = QStringLiteral("INSERT INTO main.videos (%1) SELECT %2 "
                                             "WHERE NOT EXISTS (SELECT 1 FROM main.videos WHERE %3 AND %4)");
    const QString absent = AddressMatches(schema);
    // appendSql_ writes the address, kWindowNote into field 2 and 0 into field 3, while
    // appendWithoutNoteSql_ leaves field 2 to its default. Both insert nothing when an unmarked
    // match exists, which the caller sees as zero changes.
    appendSql_ = appendSql.arg(QStringList{schema.address(), schema.note(), schema.mark()}.join(QLatin1Char(',')),
                               QStringLiteral("?1, '%1', 0").arg(windowNote), absent, unmarked);
    appendWithoutNoteSql_ = appendSql.arg(schema.address() + QLatin1Char(',') + schema.mark(),
                                          QStringLiteral("?1, 0"), absent, unmarked);
    // Chooses the lowest-rowid unmarked match as markSql_ does, but deletes it; marked records
    // never match.
    removeSql_ = QStringLiteral("DELETE FROM main.videos WHERE %1 = "
                                "(SELECT %1 FROM main.videos WHERE %2 AND %3 ORDER BY %1 LIMIT 1)")
                     .arg(schema.rowIdName, AddressMatches(schema), unmarked);
    // A trial prepare, dropped at once, makes a mark statement that SQLite rejects show up as
    // Unreadable at open rather than as a failure at the first mark.
    if (!Prepare(db.get(), markSql_)) {
        lastError_ = QStringLiteral("cannot mark in the table videos: %1").arg(Message(db.get()));
        return OpenResult::Unreadable;
    }

    // db_ must hold the handle before readUnmarked runs, because it reads through db_. From here
    // on, failures go through close() to release the handle.
    db_ = db.release();
    QList<UnmarkedRecord> records;
    if (!readUnmarked(&records)) {
        const QString reason = lastError_;
        close();
        lastError_ = reason;
        return OpenResult::Unreadable;
    }
    readAtOpen_ = std::move(records);
    return OpenResult::Opened;
}

void SqliteQueueStore::close()
{
    // Dropping the cached read means a reopened store never hands out the records of an earlier
    // file.
    readAtOpen_.reset();
    loadSql_.clear();
    markSql_.clear();
    appendSql_.clear();
    appendWithoutNoteSql_.clear();
    removeSql_.clear();
    // sqlite3_close_v2 does nothing for a null handle, so close() may be called on a store that is
    // already closed.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteQueueStore::readUnmarked(QList<UnmarkedRecord>* records)
{
    // One query for the whole load: a read per record would take a read lock
    // per record, which dominates loading a large store.
    Statement load = Prepare(db_, loadSql_);
    // Starting at SQLITE_ERROR sends a failed prepare into the error branch below.
    int step = SQLITE_ERROR;
    if (load) {
        while ((step = sqlite3_step(load.get())) == SQLITE_ROW)
            records->append({FieldText(load.get(), 0), sqlite3_column_int(load.get(), 1) == 1});
    }
    if (step != SQLITE_DONE) {
        lastError_ = QStringLiteral("cannot read the table videos: %1").arg(Message(db_));
        records->clear();
        return false;
    }
    return true;
}

bool SqliteQueueStore::isOpen()
{
    // Clearing the error here is what leaves lastError() empty after a successful call.
    lastError_.clear();
    if (!db_)
        lastError_ = QStringLiteral("the store is not open");
    return db_ != nullptr;
}

QList<UnmarkedRecord> SqliteQueueStore::unmarkedRecords()
{
    if (!isOpen())
        return {};
    // The cached read is handed out once and then dropped. The next call reads the file again and
    // sees any changes the store tool has made.
    if (readAtOpen_) {
        QList<UnmarkedRecord> records = std::move(*readAtOpen_);
        readAtOpen_.reset();
        return records;
    }
    QList<UnmarkedRecord> records;
    // A failed read yields an empty list, with lastError_ set by readUnmarked.
    readUnmarked(&records);
    return records;
}

QueueStore::MarkResult SqliteQueueStore::markFirstUnmarked(const QString& address)
{
    if (!isOpen())
        return MarkResult::Failed;
    // Every write drops the cached read, so a following unmarkedRecords() reflects the write.
    readAtOpen_.reset();
    Statement mark = Prepare(db_, markSql_);
    if (mark) {
        BindText(mark.get(), 1, address);
        // Once the statement completes, changes is 1 when a match was marked and 0 when the
        // subquery found none, which is NoSuchRecord.
        if (sqlite3_step(mark.get()) == SQLITE_DONE)
            return sqlite3_changes(db_) == 1 ? MarkResult::Marked : MarkResult::NoSuchRecord;
    }
    lastError_ = QStringLiteral("cannot mark %1: %2").arg(address, Message(db_));
    return MarkResult::Failed;
}

QueueStore::AppendResult SqliteQueueStore::append(const QString& address)
{
    if (!isOpen())
        return AppendResult::Failed;
    readAtOpen_.reset();
    // A store whose field 2 takes no such note (the record order, say)
    // still takes the record; its address is then shown as stored.
    for (const QString& sql : {appendSql_, appendWithoutNoteSql_}) {
        Statement insert = Prepare(db_, sql);
        if (!insert)
            continue;
        BindText(insert.get(), 1, address);
        // Zero changes means the NOT EXISTS test found an unmarked match. If both statements fail,
        // the error text carries SQLite's message for the last one tried.
        if (sqlite3_step(insert.get()) == SQLITE_DONE)
            return sqlite3_changes(db_) == 1 ? AppendResult::Appended : AppendResult::AlreadyUnmarked;
    }
    lastError_ = QStringLiteral("cannot append %1: %2").arg(address, Message(db_));
    return AppendResult::Failed;
}

QueueStore::RemoveResult SqliteQueueStore::removeFirstUnmarked(const QString& address)
{
    if (!isOpen())
        return RemoveResult::Failed;
    readAtOpen_.reset();
    Statement remove = Prepare(db_, removeSql_);
    if (remove) {
        BindText(remove.get(), 1, address);
        // As with marking, zero changes after completion means no unmarked record held the
        // address.
        if (sqlite3_step(remove.get()) == SQLITE_DONE)
            return sqlite3_changes(db_) == 1 ? RemoveResult::Removed : RemoveResult::NoSuchRecord;
    }
    lastError_ = QStringLiteral("cannot remove %1: %2").arg(address, Message(db_));
    return RemoveResult::Failed;
}

}  // namespace quenda
