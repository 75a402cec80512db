/*
 * Mirrors VideoQueue changes into the queue tree widget. Each row stores its entry id under a user
 * role so later removals can map selected rows back to queue entries.
 */
#include "app/queue_list.h"

#include <QGroupBox>
#include <QTreeWidget>

namespace quenda {

namespace {

constexpr int kEntryIdRole = Qt::UserRole;

}  // namespace

QueueList::QueueList(QTreeWidget& list, QGroupBox& caption) : list_(list), caption_(caption) {}

void QueueList::entriesLoaded(const QList<QueueEntry>& entries)
{
    // An empty load changes nothing the window shows.
    if (entries.isEmpty())
        return;
    // Laid out once for the whole load rather than once a row.
    list_.setUpdatesEnabled(false);
    for (const QueueEntry& entry : entries)
        addRow(entry);
    list_.setUpdatesEnabled(true);
    countRows();
    // Scrolls to the last row of the whole list once the load is done.
    rowRevealed(list_.topLevelItemCount() - 1);
}

void QueueList::entryAppended(const QueueEntry& entry)
{
    addRow(entry);
    countRows();
}

void QueueList::entryRemoved(int row)
{
    // takeTopLevelItem answers null for a row out of range, and deleting null does nothing.
    delete list_.takeTopLevelItem(row);
    countRows();
}

void QueueList::rowRevealed(int row)
{
    if (QTreeWidgetItem* item = list_.topLevelItem(row))
        list_.scrollToItem(item);
}

quint64 QueueList::EntryId(const QTreeWidgetItem& row)
{
    // A row without a stored id reads as 0.
    return row.data(0, kEntryIdRole).toULongLong();
}

void QueueList::addRow(const QueueEntry& entry)
{
    auto* row = new QTreeWidgetItem(&list_);
    // The new row is already counted here, so the first row reads 1. Numbers are not redone after
    // removals: removing the first of rows 1,2,3 and appending one shows 2,3,3.
    row->setText(0, QString::number(list_.topLevelItemCount()));
    row->setText(1, entry.shownAddress());
    row->setData(0, kEntryIdRole, entry.id);
}

void QueueList::countRows()
{
    caption_.setTitle(QStringLiteral("视频地址（剩余") + QString::number(list_.topLevelItemCount()) +
                      QStringLiteral("个）"));
}

}  // namespace quenda
