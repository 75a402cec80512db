#include "engine/engine.h"

#include "engine/engine_move.h"
#include "engine/engine_view.h"
#include "engine/missing_program.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "platform/timers.h"
#include "postproc/work_files.h"

namespace quenda {

void Engine::startOrPause()
{
    const QString folder = seams_.view.saveFolder();
    if (folder.isEmpty()) {
        seams_.view.tell(QStringLiteral("请选择视频保存路劲.."));
        return;
    }
    if (!FileExists(folder)) {
        CreateFolder(folder);
        if (!FileExists(folder)) {
            seams_.view.tell(QStringLiteral("无法创建保存目录，请确认目录的正确性..."));
            return;
        }
    }
    if (running_) {
        // Leftovers are cleared only in the folder this copy holds: in any
        // other they may be another copy's work files.
        if (folderLock_.holds(folder))
            clearLeftoverWorkFiles(folder);
        pause();
        return;
    }
    // Nothing is asked for that could not be converted and checked, and no
    // file is touched in a folder another copy works in. The entry in hand
    // holds its own folder already.
    QString refusal;
    if (!convertersFound(&refusal) || (!item_ && !claimFolder(folder, &refusal))) {
        row(refusal);
        pauseEngine();
        return;
    }
    // A stubborn leftover would be taken for the next entry's file, so it
    // holds back a start; a pause touches no work file and always pauses.
    if (clearLeftoverWorkFiles(folder))
        start(folder);
    else
        releaseFolderWhenIdle();
}

// Every clip needs both, so a missing one would skip the whole queue.
bool Engine::convertersFound(QString* refusal) const
{
    struct Needed {
        QString name;
        QString role;
    };
    const Needed needed[] = {
        {QStringLiteral("ffmpeg"), QStringLiteral("视频转换程序")},
        {QStringLiteral("ffprobe"), QStringLiteral("视频检查程序")},
    };
    for (const Needed& program : needed) {
        if (!hasProgram(program.name)) {
            *refusal = MissingProgramRow(program.role, program.name);
            return false;
        }
    }
    return true;
}

bool Engine::hasProgram(const QString& name) const
{
    return settings_.programFound ? settings_.programFound(name) : !FindProgram(name).isEmpty();
}

// The work files belong to the entry in hand while there is one; only
// leftovers of an earlier run are cleared.
bool Engine::clearLeftoverWorkFiles(const QString& folder)
{
    if (item_)
        return true;
    QStringList leftovers = PartFileNamesIn(folder);
    leftovers << kTransitionFile << kDownloadFile << kConvertedFile << kJoinListFile;
    for (const QString& name : leftovers) {
        const QString path = WorkFilePath(folder, name);
        if (!RemoveWorkFile(path)) {
            row(QStringLiteral("无法删除工作文件“") + path + QStringLiteral("”，请关闭占用它的程序后重试！"));
            return false;
        }
    }
    return true;
}

void Engine::start(const QString& folder)
{
    const Move move(*this, EngineEvent::StartClick);
    row(QStringLiteral("引擎已启动！"));
    running_ = true;
    seams_.view.showRunning(true);
    // Read by nothing since the old program's batch files went; kept for
    // whatever a user built around it.
    WriteWholeFile(QStringLiteral("mulu.dll"), EncodeGbk(folder));
    switch (phase_) {
    case Phase::Idle:
        takeHead();
        return;
    case Phase::WaitingToRetry:
        // A start asks the parsing service afresh, however often it was silent.
        waitTimer_->stop();
        item_->unansweredRequests = 0;
        resolve();
        return;
    case Phase::WaitingForNext:
        waitTimer_->stop();
        phase_ = Phase::Idle;
        takeHead();
        return;
    case Phase::Resolving:
    case Phase::Downloading:
    case Phase::CheckingDownload:
    case Phase::Joining:
    case Phase::Converting:
    case Phase::Checking:
        // The entry in hand goes on; paused, it would have run to its end too.
        return;
    }
}

void Engine::pause()
{
    const Move move(*this, EngineEvent::PauseClick);
    row(QStringLiteral("暂停！"));
    pauseEngine();
}

}  // namespace quenda
