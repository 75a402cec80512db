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
    const QStringList addresses = store_.unmarkedAddresses();
    loaded.reserve(addresses.size());
    for (const QString& address : addresses)
        loaded.append(makeEntry(address, false));
    entries_.append(loaded);
    if (observer_)
        observer_->entriesLoaded(loaded);
    return LoadResult::Loaded;
}

void VideoQueue::close()
{
    store_.close();
}

void VideoQueue::appendTyped(const QString& encodedAddress)
{
    entries_.append(makeEntry(encodedAddress, true));
    if (observer_) {
        observer_->entryAppended(entries_.last());
        observer_->rowRevealed(count() - 1);
    }
}

void VideoQueue::remove(quint64 id)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [id](const QueueEntry& entry) { return entry.id == id; });
    if (found == entries_.end())
        return;
    const int row = int(found - entries_.begin());
    entries_.erase(found);
    if (observer_)
        observer_->entryRemoved(row);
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

}  // namespace quenda
