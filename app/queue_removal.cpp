/*
 * Adds deletion to the queue list. A context-menu action and a Delete-key filter run the same
 * callback. RemoveSelectedEntries withdraws the selected entries from the queue, writing one
 * status row each. The entry currently in hand is refused, and ids no longer queued are skipped.
 */
#include "app/queue_removal.h"

#include <QAction>
#include <QKeyEvent>
#include <QTreeWidget>

#include <algorithm>

#include "app/queue_list.h"
#include "app/status_list.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

// The Delete key on the list itself: in the address box it deletes text.
class DeleteKey final : public QObject {
public:
    DeleteKey(QObject* parent, std::function<void()> onPress) : QObject(parent), onPress_(std::move(onPress)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true consumes the key, so the list's own key handling never sees it.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            onPress_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onPress_;
};

}  // namespace

void InstallQueueRemoval(QTreeWidget& list, std::function<void()> onRemove)
{
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With ActionsContextMenu the right-click menu lists the widget's actions, and here only this
    // one is added.
    list.setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* action = new QAction(QStringLiteral("删除选中的视频地址"), &list);
    action->setObjectName(QStringLiteral("删除视频地址"));
    // onRemove is copied into this lambda before it is moved into the filter below. The reverse
    // order would leave the lambda holding an empty function.
    QObject::connect(action, &QAction::triggered, &list, [onRemove] { onRemove(); });
    list.addAction(action);
    // The filter and the action are both children of the list and are destroyed with it.
    list.installEventFilter(new DeleteKey(&list, std::move(onRemove)));
}

void RemoveSelectedEntries(const QTreeWidget& list, VideoQueue& queue, std::optional<quint64> inHand,
                           StatusList& status)
{
    // In list order, whatever order they were picked in; ids, since every
    // removal moves the rows after it.
    QList<QTreeWidgetItem*> selected = list.selectedItems();
    // Sorting by row index puts the picks in list order. For example, picking row 3 and then row 1
    // handles row 1 first.
    std::sort(selected.begin(), selected.end(), [&list](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return list.indexOfTopLevelItem(a) < list.indexOfTopLevelItem(b);
    });
    // Ids and shown text are all gathered before any withdrawal. The loop then never reads a row
    // item that a withdrawal has moved or removed.
    QList<std::pair<quint64, QString>> picked;
    for (const QTreeWidgetItem* row : selected)
        picked.append({QueueList::EntryId(*row), row->text(1)});

    for (const auto& [id, shown] : picked) {
        // An empty inHand never equals an id, so when nothing is in hand every pick goes to
        // withdraw.
        if (inHand == id) {
            status.append(QStringLiteral("正在处理的视频地址不能删除：") + shown);
            continue;
        }
        switch (queue.withdraw(id)) {
        case VideoQueue::WithdrawResult::Withdrawn:
            status.append(QStringLiteral("已删除视频地址：") + shown);
            break;
        case VideoQueue::WithdrawResult::StoreRefused:
            // The entry and its row stay in place, and the store's own error text is shown in the
            // status row.
            status.append(QStringLiteral("无法从max.edb删除视频地址：") + shown + QStringLiteral("（") +
                          queue.storeError() + QStringLiteral("），已留在列表中"));
            break;
        // An id that is no longer queued is skipped without a status row.
        case VideoQueue::WithdrawResult::NotQueued:
            break;
        }
    }
}

}  // namespace quenda
