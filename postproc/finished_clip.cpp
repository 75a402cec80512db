/*
 * Moves a converted clip from its work name to a name after its title, or to a plain name, and
 * reports which one it got.
 */
#include "postproc/finished_clip.h"

#include "platform/file_system.h"
#include "postproc/safe_file_name.h"

namespace quenda {

namespace {

const QString kExtension = QStringLiteral(".flv");

bool MoveTo(const QString& converted, const QString& target)
{
    RenameFile(converted, target);
    // Success is judged by the files, not by the rename: the target must exist and the source must
    // be gone.
    return FileExists(target) && !FileExists(converted);
}

}  // namespace

FinishedClip NameAfterTitle(const QString& folder, const QString& converted, const QString& title)
{
    const QString target = FirstFreePath(folder, title, kExtension);
    if (MoveTo(converted, target))
        return {target, {}};
    const QString fallback = FirstFreePath(folder, QStringLiteral("转换结果"), kExtension);
    if (MoveTo(converted, fallback))
        return {fallback, target};
    return {};
}

}  // namespace quenda
