#pragma once

#include "queue/video_queue.h"

class QGroupBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace quenda {

// Shows the queue in 视频文档: one row per entry, numbered by the row count
// when it was added, the address as the user knows it; the caption of
// 视频分组框 counts the rows after every change. Until the first change the
// caption is the window's own.
class QueueList final : public QueueObserver {
public:
    QueueList(QTreeWidget& list, QGroupBox& caption);

    void entriesLoaded(const QList<QueueEntry>& entries) override;
    void entryAppended(const QueueEntry& entry) override;
    void entryRemoved(int row) override;
    void rowRevealed(int row) override;

    // The id of the entry a row shows.
    static quint64 EntryId(const QTreeWidgetItem& row);

private:
    void addRow(const QueueEntry& entry);
    void countRows();

    QTreeWidget& list_;
    QGroupBox& caption_;
};

}  // namespace quenda
