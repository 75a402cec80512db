#include "store/sqlite_queue_store.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace quenda {

namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct StoreSchema {
    QStringList columns;
    QString rowIdName;
};

QString Message(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Only for names already found among the table's own columns.
QString QuoteIdentifier(QString name)
{
    name.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

Statement Prepare(sqlite3* db, const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &statement, nullptr);
    return Statement(statement);
}

bool Execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text64(statement, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
}

void BindValue(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(statement, index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(statement, index, bytes.constData(),
                            static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    default:
        BindText(statement, index, value.toString());
    }
}

QVariant ColumnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    default:
        // A record that is there but holds nothing: valid, unlike past the end.
        return QVariant::fromValue(nullptr);
    }
}

bool ReadStoreSchema(sqlite3* db, StoreSchema* schema, QString* error)
{
    // Reading the schema is the first real access: only here does a file
    // that is not a database at all show itself.
    Statement kind = Prepare(db, QStringLiteral(
        "SELECT type FROM main.sqlite_master WHERE name = 'videos' COLLATE NOCASE"));
    if (!kind) {
        *error = QStringLiteral("not a queue store: %1").arg(Message(db));
        return false;
    }
    const int step = sqlite3_step(kind.get());
    if (step != SQLITE_ROW) {
        *error = step == SQLITE_DONE ? QStringLiteral("not a queue store: it has no table videos")
                                     : QStringLiteral("not a queue store: %1").arg(Message(db));
        return false;
    }
    if (qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0)), "table") != 0) {
        *error = QStringLiteral("not a queue store: videos is not a table");
        return false;
    }

    Statement info = Prepare(db, QStringLiteral("PRAGMA main.table_xinfo(videos)"));
    if (!info) {
        *error = QStringLiteral("cannot read the table videos: %1").arg(Message(db));
        return false;
    }
    schema->columns.clear();
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        // Hidden columns of virtual tables are no fields; generated ones are.
        if (sqlite3_column_int(info.get(), 6) == 1)
            continue;
        schema->columns.append(QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))));
    }
    if (schema->columns.size() < 3 || schema->columns.first() != QLatin1String("dz")) {
        *error = QStringLiteral("not a queue store: the table videos needs at least three columns, "
                                "the first named dz");
        return false;
    }

    // A column may take the name rowid; SQLite keeps two more names for it.
    schema->rowIdName.clear();
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        if (!schema->columns.contains(QLatin1String(candidate), Qt::CaseInsensitive)) {
            schema->rowIdName = QLatin1String(candidate);
            break;
        }
    }
    if (schema->rowIdName.isEmpty()
        || !Prepare(db, QStringLiteral("SELECT %1 FROM main.videos LIMIT 0").arg(schema->rowIdName))) {
        *error = QStringLiteral("not a queue store: the table videos has no record order");
        return false;
    }
    return true;
}

Connection OpenStore(const QString& file, StoreSchema* schema, QString* error)
{
    if (file.isEmpty()) {
        *error = QStringLiteral("no file name given");
        return {};
    }
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file stays missing.
    const int opened = sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Connection db(raw);
    if (opened != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(file, Message(raw));
        return {};
    }
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
        *error = QStringLiteral("cannot open %1 for writing").arg(file);
        return {};
    }
    sqlite3_busy_timeout(db.get(), 5000);
    // Each write commits on its own and is on disk when the commit returns.
    if (!Execute(db.get(), "PRAGMA synchronous = FULL") || !ReadStoreSchema(db.get(), schema, error)) {
        if (error->isEmpty())
            *error = QStringLiteral("not a queue store: %1").arg(Message(db.get()));
        return {};
    }
    return db;
}

}  // namespace

SqliteRecordDatabase::~SqliteRecordDatabase()
{
    close();
}

bool SqliteRecordDatabase::fail(const QString& message)
{
    lastError_ = message;
    return false;
}

bool SqliteRecordDatabase::open(const QString& file)
{
    close();
    lastError_.clear();
    StoreSchema schema;
    QString error;
    Connection db = OpenStore(file, &schema, &error);
    if (!db)
        return fail(error);

    QStringList quoted;
    for (const QString& column : std::as_const(schema.columns))
        quoted.append(QuoteIdentifier(column));
    // Records are read a block at a time: one query per record would take a
    // read lock per record, which dominates loading a large store.
    Statement readRow = Prepare(db.get(), QStringLiteral("SELECT %2,%1 FROM main.videos "
                                                         "WHERE %2 BETWEEN ?1 AND ?2 ORDER BY %2")
                                              .arg(quoted.join(QLatin1Char(',')), schema.rowIdName));
    Statement order = Prepare(db.get(), QStringLiteral("SELECT %1 FROM main.videos ORDER BY %1")
                                            .arg(schema.rowIdName));
    if (!readRow || !order)
        return fail(QStringLiteral("cannot read the table videos: %1").arg(Message(db.get())));

    std::vector<qint64> rowIds;
    int step;
    while ((step = sqlite3_step(order.get())) == SQLITE_ROW)
        rowIds.push_back(sqlite3_column_int64(order.get(), 0));
    if (step != SQLITE_DONE)
        return fail(QStringLiteral("cannot read the table videos: %1").arg(Message(db.get())));
    order.reset();

    db_ = db.release();
    readRow_ = readRow.release();
    columns_ = schema.columns;
    rowIdName_ = schema.rowIdName;
    rowIds_ = std::move(rowIds);
    current_ = 1;
    return true;
}

void SqliteRecordDatabase::close()
{
    ForgetBlock();
    sqlite3_finalize(readRow_);
    readRow_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    columns_.clear();
    rowIds_.clear();
    rowIds_.shrink_to_fit();
    current_ = 0;
}

qint64 SqliteRecordDatabase::recordCount() const
{
    return static_cast<qint64>(rowIds_.size());
}

bool SqliteRecordDatabase::onRecord() const
{
    return db_ && current_ >= 1 && current_ <= recordCount();
}

// The pointer stays within 0 (before the first record) and count + 1 (past
// the last one), so that moving back from either end lands on a record.
void SqliteRecordDatabase::goTo(qint64 record)
{
    current_ = std::clamp<qint64>(record, 0, recordCount() + 1);
}

void SqliteRecordDatabase::skip(qint64 count)
{
    const qint64 pastLast = recordCount() + 1;
    if (count > 0)
        current_ = count >= pastLast - current_ ? pastLast : current_ + count;
    else if (count < 0)
        current_ = count <= -current_ ? 0 : current_ + count;
}

QVariant SqliteRecordDatabase::readField(int position) const
{
    if (!onRecord() || position < 1 || position > columns_.size())
        return {};
    if (current_ < blockFirst_ || current_ >= blockFirst_ + qint64(block_.size()))
        ReadBlock(current_);
    const std::vector<QVariant>& row = block_[size_t(current_ - blockFirst_)];
    return row.empty() ? QVariant() : row[size_t(position - 1)];
}

void SqliteRecordDatabase::ReadBlock(qint64 first) const
{
    constexpr qint64 kBlockRecords = 1024;
    const qint64 last = std::min(first + kBlockRecords - 1, recordCount());
    blockFirst_ = first;
    block_.assign(size_t(last - first + 1), {});
    sqlite3_reset(readRow_);
    sqlite3_bind_int64(readRow_, 1, rowIds_[size_t(first - 1)]);
    sqlite3_bind_int64(readRow_, 2, rowIds_[size_t(last - 1)]);
    const auto begin = rowIds_.begin() + (first - 1);
    const auto end = rowIds_.begin() + last;
    while (sqlite3_step(readRow_) == SQLITE_ROW) {
        // Records added by someone else since the open are not ours to visit.
        const auto found = std::lower_bound(begin, end, sqlite3_column_int64(readRow_, 0));
        if (found == end || *found != sqlite3_column_int64(readRow_, 0))
            continue;
        std::vector<QVariant>& row = block_[size_t(found - begin)];
        for (int column = 0; column < columns_.size(); ++column)
            row.push_back(ColumnValue(readRow_, column + 1));
    }
    // Resetting ends the read transaction, so no lock outlives the call.
    sqlite3_reset(readRow_);
}

void SqliteRecordDatabase::ForgetBlock()
{
    block_.clear();
    blockFirst_ = 0;
}

QVariant SqliteRecordDatabase::readField(const QString& name) const
{
    const qsizetype index = columns_.indexOf(name);
    return index < 0 ? QVariant() : readField(static_cast<int>(index) + 1);
}

bool SqliteRecordDatabase::findFromCurrent(const QString& fieldName, const QVariant& value)
{
    const qsizetype index = columns_.indexOf(fieldName);
    const bool searchable = onRecord() && index >= 0;
    const qint64 from = searchable ? currentRowId() : 0;
    current_ = recordCount() + 1;
    if (!searchable)
        return false;

    // Text against text under BINARY: neither the column's affinity nor its
    // declared collation may make two different addresses equal.
    Statement find = Prepare(db_, QStringLiteral("SELECT %1 FROM main.videos WHERE %1 >= ?1 "
                                                 "AND CAST(%2 AS TEXT) COLLATE BINARY = ?2 "
                                                 "ORDER BY %1")
                                      .arg(rowIdName_, QuoteIdentifier(columns_[index])));
    if (!find)
        return fail(Message(db_));
    sqlite3_bind_int64(find.get(), 1, from);
    BindText(find.get(), 2, value.toString());
    // Records added by someone else since the open are not ours to visit.
    while (sqlite3_step(find.get()) == SQLITE_ROW) {
        const qint64 rowId = sqlite3_column_int64(find.get(), 0);
        const auto found = std::lower_bound(rowIds_.begin(), rowIds_.end(), rowId);
        if (found != rowIds_.end() && *found == rowId) {
            current_ = (found - rowIds_.begin()) + 1;
            return true;
        }
    }
    return false;
}

bool SqliteRecordDatabase::writeField(int position, const QVariant& value)
{
    if (!onRecord())
        return fail(QStringLiteral("no current record"));
    if (position < 1 || position > columns_.size())
        return fail(QStringLiteral("no field %1").arg(position));
    ForgetBlock();
    Statement update = Prepare(db_, QStringLiteral("UPDATE main.videos SET %1 = ?1 WHERE %2 = ?2")
                                        .arg(QuoteIdentifier(columns_[position - 1]), rowIdName_));
    if (!update)
        return fail(Message(db_));
    BindValue(update.get(), 1, value);
    sqlite3_bind_int64(update.get(), 2, currentRowId());
    if (sqlite3_step(update.get()) != SQLITE_DONE)
        return fail(Message(db_));
    return sqlite3_changes(db_) == 1 || fail(QStringLiteral("the current record is gone"));
}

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
    db.reset();
    QFile::remove(file);
    return false;
}

bool AppendQueueRecords(const QString& file, const QStringList& addresses, QString* error)
{
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, error);
    if (!db)
        return false;
    Statement insert = Prepare(db.get(), QStringLiteral("INSERT INTO main.videos (%1, %2) VALUES (?1, 0)")
                                             .arg(QuoteIdentifier(schema.columns[0]),
                                                  QuoteIdentifier(schema.columns[2])));
    if (!insert || !Execute(db.get(), "BEGIN IMMEDIATE")) {
        *error = QStringLiteral("cannot append to %1: %2").arg(file, Message(db.get()));
        return false;
    }
    for (const QString& address : addresses) {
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
        Execute(db.get(), "ROLLBACK");
        return false;
    }
    return true;
}

bool ClearQueueMarks(const QString& file, const QStringList& addresses, qint64* changed,
                     QString* error)
{
    *changed = 0;
    StoreSchema schema;
    Connection db = OpenStore(file, &schema, error);
    if (!db)
        return false;
    const QString mark = QuoteIdentifier(schema.columns[2]);
    // The same comparison as the mark's own search: text against text, byte
    // for byte.
    QString sql = QStringLiteral("UPDATE main.videos SET %1 = 0 WHERE %1 = 1").arg(mark);
    if (!addresses.isEmpty()) {
        sql += QStringLiteral(" AND CAST(%1 AS TEXT) COLLATE BINARY = ?1")
                   .arg(QuoteIdentifier(schema.columns[0]));
    }
    Statement clear = Prepare(db.get(), sql);
    if (!clear || !Execute(db.get(), "BEGIN IMMEDIATE")) {
        *error = QStringLiteral("cannot change %1: %2").arg(file, Message(db.get()));
        return false;
    }
    qint64 cleared = 0;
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

}  // namespace quenda
