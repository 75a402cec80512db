#include "engine/engine.h"

#include <cerrno>

#include <algorithm>

#include "engine/engine_move.h"
#include "engine/engine_view.h"
#include "engine/progress_label.h"
#include "engine/retry_rules.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/timers.h"
#include "postproc/work_files.h"

namespace quenda {

namespace {

constexpr qint64 kTickMs = 1000;
// As many connections as a host that honours ranges may get for one clip.
constexpr int kMostConnections = 5;

}  // namespace

void Engine::startDownload()
{
    Item& item = *item_;
    // The clip's folder is the one chosen when its download first started:
    // a retry continues the file there, and the conversion works there.
    if (item.saveFolder.isEmpty())
        item.saveFolder = seams_.view.saveFolder();
    if (!claimItemFolder())
        return;
    item.clipSize = 0;
    item.quietTicks = 0;
    DownloadRequest request;
    request.sourceAddress = item.clipAddress;
    request.targetFile = WorkFilePath(item.saveFolder, kDownloadFile);
    request.maxConnections = kMostConnections;
    phase_ = Phase::Downloading;
    seams_.downloader.start(request, *this);
    row(QStringLiteral("正在建立下载！"));
    tickTimer_->start(kTickMs);
}

void Engine::onProgressTick()
{
    const Move move(*this, EngineEvent::ProgressTick);
    Item& item = *item_;
    // A save folder removed under a running transfer (a stick pulled out)
    // is a lasting cause: stop at once rather than fill a file with no name.
    if (!FileExists(item.saveFolder)) {
        seams_.downloader.stop();
        pauseOnUnwritableFolder(ENOENT);
        return;
    }
    if (item.quietTicks == retry::kStallTicks - 1) {
        // Ended, so that it can neither hold the partial file nor report later.
        seams_.downloader.stop();
        giveUp(QStringLiteral("下载重连超过%1次，已跳过该视频！").arg(retry::kStallTicks));
        endItemThenNextAtOnce();
        return;
    }
    const qint64 speed = seams_.downloader.speed();
    item.quietTicks = speed == 0 ? item.quietTicks + 1 : 0;
    const qint64 received = seams_.downloader.received();
    // Before this transfer's size notice there is nothing to divide by; a
    // notice smaller than what arrived must not show more than the whole.
    const double percent =
        item.clipSize <= 0 ? 0.0 : std::min(100.0, double(received) / double(item.clipSize) * 100.0);
    seams_.view.showProgress(ProgressLabelText(speed / 1024, received / 1024, percent));
    tickTimer_->start(kTickMs);
}

void Engine::sizeKnown(qint64 total)
{
    if (phase_ != Phase::Downloading)
        return;
    const Move move(*this, EngineEvent::SizeKnown);
    item_->clipSize = total;
}

void Engine::finished()
{
    if (phase_ != Phase::Downloading)
        return;
    const Move move(*this, EngineEvent::DownloadFinished);
    Item& item = *item_;
    tickTimer_->stop();
    // A transfer into a folder removed meanwhile completes into nowhere: the
    // open file outlives its name. The folder is the lasting cause.
    if (!FileExists(WorkFilePath(item.saveFolder, kDownloadFile))) {
        pauseOnUnwritableFolder(ENOENT);
        return;
    }
    // Without a size notice the amount received is this clip's size.
    const qint64 size = item.clipSize > 0 ? item.clipSize : seams_.downloader.received();
    seams_.view.showProgress(CompletedLabelText(size / 1024));
    startConversion();
}

void Engine::brokeOff(int lastHttpStatus)
{
    if (phase_ != Phase::Downloading)
        return;
    const Move move(*this, EngineEvent::BrokeOff);
    Item& item = *item_;
    // The monitor rests while the retry waits: a stall is counted only while
    // a transfer runs.
    tickTimer_->stop();
    // A repeated download's row left the list with its first download: a
    // retry would resolve it through a row that is no longer there.
    if (!item.listed) {
        giveUp(item.clipTitle + QStringLiteral(" 重新下载中断，已跳过该视频！"));
        endItemThenNextAtOnce();
        return;
    }
    if (++item.breakOffs > retry::kBreakOffsTried) {
        // The last status counts only when it was an error: a body cut short
        // after "200" is a break-off.
        giveUp(lastHttpStatus >= 400
                   ? QStringLiteral("下载多次失败（HTTP %1），已跳过该视频！").arg(lastHttpStatus)
                   : QStringLiteral("下载连接多次中断，已跳过该视频！"));
        endItemThenNextAtOnce();
        return;
    }
    phase_ = Phase::WaitingToRetry;
    waitTimer_->start(retry::kBreakOffWaitMs);
}

void Engine::failed(DownloadFailure cause, qint64 detail)
{
    if (phase_ != Phase::Downloading)
        return;
    const Move move(*this, EngineEvent::DownloadFailed);
    tickTimer_->stop();
    switch (cause) {
    case DownloadFailure::TargetUnwritable:
        pauseOnUnwritableFolder(int(detail));
        return;
    case DownloadFailure::HttpStatus:
        giveUp(QStringLiteral("下载失败（HTTP %1），已跳过该视频！").arg(detail));
        endItemThenNextAtOnce();
        return;
    }
}

void Engine::pauseOnUnwritableFolder(int error)
{
    pauseOnLastingCause(QStringLiteral("无法写入保存目录“") + item_->saveFolder + QStringLiteral("”（") +
                        SystemErrorText(error) + QStringLiteral("），已暂停下载！"));
}

// Every later entry would fail the same way, so the engine pauses with a row
// naming the place and the cause; the entry stays at the head for the next
// start. A repeated download's entry, whose row left already, could not be
// taken up again: it is given up here, leaving no partial download.
void Engine::pauseOnLastingCause(const QString& reason)
{
    tickTimer_->stop();
    row(reason);
    pauseEngine();
    if (!item_->listed) {
        namedSkipRow();
        removeDownload(QStringLiteral("无法删除未完成的下载文件“%1”！"));
    }
    endItem();
}

}  // namespace quenda
