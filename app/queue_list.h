#pragma once

#include "queue/video_queue.h"

class QGroupBox;
class QTreeWidget;

namespace quenda {

// Shows the queue in 视频文档: one row per entry, numbered by the row count
// when it was added, the address as queued; the load's count in the
// caption of 视频分组框.
class QueueList final : public QueueObserver {
public:
    QueueList(QTreeWidget& list, QGroupBox& caption);

    void entriesLoaded(const QList<QueueEntry>& entries) override;
    void entryAppended(const QueueEntry& entry) override;
    void entryRemoved(int row) override;
    void rowRevealed(int row) override;

private:
    void addRow(const QueueEntry& entry);

    QTreeWidget& list_;
    QGroupBox& caption_;
};

}  // namespace quenda
