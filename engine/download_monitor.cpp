#include "engine/download_monitor.h"

#include <QLabel>
#include <QPushButton>

#include <cerrno>

#include <algorithm>

#include "engine/clip_resolution.h"
#include "engine/engine.h"
#include "engine/item_completion.h"
#include "engine/progress_label.h"
#include "app/status_list.h"
#include "postproc/work_files.h"
#include "download/downloader.h"
#include "platform/interval_timer.h"
#include "platform/file_system.h"
#include "platform/services.h"
#include "platform/system_error.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

constexpr int kDeleteLimitMs = 3000;

void SkipStalledDownload(Engine& engine)
{
    // The abandoned transfer is ended too, so that it can neither hold the
    // partial file nor report a late break-off.
    StopDownload(engine);
    SkipDownload(engine, engine.state.currentItem, QStringLiteral("下载重连超过20次，已跳过该视频！"));
}

}  // namespace

void PauseOnUnwritableTarget(Engine& engine, const DownloadItem& item, int error)
{
    EngineState& state = engine.state;
    // Later notices of this transfer change nothing; the entry stays at the
    // head for the next start, once the folder can be written again.
    state.skipFlag = true;
    // A resolve or a completion under way keeps its phase.
    if (state.phase == ItemPhase::Downloading)
        state.phase = ItemPhase::Idle;
    engine.controls.下载进度时钟.setIntervalMs(0);
    engine.controls.循环时钟.setIntervalMs(0);
    engine.log.append(QStringLiteral("无法写入保存目录“") + item.saveFolder + QStringLiteral("”（") +
                      SystemErrorText(error) + QStringLiteral("），已暂停下载！"));
    PauseEngine(engine);
    // A repeated download's row left already: no start can take its entry up
    // again, so the entry is given up here, leaving no partial download.
    if (!item.rowDropped)
        return;
    LogSkippedEntry(engine, item.clipTitle, item.pageShown);
    const QString partial = WorkFilePath(item.saveFolder, kDownloadFile);
    if (!DeleteUntilGone(partial, kDeleteLimitMs))
        engine.log.append(QStringLiteral("无法删除未完成的下载文件“") + partial + QStringLiteral("”！"));
}

void SkipDownload(Engine& engine, const DownloadItem& item, const QString& reason)
{
    EngineState& state = engine.state;
    state.reconnectCount = 1;
    state.skipFlag = true;
    // A resolve or a completion under way keeps its phase. A retry of the
    // parsing service waits on the loop timer, disarmed below: the next
    // entry is asked for at the end instead.
    if (state.phase == ItemPhase::Downloading || state.phase == ItemPhase::AwaitingRetry)
        state.phase = ItemPhase::Idle;
    // A re-entry still pending from an earlier break-off would take the next
    // entry a second time.
    engine.controls.循环时钟.setIntervalMs(0);
    engine.log.append(reason);
    LogSkippedEntry(engine, item.clipTitle, item.pageShown);
    // The head goes only while it is this item's own entry (a repeated
    // download's row left already), and before the wait below, during which
    // a click may start another entry.
    if (HeadRowBelongsTo(engine, item))
        engine.queue.dropHead();
    engine.controls.下载进度时钟.setIntervalMs(0);
    const QString partial = WorkFilePath(item.saveFolder, kDownloadFile);
    if (!DeleteUntilGone(partial, kDeleteLimitMs))
        engine.log.append(QStringLiteral("无法删除未完成的下载文件“") + partial + QStringLiteral("”！"));
    // A click during the wait may have started another entry.
    if (engine.controls.下载进度时钟.isActive() || state.phase != ItemPhase::Idle)
        return;
    ResolveNextItem(engine);
}

void StartDownload(Engine& engine, DownloadItem item)
{
    EngineState& state = engine.state;
    if (!state.running)
        return;
    state.skipFlag = false;
    // Until this transfer's size notice the size of an earlier clip would
    // give it a wrong percentage.
    state.clipSize = 0;
    DownloadParams& params = state.downloadParams;
    params.sourceAddress = item.clipAddress;
    params.field6 = 5;
    params.field11 = 1000;
    params.field8 = 5000;
    params.field9 = 5001;
    params.field10 = 10000;
    params.field12 = 10240;
    params.field17 = 4096;
    item.saveFolder = engine.saveFolder();
    params.targetFile = WorkFilePath(item.saveFolder, kDownloadFile);
    state.currentItem = item;
    params.notifyHandler = [&engine, item](int code, qint64 v1, qint64 v2, qint64 v3, qint64 v4) {
        return HandleDownloadEvent(engine, item, code, v1, v2, v3, v4);
    };
    state.reconnectCount = 1;
    state.phase = ItemPhase::Downloading;
    engine.services.download.start(params);
    engine.log.append(QStringLiteral("正在建立下载！"));
    engine.controls.下载进度时钟.setIntervalMs(1000);
}

void ProgressTick(Engine& engine)
{
    EngineState& state = engine.state;
    // A save folder removed under a running transfer (a stick pulled out)
    // is a lasting cause: stop at once rather than fill a file with no name.
    if (!state.currentItem.saveFolder.isEmpty() && !FileExists(state.currentItem.saveFolder)) {
        StopDownload(engine);
        PauseOnUnwritableTarget(engine, state.currentItem, ENOENT);
        return;
    }
    if (state.reconnectCount == kStallTicks) {
        SkipStalledDownload(engine);
        return;
    }
    const qint64 speed = engine.services.download.speed();
    state.reconnectCount = speed == 0 ? state.reconnectCount + 1 : 1;
    const qint64 received = engine.services.download.received();
    // Before this transfer's size notice there is nothing to divide by; a
    // notice smaller than what arrived must not show more than the whole.
    const double percent = state.clipSize <= 0
                               ? 0.0
                               : std::min(100.0, double(received) / double(state.clipSize) * 100.0);
    engine.controls.下载标签.setText(ProgressLabelText(speed / 1024, received / 1024, percent));
}

void StopDownload(Engine& engine)
{
    engine.services.download.stop(2);
}

}  // namespace quenda
