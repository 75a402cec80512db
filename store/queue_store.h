#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quenda {

// One unmarked record as the queue loads it.
struct UnmarkedRecord {
    QString address;
    bool addedInWindow = false;  // appended by append(), so percent-encoded
    bool operator==(const UnmarkedRecord&) const = default;
};

// The queue's record store ("max.edb"): one record per page address, in the
// order they were added, each with a downloaded mark. A mark says the
// entry's finished file is in place; marked records are not queued again.
class QueueStore {
public:
    enum class OpenResult {
        Opened,
        Missing,     // there is no such file
        Unreadable,  // the file is no queue store, or cannot be opened for writing
    };

    virtual ~QueueStore() = default;
    virtual OpenResult open(const QString& file) = 0;
    virtual void close() = 0;
    // The unmarked records, in record order, addresses exactly as stored.
    virtual QList<UnmarkedRecord> unmarkedRecords() = 0;
    // The addresses of unmarkedRecords().
    QStringList unmarkedAddresses()
    {
        QStringList addresses;
        for (const UnmarkedRecord& record : unmarkedRecords())
            addresses << record.address;
        return addresses;
    }
    enum class MarkResult {
        Marked,        // on disk when the call returns
        NoSuchRecord,  // no unmarked record holds the address (one typed into the box, say)
        Failed,        // the store refused the write; lastError() says why
    };

    // Marks the first unmarked record whose address equals `address` byte
    // for byte.
    virtual MarkResult markFirstUnmarked(const QString& address) = 0;

    enum class AppendResult {
        Appended,         // on disk when the call returns
        AlreadyUnmarked,  // an unmarked record holds the address already; nothing written
        Failed,           // lastError() says why
    };
    // Appends an unmarked record of an address added in the window, unless
    // an unmarked record already holds it byte for byte.
    virtual AppendResult append(const QString& address) = 0;

    enum class RemoveResult {
        Removed,       // on disk when the call returns
        NoSuchRecord,  // no unmarked record holds the address
        Failed,        // lastError() says why
    };
    // Deletes the first unmarked record whose address equals `address` byte
    // for byte; marked records are history and stay.
    virtual RemoveResult removeFirstUnmarked(const QString& address) = 0;

    // Why the last call failed, for people; empty after a success.
    virtual QString lastError() const = 0;
};

}  // namespace quenda
