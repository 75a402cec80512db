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
    enum class MarkResult {
        Marked,        // on disk when the call returns
        NoSuchRecord,  // no unmarked record holds the address (one typed into the box, say)
        Failed,        // the store refused the write; lastError() says why
    };

    // Marks the first unmarked record whose address equals `address` byte
    // for byte.
    virtual MarkResult markFirstUnmarked(const QString& address) = 0;
    // Why the last open or mark failed, for people; empty after a success.
    virtual QString lastError() const = 0;
};

}  // namespace quenda
