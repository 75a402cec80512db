#include "app/queue_list.h"

#include <QGroupBox>
#include <QTreeWidget>

namespace quenda {

QueueList::QueueList(QTreeWidget& list, QGroupBox& caption) : list_(list), caption_(caption) {}

void QueueList::entriesLoaded(const QList<QueueEntry>& entries)
{
    if (entries.isEmpty())
        return;
    // Laid out once for the whole load rather than once a row.
    list_.setUpdatesEnabled(false);
    for (const QueueEntry& entry : entries)
        addRow(entry);
    list_.setUpdatesEnabled(true);
    caption_.setTitle(QStringLiteral("视频地址（剩余") + QString::number(list_.topLevelItemCount()) +
                      QStringLiteral("个）"));
    rowRevealed(list_.topLevelItemCount() - 1);
}

void QueueList::entryAppended(const QueueEntry& entry)
{
    addRow(entry);
}

void QueueList::entryRemoved(int row)
{
    delete list_.takeTopLevelItem(row);
}

void QueueList::rowRevealed(int row)
{
    if (QTreeWidgetItem* item = list_.topLevelItem(row))
        list_.scrollToItem(item);
}

void QueueList::addRow(const QueueEntry& entry)
{
    auto* row = new QTreeWidgetItem(&list_);
    row->setText(0, QString::number(list_.topLevelItemCount()));
    row->setText(1, entry.address);
}

}  // namespace quenda
