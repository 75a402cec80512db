#include "engine/batch_controller.h"

#include <QPushButton>

#include "engine/clip_resolution.h"
#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "app/status_list.h"
#include "postproc/work_files.h"
#include "platform/desktop_shell.h"
#include "platform/file_system.h"
#include "platform/interval_timer.h"
#include "platform/message_box.h"
#include "platform/services.h"
#include "platform/text_codec.h"
#include "app/pumping_delay.h"

namespace quenda {

namespace {

constexpr int kClearLimitMs = 3000;

void Tell(Engine& engine, const QString& message)
{
    engine.services.messages.show(message, QStringLiteral("提示"), MessageIcon::None);
}

// The work files belong to the item in flight while its download runs or
// while it is being finished; only leftovers of an earlier item are cleared.
bool ItemInFlight(const Engine& engine)
{
    return engine.state.phase == ItemPhase::Finishing || engine.controls.下载进度时钟.isActive();
}

bool ClearWorkFiles(Engine& engine, const QString& folder)
{
    for (const QString& name : {kTransitionFile, kDownloadFile, kConvertedFile}) {
        // Asked anew for each file: the wait for a stubborn one lets a timer
        // start the next item.
        if (ItemInFlight(engine))
            return true;
        const QString path = WorkFilePath(folder, name);
        if (!DeleteUntilGone(path, kClearLimitMs)) {
            engine.log.append(QStringLiteral("无法删除工作文件“") + path +
                              QStringLiteral("”，请关闭占用它的程序后重试！"));
            return false;
        }
    }
    return true;
}

void Start(Engine& engine, const QString& folder)
{
    engine.log.append(QStringLiteral("引擎已启动！"));
    engine.controls.开始按钮.setText(kCaptionRunning);
    engine.state.running = true;
    // A start asks the parsing service afresh, however often it was silent.
    engine.state.unansweredRequests = 0;
    if (engine.state.phase == ItemPhase::AwaitingRetry ||
        engine.state.phase == ItemPhase::PausedOnOutage)
        engine.state.phase = ItemPhase::Idle;
    WriteWholeFile(QStringLiteral("mulu.dll"), EncodeGbk(folder));
    // The start does what a pending re-entry would do; a late tick would
    // only restart the same entry's download.
    engine.controls.循环时钟.setIntervalMs(0);
    // A repeated download in flight has no row to be resolved from again: its
    // own download is started afresh, as a head entry's would be.
    if (engine.controls.下载进度时钟.isActive() && engine.state.currentItem.rowDropped) {
        StartDownload(engine, engine.state.currentItem);
        return;
    }
    ResolveNextItem(engine);
}

void Pause(Engine& engine)
{
    engine.log.append(QStringLiteral("暂停！"));
    PauseEngine(engine);
}

}  // namespace

void ToggleEngine(Engine& engine)
{
    const QString folder = engine.saveFolder();
    if (folder.isEmpty()) {
        Tell(engine, QStringLiteral("请选择视频保存路劲.."));
        return;
    }
    if (!FileExists(folder)) {
        CreateFolder(folder);
        PumpingDelay(500);
        if (!FileExists(folder)) {
            Tell(engine, QStringLiteral("无法创建保存目录，请确认目录的正确性..."));
            return;
        }
    }
    const bool cleared = ClearWorkFiles(engine, folder);
    // A stubborn leftover would be taken for the next item's file, so it
    // holds back a start; a pause touches no work file and always pauses.
    if (engine.controls.开始按钮.text() != kCaptionStopped)
        Pause(engine);
    else if (cleared)
        Start(engine, folder);
}

void LoopTimerTick(Engine& engine)
{
    engine.controls.循环时钟.setIntervalMs(0);
    ResolveNextItem(engine);
}

void OpenSaveFolder(Engine& engine)
{
    const QString folder = engine.saveFolder();
    if (folder.isEmpty()) {
        Tell(engine, QStringLiteral("请选择保存目录"));
        return;
    }
    if (!FileExists(folder))
        CreateFolder(folder);
    engine.services.shell.openFolder(folder);
}

void EnsureSaveFolder(Engine& engine)
{
    const QString folder = engine.saveFolder();
    if (!folder.isEmpty() && !FileExists(folder))
        CreateFolder(folder);
}

}  // namespace quenda
