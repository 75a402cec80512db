#pragma once

#include <QString>

#include "platform/download_task.h"

namespace quenda {

// One queue entry on its way from download to finished file. The completion
// and the crop job work on these copies, so a start click that resolves
// another entry in the meantime can never give this clip another's name.
struct DownloadItem {
    QString clipAddress;
    QString clipTitle;
    QString saveFolder;       // where the download went; the crop job works there
    bool rowDropped = false;  // its row already left the list (a repeated download)
    int failedConversions = 0;
    QString pageAddress;  // the queue entry it was resolved from
};

struct EngineState {
    bool running = false;
    QString clipAddress;
    QString clipTitle;
    int reconnectCount = 0;
    bool skipFlag = false;
    qint64 clipSize = 0;
    DownloadParams downloadParams;
    // The item whose download was started last.
    DownloadItem currentItem;
    // From a download's completion to the end of its crop job: the work files
    // then belong to that item, so no click clears them and no other entry is
    // resolved until the job has ended.
    bool finishingItem = false;
};

}  // namespace quenda
