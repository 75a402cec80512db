#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

namespace quenda {

// Qt's own texts (the message boxes' buttons, the edit boxes' context menus)
// are put in Chinese like every other text of the program, whatever language
// the desktop is set to. The first folder holding a readable catalogue wins;
// without one Qt's built-in English texts stay. Installing twice keeps the
// first translator. Answers the installed translator, owned by the
// application object, or null when none was found.
QTranslator* InstallChineseQtTranslation(const QStringList& folders);

// Qt's own translations folder, then translations/ under the program folder
// (where a self-contained installation keeps its copy).
QStringList QtTranslationFolders(const QString& programFolder);

}  // namespace quenda
