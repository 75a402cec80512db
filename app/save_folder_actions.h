#pragma once

#include <QString>

namespace quenda {

class DesktopShell;
class MessageBoxes;

// The open-folder button: makes the chosen save folder when it is missing
// and opens it in the file browser.
void OpenSaveFolder(const QString& folder, DesktopShell& shell, MessageBoxes& messages);
// A choice in the save-folder box: the folder is made at once.
void EnsureSaveFolder(const QString& folder);

}  // namespace quenda
