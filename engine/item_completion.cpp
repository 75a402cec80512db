#include "engine/item_completion.h"

#include <QLabel>

#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "engine/progress_label.h"
#include "engine/status_log.h"
#include "engine/work_files.h"
#include "platform/download_task.h"
#include "platform/interval_timer.h"
#include "platform/services.h"
#include "postproc/crop_job.h"
#include "postproc/crop_profile.h"
#include "postproc/pumping_delay.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

constexpr int kRetryDelayMs = 5000;
constexpr int kNextEntryDelayMs = 2000;
constexpr int kMaxFailedConversions = 2;
constexpr int kDeleteLimitMs = 10000;

void ArmNextEntry(Engine& engine)
{
    engine.controls.循环时钟.setIntervalMs(kNextEntryDelayMs);
}

void RemoveDownload(Engine& engine, const DownloadItem& item)
{
    const QString download = WorkFilePath(item.saveFolder, kDownloadFile);
    if (!DeleteUntilGone(download, kDeleteLimitMs))
        engine.log.append(QStringLiteral("无法删除下载文件“") + download + QStringLiteral("”！"));
}

// What follows a crop job: the mark and the next entry for a finished clip,
// the same clip once more after a first failed conversion, otherwise the
// entry is given up. The download goes only once its fate is settled.
void FollowCropOutcome(Engine& engine, DownloadItem item, const CropOutcome& outcome)
{
    switch (outcome.kind) {
    case CropOutcome::Kind::Finished:
        // Written before anything lets the window's events run, so that a
        // close cannot come between the finished file and its mark.
        engine.queue.markDownloaded(item.pageAddress);
        RemoveDownload(engine, item);
        ArmNextEntry(engine);
        return;
    case CropOutcome::Kind::FailedConversion:
        engine.log.append(item.clipTitle + QStringLiteral(" 视频转换失败（") + outcome.failure +
                          QStringLiteral("）！"));
        item.failedConversions += 1;
        // Paused, the clip is not downloaded again; the entry ends with a row.
        if (item.failedConversions < kMaxFailedConversions && engine.state.running) {
            StartDownload(engine, item);
            return;
        }
        break;
    case CropOutcome::Kind::ConverterMissing:
        // Another download of the clip cannot bring a converter.
        break;
    }
    engine.log.append(item.clipTitle + QStringLiteral(" 视频转换失败，已跳过该视频！"));
    RemoveDownload(engine, item);
    ArmNextEntry(engine);
}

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
    engine.controls.下载进度时钟.setIntervalMs(0);
    // Without a size notice the amount received is this clip's size.
    const qint64 size =
        engine.state.clipSize > 0 ? engine.state.clipSize : engine.services.download.received();
    engine.controls.下载标签.setText(CompletedLabelText(size / 1024));
    if (ownsHead)
        engine.queue.dropHead();
    PumpingDelay(1000);
    DownloadItem finished = item;
    finished.rowDropped = true;
    const CropOutcome outcome = SelectCropProfile(engine, finished);
    FollowCropOutcome(engine, finished, outcome);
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
