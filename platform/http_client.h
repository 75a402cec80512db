#pragma once

#include <QByteArray>

namespace quenda {

struct HttpReply {
    QByteArray body;         // empty when the request failed in any way
    QByteArray contentType;  // the Content-Type header, empty when absent
};

// A blocking GET. Failures (no connection, time-out, an error status) give an
// empty body; nothing is thrown.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpReply get(const QByteArray& address) = 0;
};

}  // namespace quenda
