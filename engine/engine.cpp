#include "engine/engine.h"

#include <QDebug>

#include "engine/engine_move.h"
#include "engine/engine_view.h"
#include "engine/retry_rules.h"
#include "platform/interpreter_processes.h"
#include "platform/program_runner.h"
#include "platform/timers.h"
#include "platform/video_probe.h"
#include "postproc/work_files.h"
#include "queue/video_queue.h"

namespace quenda {

Engine::Engine(EngineSeams seams, const EngineSettings& settings, const BatchFragments& fragments)
    : seams_(seams), settings_(settings), fragments_(fragments)
{
    waitTimer_ = seams_.timers.create([this] {
        if (phase_ == Phase::WaitingToRetry)
            onRetryTimer();
        else if (phase_ == Phase::WaitingForNext)
            onNextTimer();
    });
    tickTimer_ = seams_.timers.create([this] {
        if (phase_ == Phase::Downloading)
            onProgressTick();
        else if (phase_ == Phase::Converting)
            onHeartbeat();
    });
}

Engine::~Engine()
{
    close();
}

Engine::Move::Move(Engine& engine, EngineEvent event)
    : engine_(engine), event_(event), from_(engine.phase_)
{
}

Engine::Move::~Move()
{
    engine_.releaseFolderWhenIdle();
    if (IsListed(from_, event_, engine_.phase_))
        return;
    ++engine_.unlistedMoves_;
    qWarning("engine: unlisted move %s --%s--> %s", PhaseName(from_), EventName(event_),
             PhaseName(engine_.phase_));
}

void Engine::close()
{
    const Move move(*this, EngineEvent::Close);
    seams_.downloader.stop();
    seams_.probe.cancel();
    seams_.programs.cancel();
    waitTimer_->stop();
    tickTimer_->stop();
    ++lastRequest_;
    ++lastConversion_;
    ++lastProbe_;
    ++lastJoin_;
    removePartFiles();
    item_.reset();
    running_ = false;
    phase_ = Phase::Idle;
}

void Engine::row(const QString& message)
{
    lastRow_ = message;
    seams_.view.addStatusRow(message);
}

// The reason's row, the row naming the entry, its row out of the list and
// its partial download removed.
void Engine::giveUp(const QString& reason)
{
    row(reason);
    namedSkipRow();
    dropEntryRow();
    if (!item_->saveFolder.isEmpty())
        removeDownload(QStringLiteral("无法删除未完成的下载文件“%1”！"));
}

// Follows every row that skips or gives up an entry: the clip's title when
// known, then the page address as the user knows it.
void Engine::namedSkipRow()
{
    const QString cause = lastRow_;
    const QString title = item_->clipTitle.isEmpty() ? QString() : item_->clipTitle + QLatin1Char(' ');
    row(QStringLiteral("已跳过的视频：") + title + item_->pageShown);
    recordSkip(cause);
}

void Engine::dropEntryRow()
{
    if (!item_->listed)
        return;
    item_->listed = false;
    seams_.queue.remove(item_->entryId);
}

void Engine::removeDownload(const QString& rowOnFailure)
{
    const QString download = WorkFilePath(item_->saveFolder, kDownloadFile);
    if (!RemoveWorkFile(download))
        row(rowOnFailure.arg(download));
    removePartFiles();
}

void Engine::endItem()
{
    removePartFiles();
    item_.reset();
    tickTimer_->stop();
    waitTimer_->stop();
    phase_ = Phase::Idle;
}

// A skipped entry cost no time of the service's beyond its own request: the
// next one is asked for at once.
void Engine::endItemThenNextAtOnce()
{
    endItem();
    if (running_)
        takeHead();
}

void Engine::endItemThenNextAfterWait()
{
    endItem();
    phase_ = Phase::WaitingForNext;
    waitTimer_->start(retry::kNextEntryWaitMs);
}

void Engine::pauseEngine()
{
    running_ = false;
    seams_.view.showRunning(false);
}

void Engine::pauseOnEmptyQueue()
{
    summariseBatch();
    row(QStringLiteral("暂停！"));
    pauseEngine();
    seams_.view.tell(QStringLiteral("检测到视频地址为空，无法继续进行！"));
}

}  // namespace quenda
