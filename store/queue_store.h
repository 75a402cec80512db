#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quenda {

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
    // The addresses of the unmarked records, in record order, exactly as stored.
    virtual QStringList unmarkedAddresses() = 0;
    // Marks the first unmarked record whose address equals `address` byte
    // for byte; the mark is on disk when this returns. False when no record
    // matched or the write failed.
    virtual bool markFirstUnmarked(const QString& address) = 0;
};

}  // namespace quenda
