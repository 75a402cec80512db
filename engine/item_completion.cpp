#include "engine/item_completion.h"

#include <QLabel>

#include "engine/engine.h"
#include "engine/progress_label.h"
#include "engine/status_log.h"
#include "platform/interval_timer.h"
#include "postproc/crop_profile.h"
#include "postproc/pumping_delay.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

constexpr int kRetryDelayMs = 5000;

void CompleteItem(Engine& engine, const DownloadItem& item)
{
    const bool outerFinishing = engine.state.finishingItem;
    engine.state.finishingItem = true;
    // A re-entry still pending from an earlier break-off would take the next
    // entry in the middle of this item's crop job.
    engine.controls.循环时钟.setIntervalMs(0);
    // A repeated download, or a transfer whose entry was dropped meanwhile,
    // must leave the entry that now stands at the head alone.
    const bool ownsHead = HeadRowBelongsTo(engine, item);
    if (ownsHead)
        engine.queue.markDownloaded();
    engine.controls.下载进度时钟.setIntervalMs(0);
    engine.controls.下载标签.setText(CompletedLabelText(engine.state.clipSize / 1024));
    if (ownsHead)
        engine.queue.dropHead();
    PumpingDelay(1000);
    DownloadItem finished = item;
    finished.rowDropped = true;
    SelectCropProfile(engine, finished);
    engine.state.finishingItem = outerFinishing;
}

}  // namespace

int HandleDownloadEvent(Engine& engine, const DownloadItem& item, int code, qint64, qint64 value2,
                        qint64, qint64)
{
    if (code == DownloadEvent::BrokeOff) {
        // The retry resolves the head entry; a repeated download's own row is
        // gone, so that item ends here, with a row, rather than silently.
        if (item.rowDropped && !engine.state.skipFlag) {
            engine.log.append(item.clipTitle + QStringLiteral(" 重新下载中断，已跳过该视频！"));
            engine.controls.下载进度时钟.setIntervalMs(0);
        }
        engine.controls.循环时钟.setIntervalMs(kRetryDelayMs);
        return 1;
    }
    if (engine.state.skipFlag)
        return 1;
    if (code == DownloadEvent::SizeKnown)
        engine.state.clipSize = value2;
    else if (code == DownloadEvent::Finished)
        CompleteItem(engine, item);
    return 1;
}

}  // namespace quenda
