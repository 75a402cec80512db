/*
 * Runs the startup steps in a fixed order and stops at the first failure. Each failing step shows
 * its message and calls the program exit before StartupSequence answers false. site.ini supplies
 * the display name and dealer code, the script fragments come from bin/, and the queue is loaded
 * from max.edb last.
 */
#include "app/startup.h"

#include <QComboBox>
#include <QLabel>

#include "app/app_facilities.h"
#include "app/app_settings.h"
#include "app/main_window.h"
#include "platform/site_config.h"
#include "app/update_check.h"
#include "engine/progress_label.h"
#include "platform/drive_list.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "postproc/batch_fragments.h"
#include "platform/interpreter_processes.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

const QString kSiteFile = QStringLiteral("site.ini");

void EndWithError(AppFacilities& app, const QString& message, MessageIcon icon = MessageIcon::None)
{
    app.messages.show(message, QStringLiteral("错误提示"), icon);
    app.programExit.end();
}

bool LoadQueue(AppFacilities& app, VideoQueue& queue)
{
    // Store failures use the Error icon, unlike the other startup failures, which show none.
    switch (queue.load(QStringLiteral("max.edb"))) {
    case VideoQueue::LoadResult::Loaded:
        return true;
    case VideoQueue::LoadResult::StoreMissing:
        EndWithError(app, QStringLiteral("数据库max文件不存在！"), MessageIcon::Error);
        return false;
    case VideoQueue::LoadResult::StoreUnreadable:
        EndWithError(app, QStringLiteral("数据库max文件已损坏！"), MessageIcon::Error);
        return false;
    }
    // Reached only for a LoadResult outside the three cases above, which is treated as a failure.
    return false;
}

bool ReadSiteFile(AppFacilities& app, AppSettings& settings)
{
    if (!FileExists(kSiteFile)) {
        EndWithError(app, QStringLiteral("缺少配置文件site.ini"));
        return false;
    }
    // If the file does not open with siteKey there is no text, which gives the same error as a
    // wrong field count.
    const std::optional<QString> text = OpenSiteConfig(ReadWholeFile(kSiteFile), app.settings.siteKey);
    const QStringList fields = text ? text->split(QLatin1Char('*')) : QStringList();
    // Exactly two '*'-separated fields are needed. "Name*D1" gives display name Name and dealer
    // code D1; "Name" or "A*B*C" ends the program.
    if (fields.size() != 2) {
        EndWithError(app, QStringLiteral("site.ini文件已损坏或配置错误，请联系在线客服.."));
        return false;
    }
    settings.displayName = fields[0];
    settings.dealerCode = fields[1];
    return true;
}

// The fragments are the program's own files, written in the platform's text
// encoding like the script they become part of.
QString ReadFragment(const QString& programFolder, const QString& name)
{
    return QString::fromUtf8(ReadWholeFile(programFolder + QStringLiteral("/bin/") + name));
}

}  // namespace

bool StartupSequence(MainWindow& window, AppFacilities& app, VideoQueue& queue,
                     AppSettings& settings, BatchFragments& fragments)
{
    for (const QString& drive : app.drives.drives())
        window.saveFolderBox->addItem(drive + QStringLiteral("/video"));
    // No entry is chosen at start, so the save folder reads empty until the user picks one.
    window.saveFolderBox->setCurrentIndex(-1);

    // This must be set before UpdateCheck, which builds its request from serverHost.
    settings.serverHost = app.settings.serverHost;
    if (!UpdateCheck(app, settings))
        return false;
    if (!ReadSiteFile(app, settings))
        return false;

    // For example, display name Name gives "Name[Quenda]", used both for the title strip label and
    // for the system window title.
    settings.windowTitle = settings.displayName + QStringLiteral("[Quenda]");
    window.titleLabel->setText(settings.windowTitle);
    window.setWindowTitle(settings.windowTitle);

    fragments.head = ReadFragment(app.programFolder, QStringLiteral("Cuttop.db"));
    // The tail starts with kTaskkillLine, followed by the file's text.
    fragments.tail = kTaskkillLine + ReadFragment(app.programFolder, QStringLiteral("Cutbottom.db"));

    window.progressLabel->setText(ProgressLabelText(0, 0, 0));
    // Leftover interpreter processes are ended before the queue loads. The queue load's result
    // becomes the answer.
    TerminateAll(app.interpreters);
    return LoadQueue(app, queue);
}

}  // namespace quenda
