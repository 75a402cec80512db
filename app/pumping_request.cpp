/*
 * Turns HttpClient's callback-style GET into a call that waits for the answer while still handling
 * events.
 */
#include "app/pumping_request.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <optional>

namespace quenda {

HttpReply PumpingHttpGet(HttpClient& client, const QByteArray& address)
{
    auto reply = std::make_shared<std::optional<HttpReply>>();
    client.get(address, [reply](const HttpReply& answer) { *reply = answer; });
    // Returns only after the callback has stored an answer. WaitForMoreEvents sleeps between
    // events instead of spinning. If the callback never runs, the call never returns.
    while (!reply->has_value())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return std::move(**reply);
}

}  // namespace quenda
