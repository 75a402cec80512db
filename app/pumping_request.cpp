#include "app/pumping_request.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <memory>
#include <thread>

namespace quenda {

namespace {

struct PendingRequest {
    HttpReply reply;
    std::atomic<bool> done{false};
};

}  // namespace

HttpReply PumpingHttpGet(HttpClient& client, const QByteArray& address)
{
    // Without an event loop there is nothing to keep dispatching.
    if (QCoreApplication::instance() == nullptr)
        return client.get(address);
    auto pending = std::make_shared<PendingRequest>();
    std::thread worker([&client, address, pending] {
        pending->reply = client.get(address);
        pending->done.store(true, std::memory_order_release);
        // Wakes the wait below; an empty call posted to the application object
        // is delivered on the window's thread whatever handler runs there.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!pending->done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    return std::move(pending->reply);
}

}  // namespace quenda
