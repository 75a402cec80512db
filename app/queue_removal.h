#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

class QTreeWidget;

namespace quenda {

class StatusList;
class VideoQueue;

// Gives the queue list several-row selection and its one action, in the
// context menu and on the Delete key: `onRemove` runs for either.
void InstallQueueRemoval(QTreeWidget& list, std::function<void()> onRemove);

// The selected rows' entries leave the list and the store, one status row
// each. `inHand` is the entry the engine works on: it stays, with a row.
void RemoveSelectedEntries(const QTreeWidget& list, VideoQueue& queue, std::optional<quint64> inHand,
                           StatusList& status);

}  // namespace quenda
