#include "engine/clip_resolution.h"

#include <QPushButton>

#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "engine/parse_reply.h"
#include "engine/status_log.h"
#include "platform/http_client.h"
#include "platform/message_box.h"
#include "platform/services.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

void PauseOnEmptyQueue(Engine& engine)
{
    engine.log.append(QStringLiteral("暂停！"));
    engine.state.running = false;
    engine.controls.开始按钮.setText(kCaptionStopped);
    engine.services.messages.show(QStringLiteral("检测到视频地址为空，无法继续进行！"),
                                  QStringLiteral("提示"), MessageIcon::None);
}

QByteArray ParseRequestAddress(const Engine& engine, const QString& pageAddress)
{
    return (QStringLiteral("http://") + engine.services.settings.parseHost +
            QStringLiteral("/parse.php?kw=") + pageAddress + QStringLiteral("&passport=1&go=1"))
        .toUtf8();
}

bool Usable(const ClipInfo& clip)
{
    return !clip.address.contains(QLatin1Char('|')) && !clip.address.isEmpty() &&
           !clip.title.isEmpty();
}

}  // namespace

void ResolveNextItem(Engine& engine)
{
    // The crop job in progress reads the download file; it arms the loop
    // timer or downloads its clip again when it ends.
    if (engine.state.finishingItem)
        return;
    while (engine.state.running) {
        if (engine.queue.count() == 0) {
            PauseOnEmptyQueue(engine);
            return;
        }
        engine.state.clipTitle.clear();
        engine.queue.revealRow(0);
        const QString pageAddress = engine.queue.headAddress();
        const HttpReply reply = engine.services.http.get(ParseRequestAddress(engine, pageAddress));
        const ClipInfo clip = ExtractClipInfo(reply.body, reply.contentType);
        engine.state.clipAddress = clip.address;
        engine.state.clipTitle = clip.title;
        if (Usable(clip)) {
            StartDownload(engine, DownloadItem{clip.address, clip.title, {}, false, 0, pageAddress});
            return;
        }
        engine.log.append(QStringLiteral("该链接不符合规则，已跳过！"));
        engine.queue.dropHead();
    }
}

}  // namespace quenda
