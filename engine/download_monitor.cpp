#include "engine/download_monitor.h"

#include <QLabel>

#include <algorithm>

#include "engine/clip_resolution.h"
#include "engine/engine.h"
#include "engine/item_completion.h"
#include "engine/progress_label.h"
#include "engine/status_log.h"
#include "engine/work_files.h"
#include "platform/download_task.h"
#include "platform/interval_timer.h"
#include "platform/services.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

constexpr int kDeleteLimitMs = 3000;

void SkipStalledDownload(Engine& engine)
{
    EngineState& state = engine.state;
    state.reconnectCount = 1;
    state.skipFlag = true;
    // The abandoned transfer is ended too, so that it can neither hold the
    // partial file nor report a late break-off; a re-entry still pending from
    // an earlier break-off would take the next entry a second time.
    StopDownload(engine);
    engine.controls.循环时钟.setIntervalMs(0);
    engine.log.append(QStringLiteral("下载重连超过20次，已跳过该视频！"));
    // The head goes only while it is this item's own entry (a repeated
    // download's row left already), and before the wait below, during which
    // a click may start another entry.
    if (HeadRowBelongsTo(engine, state.currentItem))
        engine.queue.dropHead();
    engine.controls.下载进度时钟.setIntervalMs(0);
    const QString partial = WorkFilePath(engine.saveFolder(), kDownloadFile);
    if (!DeleteUntilGone(partial, kDeleteLimitMs))
        engine.log.append(QStringLiteral("无法删除未完成的下载文件“") + partial + QStringLiteral("”！"));
    if (engine.controls.下载进度时钟.isActive() || state.finishingItem)
        return;
    ResolveNextItem(engine);
}

}  // namespace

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
    engine.services.download.start(params);
    engine.log.append(QStringLiteral("正在建立下载！"));
    engine.controls.下载进度时钟.setIntervalMs(1000);
}

void ProgressTick(Engine& engine)
{
    EngineState& state = engine.state;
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
