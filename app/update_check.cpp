#include "app/update_check.h"

#include <QStringList>

#include "app/app_settings.h"
#include "platform/desktop_shell.h"
#include "platform/http_client.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "platform/services.h"
#include "platform/text_codec.h"
#include "postproc/pumping_delay.h"
#include "postproc/pumping_request.h"

namespace quenda {

namespace {
const QString kOwnVersion = QStringLiteral("1");
constexpr int kVersionFieldCount = 6;
}  // namespace

bool UpdateCheck(Services& services, const AppSettings& settings)
{
    const QString address = QStringLiteral("http://") + settings.serverHost + QStringLiteral("/gengxin.txt");
    // A slow or silent server must not freeze the window meanwhile.
    const QString text = DecodeGbk(PumpingHttpGet(services.http, address.toUtf8()).body);
    PumpingDelay(200);
    if (text.isEmpty())
        return true;
    const QStringList fields = text.split(QLatin1Char('*'));
    if (fields.size() < kVersionFieldCount) {
        services.messages.show(QStringLiteral("网络故障，请稍后再试！"), QStringLiteral("提示"),
                               MessageIcon::None);
        services.programExit.end();
        return false;
    }
    if (fields[kVersionFieldCount - 1] == kOwnVersion)
        return true;
    services.messages.show(
        QStringLiteral("发现新版本！如需更新请进入官网下载最新版！官网地址：") + settings.serverHost,
        QStringLiteral("更新提示"), MessageIcon::None);
    return true;
}

void OpenWebsite(Services& services, const AppSettings& settings)
{
    services.shell.openAddress(QStringLiteral("http://") + settings.serverHost +
                               QStringLiteral("/morvel.php?jxs=") + settings.dealerCode);
}

void OpenInstructions(Services& services, const AppSettings& settings)
{
    services.shell.openAddress(QStringLiteral("http://") + settings.serverHost +
                               QStringLiteral("/xz_sm.php?jxs=") + settings.dealerCode);
}

}  // namespace quenda
