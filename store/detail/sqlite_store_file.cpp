/*
 * Opens an existing SQLite queue store for writing, checks the shape of its table videos, and
 * supplies the helpers that the queue store and the store tool share. Those helpers are owning
 * handles that close connections and finalize statements, identifier quoting, wrappers for
 * prepare, exec and bind, conversion of any field to text, and the SQL fragments for a mark and
 * for an address match. OpenStore is the entry point: it opens the file without creating it,
 * refuses a read-only database, sets a busy timeout and full sync, and then lets ReadStoreSchema
 * fill StoreSchema. Later SQL builders splice in the first three column names and the rowid alias
 * it records. Every failure leaves a reason in the caller's error string and returns an empty
 * Connection.
 */
#include "store/detail/sqlite_store_file.h"

#include <QVariant>

#include <sqlite3.h>

namespace quenda::detail {

void ConnectionCloser::operator()(sqlite3* db) const
{
    // Connection's unique_ptr calls this only for a non-null handle. close_v2 defers the real
    // close while statements on the connection remain unfinalized.
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

QString StoreSchema::address() const
{
    // value() gives an empty name instead of failing on a short list, and OpenStore succeeds only
    // after at least three columns were read.
    return QuoteIdentifier(columns.value(0));
}

QString StoreSchema::note() const
{
    return QuoteIdentifier(columns.value(1));
}

QString StoreSchema::mark() const
{
    return QuoteIdentifier(columns.value(2));
}

QString Message(sqlite3* db)
{
    // A null db means sqlite3_open_v2 could not even allocate a connection, so SQLite has no
    // message of its own to give.
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

QString QuoteIdentifier(QString name)
{
    // Doubling each embedded quote keeps the name a single identifier: a column named a"b becomes
    // "a""b".
    name.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

Statement Prepare(sqlite3* db, const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    // The return code is dropped. A failed prepare leaves statement null, so callers test the
    // returned Statement for emptiness and read Message(db) for the reason.
    sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &statement, nullptr);
    return Statement(statement);
}

bool Execute(sqlite3* db, const char* sql)
{
    // sqlite3_exec runs each semicolon-separated statement in turn and stops at the first failure;
    // only full success returns true.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because utf8 is
    // destroyed when this function returns.
    sqlite3_bind_text64(statement, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
}

QString FieldText(sqlite3_stmt* statement, int column)
{
    // Each storage class is converted on its own path. An integer 5 gives "5", a real goes through
    // QVariant's text form, a blob is read as UTF-8 bytes, and NULL falls to default and gives an
    // empty string.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column)).toString();
    case SQLITE_BLOB:
        return QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    default:
        return QString();
    }
}

QString MarkedCondition(const StoreSchema& schema)
{
    // %1 appears twice and arg() fills both. The typeof test keeps text and NULL from ever
    // counting: a stored 1 or 1.0 is a mark, while text '1', NULL, 0 or 2 are not.
    return QStringLiteral("(typeof(%1) IN ('integer', 'real') AND %1 = 1)").arg(schema.mark());
}

QString AddressMatches(const StoreSchema& schema)
{
    // The cast and the forced BINARY collation compare text bytes only. A NOCASE column cannot
    // make 'A' equal 'a', and a stored integer 1 becomes '1', so a bound '01' does not match it.
    return QStringLiteral("CAST(%1 AS TEXT) COLLATE BINARY = ?1").arg(schema.address());
}

namespace {

// Fills schema from main.videos and returns false with a reason in error. It fails when the object
// is missing or is no table, when it has fewer than three visible columns, when the first is not
// named dz, or when no rowid name works.
bool ReadStoreSchema(sqlite3* db, StoreSchema* schema, QString* error)
{
    // Reading the schema is the first real access: only here does a file
    // that is not a database at all show itself.
    Statement kind = Prepare(db, QStringLiteral(
        "SELECT type FROM main.sqlite_master WHERE name = 'videos' COLLATE NOCASE"));
    // A failed prepare here is usually the first sign that the file is not a database at all;
    // SQLite's message is passed on.
    if (!kind) {
        *error = QStringLiteral("not a queue store: %1").arg(Message(db));
        return false;
    }
    const int step = sqlite3_step(kind.get());
    // SQLITE_DONE with no row means no object of that name exists in any letter case. Any other
    // code is a read error, such as a locked or damaged file.
    if (step != SQLITE_ROW) {
        *error = step == SQLITE_DONE ? QStringLiteral("not a queue store: it has no table videos")
                                     : QStringLiteral("not a queue store: %1").arg(Message(db));
        return false;
    }
    // An index, view or trigger may carry the name videos, and only a real table has the rowids
    // and writable rows used later.
    if (qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0)), "table") != 0) {
        *error = QStringLiteral("not a queue store: videos is not a table");
        return false;
    }

    // table_xinfo, unlike table_info, also lists generated and hidden columns. Result column 1 is
    // the name and column 6 is the hidden flag.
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
    // The match on dz is exact and case-sensitive. Columns beyond the third are kept in the list,
    // but the accessors read only the first three.
    if (schema->columns.size() < 3 || schema->columns.first() != QLatin1String("dz")) {
        *error = QStringLiteral("not a queue store: the table videos needs at least three columns, "
                                "the first named dz");
        return false;
    }

    // A column may take the name rowid; SQLite keeps two more names for it.
    schema->rowIdName.clear();
    // Takes the first alias that no column has claimed in any letter case. A table with a column
    // named rowid falls back to _rowid_, and then to oid.
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        if (!schema->columns.contains(QLatin1String(candidate), Qt::CaseInsensitive)) {
            schema->rowIdName = QLatin1String(candidate);
            break;
        }
    }
    // The name is empty when all three aliases are taken. The trial SELECT also fails for a
    // WITHOUT ROWID table, which has no implicit rowid.
    if (schema->rowIdName.isEmpty()
        || !Prepare(db, QStringLiteral("SELECT %1 FROM main.videos LIMIT 0").arg(schema->rowIdName))) {
        *error = QStringLiteral("not a queue store: the table videos has no record order");
        return false;
    }
    return true;
}

}  // namespace

// Returns an open Connection only after every check has passed. Each early return drops the
// handle, and ConnectionCloser closes it.
Connection OpenStore(const QString& file, StoreSchema* schema, QString* error)
{
    error->clear();
    if (file.isEmpty()) {
        // SQLite would open a temporary database of its own.
        *error = QStringLiteral("no file name given");
        return {};
    }
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file stays missing.
    const int opened = sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Wrapping the handle at once closes it on failure too, since sqlite3_open_v2 usually hands
    // back a handle even when it fails.
    Connection db(raw);
    if (opened != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(file, Message(raw));
        return {};
    }
    // Opening READWRITE silently falls back to read-only when the file cannot be written, so this
    // check is what turns such a file into a refusal.
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
        *error = QStringLiteral("cannot open %1 for writing").arg(file);
        return {};
    }
    // Waits up to five seconds for another connection's lock, such as the store tool writing,
    // instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), 5000);
    // Each write commits on its own and is on disk when the commit returns.
    if (!Execute(db.get(), "PRAGMA synchronous = FULL") || !ReadStoreSchema(db.get(), schema, error)) {
        if (error->isEmpty())
            *error = QStringLiteral("not a queue store: %1").arg(Message(db.get()));
        return {};
    }
    return db;
}

}  // namespace quenda::detail
