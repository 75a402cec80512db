#include "engine/engine.h"

#include <iterator>

#include "engine/clip_addresses.h"
#include "engine/engine_move.h"
#include "engine/engine_view.h"
#include "engine/parse_reply.h"
#include "engine/parse_request.h"
#include "engine/retry_rules.h"
#include "platform/http_client.h"
#include "platform/timers.h"
#include "queue/video_queue.h"

namespace quenda {

namespace {

// A server error is the service's trouble, not the link's. An answer too
// large to keep was an answer: it just named no usable clip.
bool ServiceAnswered(const HttpReply& reply)
{
    return reply.answered() && reply.status < 500;
}

}  // namespace

void Engine::takeHead()
{
    if (seams_.queue.isEmpty()) {
        phase_ = Phase::Idle;
        pauseOnEmptyQueue();
        return;
    }
    const QueueEntry& entry = seams_.queue.head();
    item_ = Item{};
    item_->entryId = entry.id;
    item_->pageAddress = entry.address;
    item_->pageShown = entry.shownAddress();
    seams_.queue.revealHead();
    resolve();
}

void Engine::resolve()
{
    phase_ = Phase::Resolving;
    const quint64 request = ++lastRequest_;
    seams_.http.get(ParseRequestAddress(settings_.parseHost, item_->pageAddress),
                    whileAlive([this, request](const HttpReply& reply) { onParseAnswer(request, reply); }));
}

void Engine::onParseAnswer(quint64 request, const HttpReply& reply)
{
    if (request != lastRequest_ || phase_ != Phase::Resolving)
        return;
    const Move move(*this, EngineEvent::ParseAnswer);
    // Paused while the request was out: the entry waits at the head, and the
    // next start asks again. A repeated download's entry, whose row left
    // already, could not be taken up again: it ends here with its rows.
    if (!running_) {
        letEntryWait(item_->clipTitle + QStringLiteral(" 已暂停，重新下载未完成，已跳过该视频！"));
        return;
    }
    if (!ServiceAnswered(reply)) {
        onServiceSilent();
        return;
    }
    item_->unansweredRequests = 0;
    const ClipInfo clip = ExtractClipInfo(reply.body, reply.contentType);
    const QStringList parts = SplitClipParts(clip.address);
    const bool sameShape = !item_->clipParts.isEmpty() && parts.size() == item_->clipParts.size();
    item_->clipAddress = clip.address;
    item_->clipParts = parts;
    item_->clipTitle = clip.title;
    if (!parts.isEmpty() && !clip.title.isEmpty()) {
        // A retry goes on with the part it stopped in, from where it
        // stopped; a clip the service now cuts differently starts afresh.
        if (sameShape)
            downloadCurrentPart();
        else
            startDownload();
        return;
    }
    giveUp(QStringLiteral("该链接不符合规则，已跳过！"));
    endItemThenNextAtOnce();
}

// The entry stays at the head: it is asked for again after a while, twice,
// and then the engine pauses until the user starts it again.
void Engine::onServiceSilent()
{
    const int unanswered = ++item_->unansweredRequests;
    if (unanswered <= int(std::size(retry::kSilentServiceWaitsMs))) {
        phase_ = Phase::WaitingToRetry;
        waitTimer_->start(retry::kSilentServiceWaitsMs[unanswered - 1]);
        return;
    }
    row(QStringLiteral("无法连接视频解析服务（") + settings_.parseHost + QStringLiteral("），已暂停下载！"));
    pauseEngine();
    letEntryWait(item_->clipTitle + QStringLiteral(" 无法重新获取视频地址，已跳过该视频！"));
}

void Engine::onRetryTimer()
{
    const Move move(*this, EngineEvent::RetryTimer);
    // Paused meanwhile: the entry waits at the head for the next start.
    if (!running_) {
        letEntryWait(item_->clipTitle + QStringLiteral(" 已暂停，重新下载未完成，已跳过该视频！"));
        return;
    }
    resolve();
}

// The entry goes back to wait at the head for the next start. A repeated
// download's entry, whose row left with its first download (an expired
// address asked for anew), could not be taken up again: it is given up with
// `reasonWhenGone` and the row naming it.
void Engine::letEntryWait(const QString& reasonWhenGone)
{
    if (!item_->listed)
        giveUp(reasonWhenGone);
    endItem();
}

void Engine::onNextTimer()
{
    const Move move(*this, EngineEvent::NextTimer);
    phase_ = Phase::Idle;
    if (running_)
        takeHead();
}

}  // namespace quenda
