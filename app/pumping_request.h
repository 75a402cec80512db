#pragma once

#include <QByteArray>

#include "platform/http_client.h"

namespace quenda {

// Waits for a GET while the window goes on handling its events, as in
// PumpingDelay: the startup has nothing to do until the answer is in, but
// the window must not freeze meanwhile. Only the startup waits this way;
// the engine never does. The client must outlive the call.
HttpReply PumpingHttpGet(HttpClient& client, const QByteArray& address);

}  // namespace quenda
