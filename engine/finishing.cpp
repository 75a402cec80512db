#include "engine/engine.h"

#include <QDir>

#include "engine/engine_move.h"
#include "engine/engine_view.h"
#include "engine/missing_program.h"
#include "engine/retry_rules.h"
#include "platform/file_system.h"
#include "platform/interpreter_processes.h"
#include "platform/timers.h"
#include "platform/video_probe.h"
#include "postproc/batch_fragments.h"
#include "postproc/conversion_check.h"
#include "postproc/crop_profile.h"
#include "postproc/crop_script.h"
#include "postproc/finished_clip.h"
#include "postproc/work_files.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

constexpr qint64 kHeartbeatMs = 2000;
// The old program's name for its script; users may look for it there.
const QString kScriptFile = QStringLiteral("manage.bat");
const QString kHeartbeatRow = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");

QString LimitText(qint64 ms)
{
    constexpr qint64 kMinute = 60 * 1000;
    if (ms % kMinute == 0)
        return QString::number(ms / kMinute) + QStringLiteral("分钟");
    return QString::number(ms / 1000) + QStringLiteral("秒");
}

}  // namespace

// Crops the downloaded clip with ffmpeg through a generated script; the
// script's end is the interpreter's exit notice.
void Engine::startConversion()
{
    Item& item = *item_;
    // Gone from the PATH since the start: no clip can be converted until it
    // is back, so the engine pauses and the entry waits.
    if (!hasProgram(QStringLiteral("ffmpeg"))) {
        pauseOnLastingCause(MissingConverterRow());
        return;
    }
    // A converter of ours still running would write into this clip's output.
    TerminateAll(seams_.interpreters);
    const QString converted = WorkFilePath(item.saveFolder, kConvertedFile);
    // A leftover output would be taken for this clip's result (and the
    // converter does not write over it).
    if (!RemoveWorkFile(converted)) {
        pauseOnLastingCause(QStringLiteral("无法删除工作文件“") + converted +
                            QStringLiteral("”，请关闭占用它的程序后重试！已暂停下载！"));
        return;
    }
    const QString script = QDir::current().absoluteFilePath(kScriptFile);
    QString error;
    // A script that cannot be written still holds an earlier clip's: it must
    // not run as this one's.
    if (!WriteWholeFile(script,
                        BuildCropScript(fragments_, item.saveFolder, ChooseCropProfile(item.clipAddress).stripHeight),
                        &error)) {
        pauseOnLastingCause(QStringLiteral("无法写入转换脚本“") + script + QStringLiteral("”（") + error +
                            QStringLiteral("），已暂停下载！"));
        return;
    }
    // The download is in place and its conversion under way: the entry
    // leaves the list.
    dropEntryRow();
    item.heartbeatShown = false;
    item.outputSize = FileSize(converted);
    item.outputGrewAtMs = seams_.timers.nowMs();
    phase_ = Phase::Converting;
    const quint64 conversion = ++lastConversion_;
    converterId_ = seams_.interpreters.runHidden(
        script, whileAlive([this, conversion] { onConverterExited(conversion); }));
    if (converterId_ == 0) {
        // Nothing runs, so nothing will come out.
        converterEnded();
        return;
    }
    tickTimer_->start(kHeartbeatMs);
}

// Shows the conversion is alive, and ends a converter whose output has not
// grown for the limit.
void Engine::onHeartbeat()
{
    const Move move(*this, EngineEvent::Heartbeat);
    Item& item = *item_;
    row(kHeartbeatRow);
    item.heartbeatShown = true;
    const qint64 size = FileSize(WorkFilePath(item.saveFolder, kConvertedFile));
    const qint64 now = seams_.timers.nowMs();
    if (size != item.outputSize) {
        item.outputSize = size;
        item.outputGrewAtMs = now;
    } else if (now - item.outputGrewAtMs >= settings_.conversionNoProgressLimitMs) {
        row(QStringLiteral("视频转换超过") + LimitText(settings_.conversionNoProgressLimitMs) +
            QStringLiteral("没有进展，已终止转换程序！"));
        seams_.interpreters.terminate(converterId_);
        item.outputGrewAtMs = now;
    }
    tickTimer_->start(kHeartbeatMs);
}

void Engine::onConverterExited(quint64 conversion)
{
    if (conversion != lastConversion_ || phase_ != Phase::Converting)
        return;
    const Move move(*this, EngineEvent::ConverterExited);
    converterEnded();
}

void Engine::converterEnded()
{
    tickTimer_->stop();
    converterId_ = 0;
    // Every conversion shows at least one heartbeat, however quick it was.
    if (!item_->heartbeatShown)
        row(kHeartbeatRow);
    const QString converted = WorkFilePath(item_->saveFolder, kConvertedFile);
    if (!FileExists(converted)) {
        conversionFailed(QStringLiteral("没有生成转换文件"));
        return;
    }
    // Only a good video may take the title: a cut-off or foreign file under
    // it would pass for the finished clip.
    phase_ = Phase::Checking;
    const quint64 probe = ++lastProbe_;
    seams_.probe.probe(converted, ProbeLimitMs(FileSize(converted)), whileAlive([this, probe](const VideoFacts& output) {
                           onOutputProbed(probe, output);
                       }));
}

void Engine::onOutputProbed(quint64 probe, const VideoFacts& output)
{
    if (probe != lastProbe_ || phase_ != Phase::Checking)
        return;
    const Move move(*this, EngineEvent::ProbeDone);
    QString fault = OutputFault(output);
    if (fault.isEmpty()) {
        fault = MismatchFault(item_->downloadLength, item_->downloadHeight, output,
                              ChooseCropProfile(item_->clipAddress).stripHeight);
    }
    if (!fault.isEmpty()) {
        conversionFailed(fault);
        return;
    }
    finishItem();
}

void Engine::finishItem()
{
    Item& item = *item_;
    const FinishedClip clip =
        NameAfterTitle(item.saveFolder, WorkFilePath(item.saveFolder, kConvertedFile), item.clipTitle);
    if (clip.path.isEmpty()) {
        conversionFailed(QStringLiteral("无法重命名转换好的视频"));
        return;
    }
    if (!clip.wanted.isEmpty()) {
        row(QStringLiteral("无法把视频命名为“") + clip.wanted + QStringLiteral("”，已保存为“") + clip.path +
            QStringLiteral("”！"));
    }
    row(item.clipTitle + QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！"));
    tally_.countFinished(item.saveFolder);
    // The mark says the finished file is in place; it is written before the
    // download goes, so that whatever ends the program next finds both true.
    // A store that refuses it would have every later entry done again at the
    // next start: the engine pauses.
    if (seams_.queue.markDownloaded(item.pageAddress) == QueueStore::MarkResult::Failed) {
        row(item.clipTitle + QStringLiteral(" 已完成，但无法在max.edb中为“") + item.pageShown +
            QStringLiteral("”记下完成标记（") + seams_.queue.storeError() +
            QStringLiteral("），下次启动会再次下载，已暂停下载！"));
        pauseEngine();
    }
    removeDownload(QStringLiteral("无法删除下载文件“%1”！"));
    endItemThenNextAfterWait();
}

// The download is kept for one more try of the same clip, or goes with the
// entry.
void Engine::conversionFailed(const QString& why)
{
    Item& item = *item_;
    RemoveWorkFile(WorkFilePath(item.saveFolder, kConvertedFile));
    row(item.clipTitle + QStringLiteral(" 视频转换失败（") + why + QStringLiteral("）！"));
    item.failedConversions += 1;
    // Paused, the clip is not downloaded again; the entry ends with a row.
    if (item.failedConversions < retry::kConversionsTried && running_) {
        startDownload();
        return;
    }
    giveUpConversion();
}

void Engine::giveUpConversion()
{
    row(item_->clipTitle + QStringLiteral(" 视频转换失败，已跳过该视频！"));
    namedSkipRow();
    dropEntryRow();
    removeDownload(QStringLiteral("无法删除下载文件“%1”！"));
    endItemThenNextAfterWait();
}

}  // namespace quenda
