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
const QString kGap = QString(6, QLatin1Char(' '));

}  // namespace

// A fresh download of the whole clip: the first one, or the clip once more
// after a failed conversion.
void Engine::startDownload()
{
    Item& item = *item_;
    removePartFiles();
    item.partIndex = 0;
    item.partsDoneBytes = 0;
    downloadCurrentPart();
}

QString Engine::partTarget() const
{
    const Item& item = *item_;
    // A clip of one piece is downloaded straight into the file the
    // converter reads; parts go to files of their own until they are joined.
    if (item.clipParts.size() == 1)
        return WorkFilePath(item.saveFolder, kDownloadFile);
    return WorkFilePath(item.saveFolder, PartFileName(item.partIndex + 1));
}

void Engine::downloadCurrentPart()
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
    request.sourceAddress = item.clipParts.at(item.partIndex);
    request.targetFile = partTarget();
    request.maxConnections = kMostConnections;
    phase_ = Phase::Downloading;
    seams_.downloader.start(request, *this);
    if (item.clipParts.size() == 1)
        row(QStringLiteral("正在建立下载！"));
    else
        row(QStringLiteral("正在建立下载！（第%1/%2段）").arg(item.partIndex + 1).arg(item.clipParts.size()));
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
    seams_.view.showProgress(progressLine(speed));
    tickTimer_->start(kTickMs);
}

// The whole clip: the parts done and the one under way, over the sizes known
// so far; a playlist by its segments, whose sizes come only as they arrive.
QString Engine::progressLine(qint64 speed) const
{
    const Item& item = *item_;
    const qint64 received = item.partsDoneBytes + seams_.downloader.received();
    const DownloadPieces pieces = seams_.downloader.pieces();
    double percent = 0.0;
    if (pieces.total > 0) {
        percent = double(pieces.done) / double(pieces.total) * 100.0;
    } else if (item.clipSize > 0) {
        // A size notice smaller than what arrived must not show more than the whole.
        percent = std::min(100.0, double(received) / double(item.partsDoneBytes + item.clipSize) * 100.0);
    }
    QString line = ProgressLabelText(speed / 1024, received / 1024, percent);
    if (item.clipParts.size() > 1)
        line += kGap + QStringLiteral("第%1/%2段").arg(item.partIndex + 1).arg(item.clipParts.size());
    if (pieces.total > 0)
        line += kGap + QStringLiteral("片段%1/%2").arg(pieces.done).arg(pieces.total);
    return line;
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
    if (!FileExists(partTarget())) {
        pauseOnUnwritableFolder(ENOENT);
        return;
    }
    // Without a size notice the amount received is this part's size.
    item.partsDoneBytes += item.clipSize > 0 ? item.clipSize : seams_.downloader.received();
    if (item.partSizeNamed.size() <= std::size_t(item.partIndex))
        item.partSizeNamed.resize(std::size_t(item.partIndex) + 1);
    item.partSizeNamed[std::size_t(item.partIndex)] = item.clipSize > 0;
    item.playlistSeconds = seams_.downloader.pieces().seconds;
    if (item.partIndex + 1 < item.clipParts.size()) {
        ++item.partIndex;
        downloadCurrentPart();
        return;
    }
    seams_.view.showProgress(CompletedLabelText(item.partsDoneBytes / 1024));
    checkDownload();
}

void Engine::brokeOff(int lastHttpStatus)
{
    if (phase_ != Phase::Downloading)
        return;
    const Move move(*this, EngineEvent::BrokeOff);
    // The monitor rests while the retry waits: a stall is counted only while
    // a transfer runs.
    tickTimer_->stop();
    retryBrokenDownload(lastHttpStatus >= 400
                            ? QStringLiteral("下载多次失败（HTTP %1），已跳过该视频！").arg(lastHttpStatus)
                            : QStringLiteral("下载连接多次中断，已跳过该视频！"));
}

// Resolved again after a while, and the transfer goes on from where it
// stopped; after too many in a row the entry is given up with `lastReason`.
void Engine::retryBrokenDownload(const QString& lastReason)
{
    Item& item = *item_;
    // A repeated download's row left the list with its first download: a
    // retry would resolve it through a row that is no longer there.
    if (!item.listed) {
        giveUp(item.clipTitle + QStringLiteral(" 重新下载中断，已跳过该视频！"));
        endItemThenNextAtOnce();
        return;
    }
    if (++item.breakOffs > retry::kBreakOffsTried) {
        giveUp(lastReason);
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
        // Clip addresses are often signed for a short while: one refused
        // after a pause, a retry or a long queue is asked for anew, once.
        if ((detail == 403 || detail == 410) && !item_->askedAnew) {
            item_->askedAnew = true;
            row(item_->clipTitle + QStringLiteral(" 视频地址已失效（HTTP %1），正在重新获取视频地址！").arg(detail));
            resolve();
            return;
        }
        giveUp(QStringLiteral("下载失败（HTTP %1），已跳过该视频！").arg(detail));
        break;
    case DownloadFailure::LivePlaylist:
        giveUp(QStringLiteral("视频地址是直播流（HLS播放列表没有结束标记），无法下载，已跳过该视频！"));
        break;
    case DownloadFailure::ProtectedPlaylist:
        giveUp(QStringLiteral("视频受加密保护（SAMPLE-AES或DRM），无法下载，已跳过该视频！"));
        break;
    case DownloadFailure::DashManifest:
        giveUp(QStringLiteral("视频地址是DASH清单，暂不支持，已跳过该视频！"));
        break;
    case DownloadFailure::UnusablePlaylist:
        giveUp(QStringLiteral("视频地址是无法使用的HLS播放列表（过大、为空或格式错误），已跳过该视频！"));
        break;
    }
    endItemThenNextAtOnce();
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
