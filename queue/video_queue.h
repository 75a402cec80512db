#pragma once

#include <QList>
#include <QString>

#include "queue/queue_entry.h"
#include "store/queue_store.h"

namespace quenda {

// What the list that shows the queue hears of it.
class QueueObserver {
public:
    // The load put these entries at the end, in store order.
    virtual void entriesLoaded(const QList<QueueEntry>& entries) = 0;
    virtual void entryAppended(const QueueEntry& entry) = 0;
    virtual void entryRemoved(int row) = 0;
    virtual void rowRevealed(int row) = 0;

protected:
    ~QueueObserver() = default;
};

// The queue of page addresses: the working list (the head first) and the
// record store it was loaded from, which afterwards only receives the marks.
class VideoQueue {
public:
    enum class LoadResult { Loaded, StoreMissing, StoreUnreadable };

    explicit VideoQueue(QueueStore& store);
    void setObserver(QueueObserver* observer) { observer_ = observer; }

    // Queues the unmarked records of the store, in store order, exactly as
    // stored. On a failure nothing is queued.
    LoadResult load(const QString& storeFile);
    void close();

    int count() const { return int(entries_.size()); }
    bool isEmpty() const { return entries_.isEmpty(); }
    // Only while the queue is not empty.
    const QueueEntry& head() const { return entries_.first(); }
    const QList<QueueEntry>& entries() const { return entries_; }

    // Appends an address typed into the box, in its percent-encoded form.
    void appendTyped(const QString& encodedAddress);
    // Takes the entry out of the list; its record in the store is not touched.
    void remove(quint64 id);
    void revealHead();
    // Marks the first unmarked record of this address in the store.
    QueueStore::MarkResult markDownloaded(const QString& address);
    // Why the store refused the last mark, for people.
    QString storeError() const;

private:
    QueueEntry makeEntry(const QString& address, bool addedByBox);

    QueueStore& store_;
    QueueObserver* observer_ = nullptr;
    QList<QueueEntry> entries_;
    quint64 lastId_ = 0;
};

}  // namespace quenda
