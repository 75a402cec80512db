#pragma once

#include <QByteArray>

#include "platform/http_client.h"

namespace quenda {

// The GET runs on a thread of its own while the window goes on handling its
// events, as in PumpingDelay: clicks, timer ticks and repaints run while the
// request is out, and the call returns once the answer (or the client's own
// time-out) has come and every handler that ran meanwhile has returned. The
// client must not be destroyed before the call returns.
HttpReply PumpingHttpGet(HttpClient& client, const QByteArray& address);

}  // namespace quenda
