#include "app/startup.h"

#include <QComboBox>
#include <QLabel>

#include "app/app_settings.h"
#include "app/main_window.h"
#include "platform/site_config.h"
#include "app/update_check.h"
#include "engine/progress_label.h"
#include "platform/drive_list.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "platform/services.h"
#include "postproc/batch_fragments.h"
#include "postproc/kill_command_interpreters.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

const QString kSiteFile = QStringLiteral("site.ini");

void EndWithError(Services& services, const QString& message)
{
    services.messages.show(message, QStringLiteral("错误提示"), MessageIcon::None);
    services.programExit.end();
}

bool ReadSiteFile(Services& services, AppSettings& settings)
{
    if (!FileExists(kSiteFile)) {
        EndWithError(services, QStringLiteral("缺少配置文件site.ini"));
        return false;
    }
    const std::optional<QString> text = OpenSiteConfig(ReadWholeFile(kSiteFile), services.settings.siteKey);
    const QStringList fields = text ? text->split(QLatin1Char('*')) : QStringList();
    if (fields.size() != 2) {
        EndWithError(services, QStringLiteral("site.ini文件已损坏或配置错误，请联系在线客服.."));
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

bool StartupSequence(MainWindow& window, Services& services, VideoQueue& queue,
                     AppSettings& settings, BatchFragments& fragments)
{
    for (const QString& drive : services.drives.drives())
        window.保存编辑框->addItem(drive + QStringLiteral("/video"));
    window.保存编辑框->setCurrentIndex(-1);

    settings.serverHost = services.settings.serverHost;
    if (!UpdateCheck(services, settings))
        return false;
    if (!ReadSiteFile(services, settings))
        return false;

    settings.windowTitle = settings.displayName + QStringLiteral("[Quenda]");
    window.logo标签->setText(settings.windowTitle);
    window.setWindowTitle(settings.windowTitle);

    fragments.head = ReadFragment(services.programFolder, QStringLiteral("Cuttop.db"));
    fragments.tail = kTaskkillLine + ReadFragment(services.programFolder, QStringLiteral("Cutbottom.db"));

    window.下载标签->setText(ProgressLabelText(0, 0, 0));
    KillCommandInterpreters(services.interpreters);
    return queue.load();
}

}  // namespace quenda
