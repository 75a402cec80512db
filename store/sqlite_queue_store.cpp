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
    close();
    lastError_.clear();
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        lastError_ = file.isEmpty() ? QStringLiteral("no file name given")
                                    : QStringLiteral("%1 does not exist").arg(file);
        return OpenResult::Missing;
    }
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, &lastError_);
    if (!db)
        return OpenResult::Unreadable;

    const QString unmarked = QStringLiteral("NOT %1").arg(MarkedCondition(schema));
    loadSql_ = QStringLiteral("SELECT %1 FROM main.videos WHERE %2 ORDER BY %3")
                   .arg(schema.address(), unmarked, schema.rowIdName);
    // One statement finds and marks the record, so nothing can come between.
    markSql_ = QStringLiteral("UPDATE main.videos SET %1 = 1 WHERE %2 = "
                              "(SELECT %2 FROM main.videos WHERE %3 AND %4 ORDER BY %2 LIMIT 1)")
                   .arg(schema.mark(), schema.rowIdName, AddressMatches(schema), unmarked);
    if (!Prepare(db.get(), markSql_)) {
        lastError_ = QStringLiteral("cannot mark in the table videos: %1").arg(Message(db.get()));
        return OpenResult::Unreadable;
    }

    db_ = db.release();
    QStringList addresses;
    if (!readUnmarked(&addresses)) {
        const QString reason = lastError_;
        close();
        lastError_ = reason;
        return OpenResult::Unreadable;
    }
    readAtOpen_ = std::move(addresses);
    return OpenResult::Opened;
}

void SqliteQueueStore::close()
{
    readAtOpen_.reset();
    loadSql_.clear();
    markSql_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteQueueStore::readUnmarked(QStringList* addresses)
{
    // One query for the whole load: a read per record would take a read lock
    // per record, which dominates loading a large store.
    Statement load = Prepare(db_, loadSql_);
    int step = SQLITE_ERROR;
    if (load) {
        while ((step = sqlite3_step(load.get())) == SQLITE_ROW)
            addresses->append(FieldText(load.get(), 0));
    }
    if (step != SQLITE_DONE) {
        lastError_ = QStringLiteral("cannot read the table videos: %1").arg(Message(db_));
        addresses->clear();
        return false;
    }
    return true;
}

QStringList SqliteQueueStore::unmarkedAddresses()
{
    lastError_.clear();
    if (!db_) {
        lastError_ = QStringLiteral("the store is not open");
        return {};
    }
    if (readAtOpen_) {
        QStringList addresses = std::move(*readAtOpen_);
        readAtOpen_.reset();
        return addresses;
    }
    QStringList addresses;
    readUnmarked(&addresses);
    return addresses;
}

QueueStore::MarkResult SqliteQueueStore::markFirstUnmarked(const QString& address)
{
    lastError_.clear();
    if (!db_) {
        lastError_ = QStringLiteral("the store is not open");
        return MarkResult::Failed;
    }
    readAtOpen_.reset();
    Statement mark = Prepare(db_, markSql_);
    if (mark) {
        BindText(mark.get(), 1, address);
        if (sqlite3_step(mark.get()) == SQLITE_DONE)
            return sqlite3_changes(db_) == 1 ? MarkResult::Marked : MarkResult::NoSuchRecord;
    }
    lastError_ = QStringLiteral("cannot mark %1: %2").arg(address, Message(db_));
    return MarkResult::Failed;
}

}  // namespace quenda
