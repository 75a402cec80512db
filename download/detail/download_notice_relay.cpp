#include "download/detail/download_notice_relay.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace quenda {

// Shared with the queued calls, which may run after the relay is gone; only
// the receiving thread touches it.
struct DownloadNoticeRelay::Inbox {
    quint64 expected = 0;  // generations start at 1
    Consumer consumer;
    int depth = 0;  // consumers running right now, nested ones included

    void take(quint64 generation, const DownloadNotice& notice)
    {
        if (generation != expected)
            return;
        ++depth;
        consumer(notice);
        --depth;
    }
};

DownloadNoticeRelay::DownloadNoticeRelay(Consumer consumer) : inbox_(std::make_shared<Inbox>())
{
    inbox_->consumer = std::move(consumer);
}

DownloadNoticeRelay::~DownloadNoticeRelay()
{
    close();
}

void DownloadNoticeRelay::receiveOnCurrentThread()
{
    if (receiver_ && receiver_->thread() == QThread::currentThread())
        return;
    close();
    const std::lock_guard lock(receiverMutex_);
    receiver_ = new QObject;
}

void DownloadNoticeRelay::expect(quint64 generation)
{
    inbox_->expected = generation;
}

void DownloadNoticeRelay::expectNothing()
{
    inbox_->expected = 0;
}

void DownloadNoticeRelay::close()
{
    QObject* receiver = nullptr;
    {
        const std::lock_guard lock(receiverMutex_);
        std::swap(receiver, receiver_);
    }
    if (!receiver)
        return;
    // Inside a consumer the receiver is still busy with the event that called it.
    if (inbox_->depth == 0 && receiver->thread() == QThread::currentThread())
        delete receiver;
    else
        receiver->deleteLater();
}

void DownloadNoticeRelay::post(quint64 generation, const DownloadNotice& notice)
{
    const std::lock_guard lock(receiverMutex_);
    if (!receiver_)
        return;
    QMetaObject::invokeMethod(
        receiver_,
        [target = std::weak_ptr<Inbox>(inbox_), generation, notice] {
            if (const auto alive = target.lock())
                alive->take(generation, notice);
        },
        Qt::QueuedConnection);
}

}  // namespace quenda
