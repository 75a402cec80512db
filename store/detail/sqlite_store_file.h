#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace quenda::detail {

struct ConnectionCloser {
    void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// What the table `videos` of an opened store looks like: its fields in
// column order and a name that reaches its record order.
struct StoreSchema {
    QStringList columns;
    QString rowIdName;

    QString address() const;  // field 1, quoted
    QString note() const;     // field 2, quoted
    QString mark() const;     // field 3, quoted
};

// SQLite's own words for the last failure on `db`.
QString Message(sqlite3* db);
// Only for names already found among the table's own columns.
QString QuoteIdentifier(QString name);
Statement Prepare(sqlite3* db, const QString& sql);
bool Execute(sqlite3* db, const char* sql);
void BindText(sqlite3_stmt* statement, int index, const QString& text);
// A field as text, the way the list tool has always shown it: NULL empty,
// numbers in Qt's notation.
QString FieldText(sqlite3_stmt* statement, int column);

// True for a record whose field 3 is a mark. Only the number 1 the program
// writes counts (an integer or a real equal to 1); text, NULL or any other
// number leaves the entry to be run.
QString MarkedCondition(const StoreSchema& schema);
// The note of a record the window appended: it was percent-encoded there.
inline constexpr char kWindowNote[] = "quenda:window";

// True for a record whose address equals ?1 byte for byte: text against
// text, so neither the column's affinity nor its collation can make two
// different addresses equal.
QString AddressMatches(const StoreSchema& schema);

// Opens an existing store for writing and reads its schema. Refuses, with
// the reason in `error` and the file untouched, a missing file, a file that
// is no store, and a store that cannot be written.
Connection OpenStore(const QString& file, StoreSchema* schema, QString* error);

}  // namespace quenda::detail
