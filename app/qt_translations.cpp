/*
 * Installs Qt's Chinese catalogue from the first folder that loads. The translator is tagged by
 * object name so that a repeated call finds it instead of adding a second one.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quenda {

namespace {
const QString kCatalogue = QStringLiteral("qtbase_zh_CN");
const QString kTranslatorName = QStringLiteral("quenda-qt-translation");
}  // namespace

QTranslator* InstallChineseQtTranslation(const QStringList& folders)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return nullptr;
    // A translator is named only after it has installed, so this lookup finds only a working one.
    if (auto* installed = application->findChild<QTranslator*>(kTranslatorName, Qt::FindDirectChildrenOnly))
        return installed;
    for (const QString& folder : folders) {
        // The application is the translator's parent and owns it once installed. A failed load or
        // install is deleted before the next folder is tried.
        auto* translator = new QTranslator(application);
        if (translator->load(kCatalogue, folder) && QCoreApplication::installTranslator(translator)) {
            translator->setObjectName(kTranslatorName);
            return translator;
        }
        delete translator;
    }
    return nullptr;
}

QStringList QtTranslationFolders(const QString& programFolder)
{
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            programFolder + QStringLiteral("/translations")};
}

}  // namespace quenda
