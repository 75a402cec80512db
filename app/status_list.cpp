/*
 * Appends rows to the status tree widget, each stamped with the injected clock's time, and reads
 * messages back by row.
 */
#include "app/status_list.h"

#include <QTreeWidget>

#include "platform/clock.h"

namespace quenda {

StatusList::StatusList(QTreeWidget& list, const Clock& clock) : list_(list), clock_(clock) {}

void StatusList::append(const QString& message)
{
    auto* row = new QTreeWidgetItem(&list_);
    row->setText(0, clock_.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    row->setText(1, message);
    // The last top-level item is always the row just added, so the newest row is scrolled into
    // view.
    list_.scrollToItem(list_.topLevelItem(list_.topLevelItemCount() - 1));
}

int StatusList::rowCount() const
{
    return list_.topLevelItemCount();
}

QString StatusList::message(int row) const
{
    const QTreeWidgetItem* item = list_.topLevelItem(row);
    // A row out of range answers an empty string.
    return item != nullptr ? item->text(1) : QString();
}

}  // namespace quenda
