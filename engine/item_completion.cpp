#include "engine/item_completion.h"

#include <QLabel>

#include <cerrno>

#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "engine/progress_label.h"
#include "app/status_list.h"
#include "postproc/work_files.h"
#include "download/downloader.h"
#include "platform/file_system.h"
#include "platform/interval_timer.h"
#include "platform/services.h"
#include "postproc/crop_job.h"
#include "postproc/crop_profile.h"
#include "app/pumping_delay.h"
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
    LogSkippedEntry(engine, item.clipTitle, item.pageShown);
    RemoveDownload(engine, item);
    ArmNextEntry(engine);
}

void CompleteItem(Engine& engine, const DownloadItem& item)
{
    // A transfer into a folder removed meanwhile completes into nowhere: the
    // open file outlives its name. The folder is the lasting cause.
    if (!FileExists(WorkFilePath(item.saveFolder, kDownloadFile))) {
        PauseOnUnwritableTarget(engine, item, ENOENT);
        return;
    }
    // A completion can run inside another's waits (a repeated download that
    // completes during the crop job); the outer one keeps the phase.
    const bool outerFinishing = engine.state.phase == ItemPhase::Finishing;
    engine.state.phase = ItemPhase::Finishing;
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
    // The job armed the loop timer, or started its clip's download again,
    // which armed the monitor.
    if (outerFinishing)
        engine.state.phase = ItemPhase::Finishing;
    else
        engine.state.phase = engine.controls.下载进度时钟.isActive() ? ItemPhase::Downloading
                                                                     : ItemPhase::Idle;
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
            RemoveDownload(engine, item);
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
