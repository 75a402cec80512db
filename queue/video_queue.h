#pragma once

#include <QHash>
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
// record store it was loaded from, which afterwards receives the marks and
// the user's own additions and removals.
class VideoQueue {
public:
    enum class LoadResult { Loaded, StoreMissing, StoreUnreadable };
    enum class AddResult {
        Added,           // in the list and in the store
        AlreadyQueued,   // the list holds it already; nothing changed
        AddedNotStored,  // in the list for this run only; storeError() says why
    };
    enum class WithdrawResult {
        Withdrawn,      // out of the list and, where it had one, its record out of the store
        StoreRefused,   // still in the list; storeError() says why
        NotQueued,
    };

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

    // Appends an address typed into the box, in its percent-encoded form,
    // and stores it so that a later start goes on with it. An address the
    // list already holds, as sent or as shown, is not added again.
    AddResult appendTyped(const QString& encodedAddress);
    // Takes the entry out of the list; its record in the store is not touched.
    void remove(quint64 id);
    // The user takes the entry out: its first unmarked record goes from the
    // store, then the entry from the list.
    WithdrawResult withdraw(quint64 id);
    void revealHead();
    // Marks the first unmarked record of this address in the store.
    QueueStore::MarkResult markDownloaded(const QString& address);
    // Why the store refused the last mark, for people.
    QString storeError() const;

private:
    QueueEntry makeEntry(const QString& address, bool addedByBox);
    bool holds(const QueueEntry& entry);
    void tally(const QueueEntry& entry, int change);

    QueueStore& store_;
    QueueObserver* observer_ = nullptr;
    QList<QueueEntry> entries_;
    quint64 lastId_ = 0;
    // How many entries hold each address, as sent and as shown, so that a
    // long paste over a long list stays quick.
    QHash<QString, int> sentCounts_;
    QHash<QString, int> shownCounts_;
    bool tallied_ = false;
};

}  // namespace quenda
