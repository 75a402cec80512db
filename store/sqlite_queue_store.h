#pragma once

#include "store/queue_store.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quenda {

// The queue store as an SQLite file holding the table `videos`: records in
// rowid order, fields in column order (1 `dz`, 2 a note, 3 `downloaded`).
class SqliteRecordDatabase final : public RecordDatabase {
public:
    SqliteRecordDatabase() = default;
    ~SqliteRecordDatabase() override;
    SqliteRecordDatabase(const SqliteRecordDatabase&) = delete;
    SqliteRecordDatabase& operator=(const SqliteRecordDatabase&) = delete;

    bool open(const QString& file) override;
    void close() override;
    qint64 recordCount() const override;
    void goTo(qint64 record) override;
    void skip(qint64 count) override;
    QVariant readField(int position) const override;
    QVariant readField(const QString& name) const override;
    bool findFromCurrent(const QString& fieldName, const QVariant& value) override;
    bool writeField(int position, const QVariant& value) override;

    bool isOpen() const { return db_ != nullptr; }
    // Why the last open or write failed, for people rather than for code.
    QString lastError() const { return lastError_; }

private:
    bool onRecord() const;
    void ReadBlock(qint64 first) const;
    void ForgetBlock();
    qint64 currentRowId() const { return rowIds_[static_cast<size_t>(current_ - 1)]; }
    bool fail(const QString& message);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* readRow_ = nullptr;
    QStringList columns_;
    QString rowIdName_;
    std::vector<qint64> rowIds_;
    qint64 current_ = 0;
    // Values of the records from blockFirst_ on (1-based); a record that has
    // gone since the open has no values.
    mutable std::vector<std::vector<QVariant>> block_;
    mutable qint64 blockFirst_ = 0;
    QString lastError_;
};

// Makes a new store with no records; fails when the file already exists.
bool CreateQueueStore(const QString& file, QString* error);

// Appends one record per address, in order, unmarked; all or nothing.
bool AppendQueueRecords(const QString& file, const QStringList& addresses, QString* error);

// Clears the downloaded mark of every record whose address equals one of
// `addresses` exactly, or of every record when the list is empty; all or
// nothing. `changed` receives how many records had a mark to clear.
bool ClearQueueMarks(const QString& file, const QStringList& addresses, qint64* changed,
                     QString* error);

}  // namespace quenda
