#include "engine/item_completion.h"

#include <QLabel>

#include <cerrno>

#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "engine/progress_label.h"
#include "engine/status_log.h"
#include "platform/interval_timer.h"
#include "engine/work_files.h"
#include "platform/file_system.h"
#include "postproc/crop_profile.h"
#include "postproc/pumping_delay.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

constexpr int kRetryDelayMs = 5000;

void CompleteItem(Engine& engine, const DownloadItem& item)
{
    // A transfer into a folder removed meanwhile completes into nowhere: the
    // open file outlives its name. The folder is the lasting cause.
    if (!FileExists(WorkFilePath(item.saveFolder, kDownloadFile))) {
        PauseOnUnwritableTarget(engine, item, ENOENT);
        return;
    }
    const bool outerFinishing = engine.state.finishingItem;
    engine.state.finishingItem = true;
    engine.state.phase = ItemPhase::Finishing;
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
    // The job armed the loop timer or started its clip's download again.
    if (engine.state.phase == ItemPhase::Finishing && !outerFinishing)
        engine.state.phase = ItemPhase::Idle;
}

// The component has given the transfer up for good: a lasting cause at the
// target stops the engine, since every later entry would fail the same way;
// a cause of the clip's own skips it at once.
void EndFailedDownload(Engine& engine, const DownloadItem& item, DownloadFailure failure,
                       qint64 detail)
{
    switch (failure) {
    case DownloadFailure::TargetUnwritable:
        PauseOnUnwritableTarget(engine, item, int(detail));
        return;
    case DownloadFailure::HttpStatus:
        SkipDownload(engine, item,
                     QStringLiteral("下载失败（HTTP %1），已跳过该视频！").arg(detail));
        return;
    case DownloadFailure::RetriesUsedUp:
        SkipDownload(engine, item,
                     // The last status counts only when it was an error: a
                     // body cut short after "200" is a break-off.
                     detail >= 400
                         ? QStringLiteral("下载多次失败（HTTP %1），已跳过该视频！").arg(detail)
                         : QStringLiteral("下载连接多次中断，已跳过该视频！"));
        return;
    }
    SkipDownload(engine, item, QStringLiteral("下载失败，已跳过该视频！"));
}

}  // namespace

int HandleDownloadEvent(Engine& engine, const DownloadItem& item, int code, qint64 value1,
                        qint64 value2, qint64, qint64)
{
    if (code == DownloadEvent::BrokeOff) {
        // The retry resolves the head entry; a repeated download's own row is
        // gone, so that item ends here, with a row, rather than silently.
        if (item.rowDropped && !engine.state.skipFlag) {
            engine.log.append(item.clipTitle + QStringLiteral(" 重新下载中断，已跳过该视频！"));
            LogSkippedEntry(engine, item.clipTitle, item.pageShown);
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
    else if (code == DownloadEvent::Failed)
        EndFailedDownload(engine, item, DownloadFailure(value1), value2);
    return 1;
}

}  // namespace quenda
