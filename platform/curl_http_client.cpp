#include "platform/curl_http_client.h"

#include <QObject>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/detail/curl_get.h"

namespace quenda {

struct CurlHttpClient::Request {
    Request(const QByteArray& address, const CurlHttpLimits& limits) : transfer(address, limits) {}

    CurlGet transfer;
    Done done;
    // Lives on the thread that asked; the answer is a queued call to it, and
    // deleting it drops an answer not yet taken.
    std::unique_ptr<QObject> courier = std::make_unique<QObject>();
    std::thread thread;
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(CurlHttpLimits{}) {}

CurlHttpClient::CurlHttpClient(const CurlHttpLimits& limits) : limits_(limits) {}

CurlHttpClient::~CurlHttpClient()
{
    // Every transfer is told to stop before any is waited for, so the waits
    // overlap.
    for (const auto& request : requests_)
        request->transfer.cancel();
    for (const auto& request : requests_) {
        if (request->thread.joinable())
            request->thread.join();
    }
    // The couriers go last, and with them any answer already on its way.
    requests_.clear();
}

void CurlHttpClient::get(const QByteArray& address, Done done)
{
    auto owned = std::make_unique<Request>(address, limits_);
    Request* request = owned.get();
    request->done = std::move(done);
    requests_.push_back(std::move(owned));
    const auto answer = [this, request](HttpReply reply) {
        QMetaObject::invokeMethod(
            request->courier.get(),
            [this, request, reply = std::move(reply)]() mutable { finish(request, std::move(reply)); },
            Qt::QueuedConnection);
    };
    try {
        // The client joins this thread before the courier goes, so the
        // courier is still there when the answer is sent.
        request->thread = std::thread([request, answer] { answer(request->transfer.run()); });
    } catch (const std::system_error&) {
        answer(HttpReply::NoAnswer());
    }
}

void CurlHttpClient::finish(Request* request, HttpReply reply)
{
    const auto found = std::find_if(requests_.begin(), requests_.end(),
                                    [request](const auto& r) { return r.get() == request; });
    if (found == requests_.end())
        return;
    std::unique_ptr<Request> finished = std::move(*found);
    requests_.erase(found);
    // The thread has handed its answer over and is ending.
    if (finished->thread.joinable())
        finished->thread.join();
    Done done = std::move(finished->done);
    // The courier is still delivering this very call: it goes once the call
    // has returned. `done` may in turn destroy the client, so nothing of it
    // is touched after.
    finished->courier.release()->deleteLater();
    finished.reset();
    if (done)
        done(std::move(reply));
}

}  // namespace quenda
