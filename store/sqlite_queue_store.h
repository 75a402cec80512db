#pragma once

#include "store/queue_store.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;

namespace quenda {

// The queue store as an SQLite file holding the table `videos`: records in
// rowid order, fields in column order (1 `dz` the address, 2 a note, 3
// `downloaded` the mark). No lock is held between calls, so the store tool
// may change the file while the program has it open.
class SqliteQueueStore final : public QueueStore {
public:
    SqliteQueueStore() = default;
    ~SqliteQueueStore() override;
    SqliteQueueStore(const SqliteQueueStore&) = delete;
    SqliteQueueStore& operator=(const SqliteQueueStore&) = delete;

    // Reads every record once: a store whose records cannot be read through
    // is Unreadable here rather than a short queue later.
    OpenResult open(const QString& file) override;
    void close() override;
    // The first call after open() gives the records as open() read them;
    // later calls read the file again. Empty when the store is not open or
    // the read failed (lastError() says why).
    QList<UnmarkedRecord> unmarkedRecords() override;
    MarkResult markFirstUnmarked(const QString& address) override;
    // The record's note (field 2) says it was added in the window.
    AppendResult append(const QString& address) override;
    RemoveResult removeFirstUnmarked(const QString& address) override;

    // Why the last open, read or mark failed, for people rather than for code.
    QString lastError() const override { return lastError_; }

private:
    bool readUnmarked(QList<UnmarkedRecord>* records);
    bool isOpen();

    sqlite3* db_ = nullptr;
    QString loadSql_;
    QString markSql_;
    QString appendSql_;
    QString appendWithoutNoteSql_;
    QString removeSql_;
    std::optional<QList<UnmarkedRecord>> readAtOpen_;
    QString lastError_;
};

// One record as the store tool lists it.
struct QueueRecord {
    QString address;
    QString downloaded;  // field 3 as text: "1", "0", "" for NULL, or whatever else it holds
    bool marked = false;  // field 3 is a mark, so the queue leaves the record out
    bool operator==(const QueueRecord&) const = default;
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

// Every record of the store, marked or not, in record order.
bool ReadQueueRecords(const QString& file, QList<QueueRecord>* records, QString* error);

}  // namespace quenda
