/*
 * Handles the save folder. With no folder chosen it prompts the user; otherwise a missing folder
 * is created, either before it is opened or as soon as it is picked.
 */
#include "app/save_folder_actions.h"

#include "platform/desktop_shell.h"
#include "platform/file_system.h"
#include "platform/message_box.h"

namespace quenda {

void OpenSaveFolder(const QString& folder, DesktopShell& shell, MessageBoxes& messages)
{
    if (folder.isEmpty()) {
        messages.show(QStringLiteral("请选择保存目录"), QStringLiteral("提示"), MessageIcon::None);
        return;
    }
    if (!FileExists(folder))
        CreateFolder(folder);
    shell.openFolder(folder);
}

void EnsureSaveFolder(const QString& folder)
{
    // An empty choice is ignored silently, unlike OpenSaveFolder, which asks the user to choose.
    if (!folder.isEmpty() && !FileExists(folder))
        CreateFolder(folder);
}

}  // namespace quenda
