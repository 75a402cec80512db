/*
 * Checks the vendor's version file at startup and opens the website and instructions pages. The
 * check ends the program only when the reply is not a version file; any other outcome lets startup
 * go on.
 */
#include "app/update_check.h"

#include <QStringList>

#include "app/app_facilities.h"
#include "app/app_settings.h"
#include "app/link_address.h"
#include "app/version_file.h"
#include "platform/desktop_shell.h"
#include "platform/http_client.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "platform/text_codec.h"
#include "app/pumping_delay.h"
#include "app/pumping_request.h"

namespace quenda {

bool UpdateCheck(AppFacilities& app, const AppSettings& settings)
{
    // The address is built from serverHost, so StartupSequence must set serverHost before calling
    // this.
    const QString address = QStringLiteral("http://") + settings.serverHost + QStringLiteral("/gengxin.txt");
    // A slow or silent server must not freeze the window meanwhile.
    const QString text = DecodeGbk(PumpingHttpGet(app.http, address.toUtf8()).body);
    // Pauses at least 200 ms, with events still handled, before the reply is judged.
    PumpingDelay(200);
    const VersionFileVerdict verdict = ReadVersionFile(text);
    // An empty decoded body skips the check entirely.
    if (verdict == VersionFileVerdict::NoReply)
        return true;
    if (verdict == VersionFileVerdict::NotAVersionFile) {
        app.messages.show(QStringLiteral("网络故障，请稍后再试！"), QStringLiteral("提示"),
                               MessageIcon::None);
        app.programExit.end();
        return false;
    }
    if (verdict == VersionFileVerdict::SameVersion)
        return true;
    // A version other than the program's own only shows a notice with the site host; startup still
    // goes on.
    app.messages.show(
        QStringLiteral("发现新版本！如需更新请进入官网下载最新版！官网地址：") + settings.serverHost,
        QStringLiteral("更新提示"), MessageIcon::None);
    return true;
}

void OpenWebsite(AppFacilities& app, const AppSettings& settings)
{
    // LinkAddress builds the address from the settings, the program folder and this page suffix;
    // the two openers differ only in that suffix.
    app.shell.openAddress(
        LinkAddress(settings, app.programFolder, QStringLiteral("/morvel.php?jxs=")));
}

void OpenInstructions(AppFacilities& app, const AppSettings& settings)
{
    app.shell.openAddress(
        LinkAddress(settings, app.programFolder, QStringLiteral("/xz_sm.php?jxs=")));
}

}  // namespace quenda
