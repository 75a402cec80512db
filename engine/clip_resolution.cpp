#include "engine/clip_resolution.h"

#include <QPushButton>

#include <iterator>

#include "engine/download_monitor.h"
#include "engine/engine.h"
#include "engine/parse_reply.h"
#include "engine/parse_request.h"
#include "app/status_list.h"
#include "platform/http_client.h"
#include "platform/interval_timer.h"
#include "platform/message_box.h"
#include "platform/services.h"
#include "app/pumping_request.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

void PauseOnEmptyQueue(Engine& engine)
{
    engine.log.append(QStringLiteral("暂停！"));
    PauseEngine(engine);
    engine.services.messages.show(QStringLiteral("检测到视频地址为空，无法继续进行！"),
                                  QStringLiteral("提示"), MessageIcon::None);
}

bool Usable(const ClipInfo& clip)
{
    return !clip.address.contains(QLatin1Char('|')) && !clip.address.isEmpty() &&
           !clip.title.isEmpty();
}

// A server error is the service's trouble, not the link's.
bool ServiceAnswered(const HttpReply& reply)
{
    return reply.answered() && reply.status < 500;
}

// The entry stays at the head: it is asked for again after a while, twice,
// and then the engine pauses until the user starts it again.
void HandleSilentService(Engine& engine)
{
    EngineState& state = engine.state;
    const int retryDelays[] = {engine.timings.firstOutageRetryMs, engine.timings.secondOutageRetryMs};
    if (state.unansweredRequests <= int(std::size(retryDelays))) {
        state.phase = ItemPhase::AwaitingRetry;
        engine.controls.循环时钟.setIntervalMs(retryDelays[state.unansweredRequests - 1]);
        return;
    }
    state.unansweredRequests = 0;
    state.phase = ItemPhase::PausedOnOutage;
    engine.log.append(QStringLiteral("无法连接视频解析服务（") + engine.services.settings.parseHost +
                      QStringLiteral("），已暂停下载！"));
    PauseEngine(engine);
}

}  // namespace

void ResolveNextItem(Engine& engine)
{
    EngineState& state = engine.state;
    // The crop job in progress reads the download file; it arms the loop
    // timer or downloads its clip again when it ends. A request already out
    // decides for the head entry; a second one would take it twice.
    if (state.phase == ItemPhase::Finishing || state.phase == ItemPhase::Resolving)
        return;
    while (state.running) {
        if (engine.queue.count() == 0) {
            state.phase = ItemPhase::Idle;
            PauseOnEmptyQueue(engine);
            return;
        }
        state.clipTitle.clear();
        engine.queue.revealRow(0);
        const QString pageAddress = engine.queue.headAddress();
        const QString pageShown = engine.queue.headShownAddress();
        state.phase = ItemPhase::Resolving;
        const HttpReply reply = PumpingHttpGet(
            engine.services.http,
            ParseRequestAddress(engine.services.settings.parseHost, pageAddress));
        // A handler that ran meanwhile took the engine on (a transfer still in
        // flight from before a start completed, and its crop job armed the
        // loop timer or downloads again): it goes on from there.
        if (state.phase != ItemPhase::Resolving)
            return;
        // A start while a transfer runs resolves its entry again; the old
        // transfer goes on until a new one replaces it.
        state.phase = engine.controls.下载进度时钟.isActive() ? ItemPhase::Downloading : ItemPhase::Idle;
        // A pause while the request was out holds the entry where it is; the
        // next start asks again.
        if (!state.running)
            return;
        // A handler that ran meanwhile (the stall skip of a transfer still in
        // flight) moved the head on: the answer belongs to an entry that is no
        // longer there.
        if (engine.queue.count() == 0 || engine.queue.headAddress() != pageAddress)
            continue;
        if (!ServiceAnswered(reply)) {
            ++state.unansweredRequests;
            HandleSilentService(engine);
            return;
        }
        state.unansweredRequests = 0;
        const ClipInfo clip = ExtractClipInfo(reply.body, reply.contentType);
        state.clipAddress = clip.address;
        state.clipTitle = clip.title;
        if (Usable(clip)) {
            StartDownload(engine, DownloadItem{clip.address, clip.title, {}, false, 0, pageAddress,
                                               pageShown});
            return;
        }
        engine.log.append(QStringLiteral("该链接不符合规则，已跳过！"));
        LogSkippedEntry(engine, clip.title, pageShown);
        engine.queue.dropHead();
    }
}

}  // namespace quenda
