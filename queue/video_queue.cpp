#include "queue/video_queue.h"

#include <algorithm>


namespace quenda {

VideoQueue::VideoQueue(QueueStore& store) : store_(store) {}

VideoQueue::LoadResult VideoQueue::load(const QString& storeFile)
{
    switch (store_.open(storeFile)) {
    case QueueStore::OpenResult::Missing:
        return LoadResult::StoreMissing;
    case QueueStore::OpenResult::Unreadable:
        return LoadResult::StoreUnreadable;
    case QueueStore::OpenResult::Opened:
        break;
    }
    QList<QueueEntry> loaded;
    const QList<UnmarkedRecord> records = store_.unmarkedRecords();
    loaded.reserve(records.size());
    for (const UnmarkedRecord& record : records)
        loaded.append(makeEntry(record.address, record.addedInWindow));
    for (const QueueEntry& entry : loaded)
        tally(entry, 1);
    entries_.append(loaded);
    if (observer_)
        observer_->entriesLoaded(loaded);
    return LoadResult::Loaded;
}

void VideoQueue::close()
{
    store_.close();
}

VideoQueue::AddResult VideoQueue::appendTyped(const QString& encodedAddress)
{
    const QueueEntry entry = makeEntry(encodedAddress, true);
    if (holds(entry))
        return AddResult::AlreadyQueued;
    // An unmarked record of it may be in the store already (an entry skipped
    // earlier in this run): that record is this entry's, not stored twice.
    const bool stored = store_.append(encodedAddress) != QueueStore::AppendResult::Failed;
    entries_.append(entry);
    tally(entry, 1);
    if (observer_) {
        observer_->entryAppended(entries_.last());
        observer_->rowRevealed(count() - 1);
    }
    return stored ? AddResult::Added : AddResult::AddedNotStored;
}

void VideoQueue::remove(quint64 id)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [id](const QueueEntry& entry) { return entry.id == id; });
    if (found == entries_.end())
        return;
    const int row = int(found - entries_.begin());
    tally(*found, -1);
    entries_.erase(found);
    if (observer_)
        observer_->entryRemoved(row);
}

VideoQueue::WithdrawResult VideoQueue::withdraw(quint64 id)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [id](const QueueEntry& entry) { return entry.id == id; });
    if (found == entries_.end())
        return WithdrawResult::NotQueued;
    // Out of the list but left in the store, it would come back at the next
    // start; an entry that never reached the store has nothing there to take.
    if (store_.removeFirstUnmarked(found->address) == QueueStore::RemoveResult::Failed)
        return WithdrawResult::StoreRefused;
    remove(id);
    return WithdrawResult::Withdrawn;
}

void VideoQueue::revealHead()
{
    if (observer_ && !entries_.isEmpty())
        observer_->rowRevealed(0);
}

QueueStore::MarkResult VideoQueue::markDownloaded(const QString& address)
{
    return store_.markFirstUnmarked(address);
}

QString VideoQueue::storeError() const
{
    return store_.lastError();
}

QueueEntry VideoQueue::makeEntry(const QString& address, bool addedByBox)
{
    return QueueEntry{++lastId_, address, addedByBox};
}

// The same page whether the service would get the same text or the user
// sees the same text: a stored "%61" and a typed "a" are one address.
bool VideoQueue::holds(const QueueEntry& entry)
{
    // Counted from the first addition on, so a load that no addition
    // follows costs nothing more.
    if (!tallied_) {
        tallied_ = true;
        for (const QueueEntry& queued : entries_)
            tally(queued, 1);
    }
    return sentCounts_.value(entry.address) > 0 || shownCounts_.value(entry.shownAddress()) > 0;
}

void VideoQueue::tally(const QueueEntry& entry, int change)
{
    if (!tallied_)
        return;
    sentCounts_[entry.address] += change;
    shownCounts_[entry.shownAddress()] += change;
}

}  // namespace quenda
