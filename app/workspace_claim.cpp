#include "app/workspace_claim.h"

#include <QDir>
#include <QTextStream>

#include "app/qt_message_boxes.h"
#include "app/qt_translations.h"
#include "platform/file_system.h"
#include "platform/workspace_lock.h"

namespace quenda {

WorkspaceClaim::WorkspaceClaim(MessageBoxes* messages)
    : lock_(WorkspaceLock::Take(QDir::currentPath()))
{
    switch (lock_->state()) {
    case WorkspaceLock::State::Held:
        return;
    case WorkspaceLock::State::Unavailable:
        // A folder the lock cannot be made in (read-only, say) is still
        // the user's to run in; the store will tell what it can't write.
        QTextStream(stderr) << "quenda: running without the workspace lock: " << lock_->error() << Qt::endl;
        return;
    case WorkspaceLock::State::HeldElsewhere:
        break;
    }
    mayRun_ = false;
    const QString text = QStringLiteral("已有一个Quenda在此目录运行：") + QDir::toNativeSeparators(QDir::currentPath());
    QTextStream(stderr) << "quenda: " << text << Qt::endl;
    if (messages != nullptr) {
        messages->show(text, QStringLiteral("提示"), MessageIcon::None);
        return;
    }
    InstallChineseQtTranslation(QtTranslationFolders(ProgramFolder()));
    QtMessageBoxes boxes;
    boxes.show(text, QStringLiteral("提示"), MessageIcon::None);
}

WorkspaceClaim::~WorkspaceClaim() = default;

}  // namespace quenda
