#include "postproc/crop_job.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>

#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "engine/status_log.h"
#include "engine/work_files.h"
#include "platform/file_system.h"
#include "platform/interpreter_processes.h"
#include "platform/interval_timer.h"
#include "platform/services.h"
#include "postproc/crop_profile.h"
#include "postproc/crop_script.h"
#include "postproc/kill_command_interpreters.h"
#include "postproc/pumping_delay.h"
#include "postproc/safe_file_name.h"

namespace quenda {

namespace {

const QString kScriptFile = QStringLiteral("manage.bat");
constexpr int kPollMs = 2000;
constexpr int kFileLoopLimitMs = 10000;
constexpr qint64 kNoProgressLimitMs = 5 * 60 * 1000;
constexpr int kMaxFailedConversions = 2;
constexpr int kNextEntryDelayMs = 2000;

// Waits, one status row per pass, until no interpreter of ours runs. A
// converter whose output has not grown for five minutes is ended.
void WaitForInterpreters(Engine& engine, const QString& output)
{
    InterpreterProcesses& interpreters = engine.services.interpreters;
    qint64 lastSize = -1;
    QDeadlineTimer stalled(kNoProgressLimitMs);
    bool running = true;
    while (running) {
        running = !interpreters.running().isEmpty();
        PumpingDelay(kPollMs);
        engine.log.append(QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！"));
        const qint64 size = FileSize(output);
        if (size != lastSize) {
            lastSize = size;
            stalled.setRemainingTime(kNoProgressLimitMs);
        } else if (running && stalled.hasExpired()) {
            engine.log.append(QStringLiteral("视频转换超过5分钟没有进展，已终止转换程序！"));
            KillCommandInterpreters(interpreters);
        }
    }
}

void ArmNextEntry(Engine& engine)
{
    engine.controls.循环时钟.setIntervalMs(kNextEntryDelayMs);
}

void HandleMissingOutput(Engine& engine, DownloadItem item, bool converterMissing)
{
    if (converterMissing)
        engine.log.append(QStringLiteral("找不到视频转换程序ffmpeg，无法转换视频！"));
    item.failedConversions += 1;
    if (item.failedConversions >= kMaxFailedConversions) {
        engine.log.append(item.clipTitle + QStringLiteral(" 视频转换失败，已跳过该视频！"));
        ArmNextEntry(engine);
        return;
    }
    // Paused, the clip is not downloaded again; the entry ends with a row.
    if (!engine.state.running) {
        engine.log.append(item.clipTitle + QStringLiteral(" 视频转换失败，已跳过该视频！"));
        return;
    }
    StartDownload(engine, item);
}

bool RenameUntilPresent(const QString& converted, const QString& target)
{
    QDeadlineTimer limit(kFileLoopLimitMs);
    do {
        RenameFile(converted, target);
        PumpingDelay(100);
        if (FileExists(target))
            return true;
    } while (!limit.hasExpired());
    return false;
}

// The converted clip must not stay under its work name, which the next job
// clears; when the title's name cannot be made, a plain name is used.
void RenameToTitle(Engine& engine, const QString& folder, const QString& converted,
                   const QString& title)
{
    const QString target = FirstFreePath(folder, title, QStringLiteral(".flv"));
    if (RenameUntilPresent(converted, target))
        return;
    const QString fallback = FirstFreePath(folder, QStringLiteral("转换结果"), QStringLiteral(".flv"));
    if (RenameUntilPresent(converted, fallback)) {
        engine.log.append(QStringLiteral("无法把视频命名为“") + target + QStringLiteral("”，已保存为“") +
                          fallback + QStringLiteral("”！"));
        return;
    }
    engine.log.append(QStringLiteral("无法重命名转换好的视频“") + converted + QStringLiteral("”！"));
}

void DeleteDownload(Engine& engine, const QString& download)
{
    QDeadlineTimer limit(kFileLoopLimitMs);
    do {
        DeleteFile(download);
        PumpingDelay(100);
        if (!FileExists(download))
            return;
    } while (!limit.hasExpired());
    engine.log.append(QStringLiteral("无法删除下载文件“") + download + QStringLiteral("”！"));
}

}  // namespace

void RunCropJob(Engine& engine, const CropProfile& profile, const DownloadItem& item)
{
    const QString folder = item.saveFolder;
    const QString download = WorkFilePath(folder, kDownloadFile);
    const QString converted = WorkFilePath(folder, kConvertedFile);

    KillCommandInterpreters(engine.services.interpreters);
    // A leftover output would otherwise be taken for this clip's result.
    DeleteFile(converted);
    const QString script = QDir::current().absoluteFilePath(kScriptFile);
    WriteWholeFile(script, BuildCropScript(engine.fragments, folder, profile.stripHeight));
    const bool converterMissing = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    engine.services.interpreters.runHidden(script);
    WaitForInterpreters(engine, converted);

    PumpingDelay(1000);
    engine.log.append(item.clipTitle + QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！"));
    if (!FileExists(converted)) {
        HandleMissingOutput(engine, item, converterMissing);
        return;
    }
    PumpingDelay(500);
    RenameToTitle(engine, folder, converted, item.clipTitle);
    DeleteDownload(engine, download);
    ArmNextEntry(engine);
}

}  // namespace quenda
