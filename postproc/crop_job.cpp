#include "postproc/crop_job.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>

#include "engine/engine.h"
#include "app/status_list.h"
#include "postproc/work_files.h"
#include "platform/file_system.h"
#include "platform/interpreter_processes.h"
#include "platform/services.h"
#include "postproc/conversion_check.h"
#include "postproc/crop_profile.h"
#include "postproc/crop_script.h"
#include "postproc/kill_command_interpreters.h"
#include "app/pumping_delay.h"
#include "postproc/safe_file_name.h"

namespace quenda {

namespace {

const QString kScriptFile = QStringLiteral("manage.bat");
constexpr int kPollMs = 2000;
constexpr int kFileLoopLimitMs = 10000;

QString LimitText(qint64 ms)
{
    constexpr qint64 kMinute = 60 * 1000;
    if (ms % kMinute == 0)
        return QString::number(ms / kMinute) + QStringLiteral("分钟");
    return QString::number(ms / 1000) + QStringLiteral("秒");
}

// Waits, one status row per pass, until no interpreter of ours runs. A
// converter whose output has not grown for the engine's no-progress limit is
// ended.
void WaitForInterpreters(Engine& engine, const QString& output)
{
    InterpreterProcesses& interpreters = engine.services.interpreters;
    const qint64 noProgressLimitMs = engine.conversionNoProgressLimitMs;
    qint64 lastSize = -1;
    QDeadlineTimer stalled(noProgressLimitMs);
    bool running = true;
    while (running) {
        running = !interpreters.running().isEmpty();
        PumpingDelay(kPollMs);
        engine.log.append(QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！"));
        const qint64 size = FileSize(output);
        if (size != lastSize) {
            lastSize = size;
            stalled.setRemainingTime(noProgressLimitMs);
        } else if (running && stalled.hasExpired() && !interpreters.running().isEmpty()) {
            // Asked anew: the list taken before the wait may still hold an
            // interpreter that an earlier kill had not yet finished off.
            engine.log.append(QStringLiteral("视频转换超过") + LimitText(noProgressLimitMs) +
                              QStringLiteral("没有进展，已终止转换程序！"));
            KillCommandInterpreters(interpreters);
        }
    }
}

// A rename that worked is seen at once, with no wait in between: the caller
// records the finished file before the window's events can end the program.
bool RenameUntilPresent(const QString& converted, const QString& target)
{
    QDeadlineTimer limit(kFileLoopLimitMs);
    while (true) {
        RenameFile(converted, target);
        if (FileExists(target) && !FileExists(converted))
            return true;
        if (limit.hasExpired())
            return false;
        PumpingDelay(100);
    }
}

// The converted clip must not stay under its work name, which the next job
// clears; when the title's name cannot be made, a plain name is used. Empty
// when neither could be made.
QString RenameToTitle(Engine& engine, const QString& folder, const QString& converted,
                      const QString& title)
{
    const QString target = FirstFreePath(folder, title, QStringLiteral(".flv"));
    if (RenameUntilPresent(converted, target))
        return target;
    const QString fallback = FirstFreePath(folder, QStringLiteral("转换结果"), QStringLiteral(".flv"));
    if (RenameUntilPresent(converted, fallback)) {
        engine.log.append(QStringLiteral("无法把视频命名为“") + target + QStringLiteral("”，已保存为“") +
                          fallback + QStringLiteral("”！"));
        return fallback;
    }
    return {};
}

CropOutcome Failed(const QString& why)
{
    return CropOutcome{CropOutcome::Kind::FailedConversion, {}, why};
}

}  // namespace

CropOutcome RunCropJob(Engine& engine, const CropProfile& profile, const DownloadItem& item)
{
    const QString folder = item.saveFolder;
    const QString download = WorkFilePath(folder, kDownloadFile);
    const QString converted = WorkFilePath(folder, kConvertedFile);

    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        engine.log.append(QStringLiteral("找不到视频转换程序ffmpeg，无法转换视频！"));
        return CropOutcome{CropOutcome::Kind::ConverterMissing, {}, {}};
    }
    KillCommandInterpreters(engine.services.interpreters);
    // A leftover output would otherwise be taken for this clip's result.
    DeleteFile(converted);
    const QString script = QDir::current().absoluteFilePath(kScriptFile);
    WriteWholeFile(script, BuildCropScript(engine.fragments, folder, profile.stripHeight));
    engine.services.interpreters.runHidden(script);
    WaitForInterpreters(engine, converted);
    PumpingDelay(1000);

    // Only a good video may take the title: a cut-off or foreign file under
    // it would pass for the finished clip.
    const QString fault = CheckConvertedClip(download, converted, profile.stripHeight);
    if (!fault.isEmpty()) {
        DeleteUntilGone(converted, kFileLoopLimitMs);
        return Failed(fault);
    }
    PumpingDelay(500);
    const QString finished = RenameToTitle(engine, folder, converted, item.clipTitle);
    if (finished.isEmpty()) {
        DeleteUntilGone(converted, kFileLoopLimitMs);
        return Failed(QStringLiteral("无法重命名转换好的视频"));
    }
    engine.log.append(item.clipTitle + QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！"));
    return CropOutcome{CropOutcome::Kind::Finished, finished, {}};
}

}  // namespace quenda
