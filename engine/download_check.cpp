#include "engine/engine.h"

#include "engine/engine_move.h"
#include "engine/engine_view.h"
#include "engine/missing_program.h"
#include "platform/file_system.h"
#include "platform/program_runner.h"
#include "platform/video_probe.h"
#include "postproc/conversion_check.h"
#include "postproc/clip_parts.h"
#include "postproc/work_files.h"

namespace quenda {

namespace {

// Why nothing can be cut from a download, for its row; empty when it is a video.
QString DownloadFault(const VideoFacts& facts)
{
    if (!facts.readable)
        return QStringLiteral("下载的文件不是视频");
    if (!facts.hasVideo)
        return QStringLiteral("下载的文件没有视频画面");
    return {};
}

}  // namespace

// Every finished download is looked at before anything is made of it: a
// body cut short by a host that names no length ends like a whole one, and
// the parts of a clip must fit together before they are joined.
void Engine::checkDownload()
{
    item_->partFacts.clear();
    phase_ = Phase::CheckingDownload;
    probeNextPart();
}

QString Engine::partPath(int index) const
{
    if (item_->clipParts.size() == 1)
        return WorkFilePath(item_->saveFolder, kDownloadFile);
    return WorkFilePath(item_->saveFolder, PartFileName(index + 1));
}

void Engine::probeNextPart()
{
    const QString path = partPath(int(item_->partFacts.size()));
    const quint64 probe = ++lastProbe_;
    seams_.probe.probe(path, ProbeLimitMs(FileSize(path)), whileAlive([this, probe](const VideoFacts& facts) {
                           onPartProbed(probe, facts);
                       }));
}

void Engine::onPartProbed(quint64 probe, const VideoFacts& facts)
{
    if (probe != lastProbe_ || phase_ != Phase::CheckingDownload)
        return;
    const Move move(*this, EngineEvent::ProbeDone);
    Item& item = *item_;
    const int index = int(item.partFacts.size());
    // Gone from the PATH since the start: nothing can be checked until it is
    // back, so the engine pauses and the entry waits.
    if (!facts.probeFound) {
        pauseOnLastingCause(MissingCheckerRow());
        return;
    }
    const bool sizeNamed = std::size_t(index) < item.partSizeNamed.size() && item.partSizeNamed[std::size_t(index)];
    const QString shortfall = sizeNamed ? QString() : HeaderShortfallFault(facts);
    if (!shortfall.isEmpty()) {
        // The host closed before the end its own header names: a break-off,
        // fetched again from this part on. The short file cannot be resumed
        // (its host names no length), so it goes.
        row(item.clipTitle + QLatin1Char(' ') + shortfall + QStringLiteral("，稍后重新下载！"));
        RemoveWorkFile(partPath(index));
        item.partIndex = index;
        item.partsDoneBytes = 0;
        for (int before = 0; before < index; ++before)
            item.partsDoneBytes += FileSize(partPath(before));
        retryBrokenDownload(QStringLiteral("下载多次不完整，已跳过该视频！"));
        return;
    }
    const QString fault = DownloadFault(facts);
    if (!fault.isEmpty()) {
        // Nothing could be cut from it; the clip is tried once more, as a
        // failed conversion would be.
        conversionFailed(fault);
        return;
    }
    item.partFacts.push_back(facts);
    if (int(item.partFacts.size()) < item.clipParts.size()) {
        probeNextPart();
        return;
    }
    if (item.clipParts.size() == 1) {
        // A playlist's segments may restart their time stamps; its own
        // length is the clip's.
        item.downloadLength = item.playlistSeconds > 0 ? item.playlistSeconds : ClipLength(facts);
        item.downloadHeight = facts.height;
        startConversion();
        return;
    }
    const QString mismatch = PartsMismatchFault(item.partFacts);
    if (!mismatch.isEmpty()) {
        // Joined, such parts would play wrongly or not at all; fetching them
        // again would bring the same.
        giveUp(item.clipTitle + QStringLiteral(" 分段视频无法合并（") + mismatch + QStringLiteral("），已跳过该视频！"));
        endItemThenNextAtOnce();
        return;
    }
    joinParts();
}

// The parts are joined without re-encoding into the file the converter
// reads, by ffmpeg's concat demuxer: their time stamps are rewritten to run
// on, which a byte-wise join would not do.
void Engine::joinParts()
{
    Item& item = *item_;
    QStringList paths;
    qint64 bytes = 0;
    for (int index = 0; index < item.clipParts.size(); ++index) {
        paths.append(partPath(index));
        bytes += FileSize(paths.last());
    }
    const QString list = WorkFilePath(item.saveFolder, kJoinListFile);
    const QString joined = WorkFilePath(item.saveFolder, kDownloadFile);
    const QByteArray listText = ConcatListText(paths);
    if (listText.isEmpty()) {
        giveUp(item.clipTitle + QStringLiteral(" 分段视频合并失败（保存目录的路径含有换行符），已跳过该视频！"));
        endItemThenNextAtOnce();
        return;
    }
    QString error;
    if (!WriteWholeFile(list, listText, &error)) {
        pauseOnLastingCause(QStringLiteral("无法写入分段列表“") + list + QStringLiteral("”（") + error +
                            QStringLiteral("），已暂停下载！"));
        return;
    }
    RemoveWorkFile(joined);
    phase_ = Phase::Joining;
    row(item.clipTitle + QStringLiteral(" 正在合并%1段视频！").arg(item.clipParts.size()));
    const quint64 run = ++lastJoin_;
    seams_.programs.run(QStringLiteral("ffmpeg"), JoinArguments(list, joined), ProbeLimitMs(bytes),
                        whileAlive([this, run](const ProgramOutcome& outcome) { onJoined(run, outcome); }));
}

void Engine::onJoined(quint64 run, const ProgramOutcome& outcome)
{
    if (run != lastJoin_ || phase_ != Phase::Joining)
        return;
    const Move move(*this, EngineEvent::JoinExited);
    Item& item = *item_;
    RemoveWorkFile(WorkFilePath(item.saveFolder, kJoinListFile));
    const QString joined = WorkFilePath(item.saveFolder, kDownloadFile);
    if (!outcome.found) {
        pauseOnLastingCause(MissingConverterRow());
        return;
    }
    if (!outcome.started || outcome.timedOut || outcome.exitCode != 0 || !FileExists(joined)) {
        QString why = outcome.timedOut ? QStringLiteral("超时") : QStringLiteral("ffmpeg退出码%1").arg(outcome.exitCode);
        const QString tail = outcome.errorTail.trimmed().section(QLatin1Char('\n'), -1);
        if (!tail.isEmpty())
            why += QStringLiteral("：") + tail;
        giveUp(item.clipTitle + QStringLiteral(" 分段视频合并失败（") + why + QStringLiteral("），已跳过该视频！"));
        endItemThenNextAtOnce();
        return;
    }
    // One part of unknown length leaves the whole unknown.
    double length = 0;
    for (const VideoFacts& part : item.partFacts) {
        const double partLength = ClipLength(part);
        length = partLength < 0 || length < 0 ? -1 : length + partLength;
    }
    item.downloadLength = length;
    item.downloadHeight = item.partFacts.front().height;
    removePartFiles();
    startConversion();
}

// Part files never outlive the entry they belong to.
void Engine::removePartFiles()
{
    if (!item_ || item_->saveFolder.isEmpty())
        return;
    for (const QString& name : PartFileNamesIn(item_->saveFolder)) {
        const QString path = WorkFilePath(item_->saveFolder, name);
        if (!RemoveWorkFile(path))
            row(QStringLiteral("无法删除分段文件“%1”！").arg(path));
    }
    RemoveWorkFile(WorkFilePath(item_->saveFolder, kJoinListFile));
}

}  // namespace quenda
