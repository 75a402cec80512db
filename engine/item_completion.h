#pragma once

#include <QtGlobal>

namespace quenda {

struct DownloadItem;
struct Engine;

// The download task's notifications for one item's transfer: 3 stores the
// size, 4 completes the item and runs its crop job, 18 retries the head
// entry in five seconds. Always answers 1.
int HandleDownloadEvent(Engine& engine, const DownloadItem& item, int code, qint64 value1,
                        qint64 value2, qint64 value3, qint64 value4);

}  // namespace quenda
