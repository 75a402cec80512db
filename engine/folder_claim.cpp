#include "engine/engine.h"

#include "platform/system_error.h"

namespace quenda {

// Two copies working in one folder overwrite each other's work files, which
// have fixed names: a copy works only in a folder it holds.
bool Engine::claimFolder(const QString& folder, QString* refusal)
{
    int error = 0;
    switch (folderLock_.take(folder, &error)) {
    case FolderLock::Outcome::Taken:
        return true;
    case FolderLock::Outcome::HeldElsewhere:
        *refusal = QStringLiteral("保存目录“") + folder + QStringLiteral("”正由另一个正在运行的Quenda使用，已暂停下载！");
        return false;
    case FolderLock::Outcome::Failed:
        *refusal = QStringLiteral("无法写入保存目录“") + folder + QStringLiteral("”（") + SystemErrorText(error) +
                   QStringLiteral("），已暂停下载！");
        return false;
    }
    return false;
}

// The entry's work happens in the folder chosen when its download starts,
// which may not be the one held so far.
bool Engine::claimItemFolder()
{
    QString refusal;
    if (claimFolder(item_->saveFolder, &refusal))
        return true;
    pauseOnLastingCause(refusal);
    return false;
}

// A pause lets the entry in hand run to its end, and its work files stay in
// the folder until then.
void Engine::releaseFolderWhenIdle()
{
    if (!running_ && !item_)
        folderLock_.release();
}

}  // namespace quenda
