#pragma once

#include <QByteArray>

namespace quenda {

struct HttpReply {
    QByteArray body;         // empty when the request failed or the status was an error
    QByteArray contentType;  // the Content-Type header, empty when absent
    // The status of the answer; 0 when no answer came at all (refused,
    // unknown host, time-out, connection closed without a status line).
    int status = 200;

    bool answered() const { return status != 0; }
    static HttpReply NoAnswer() { return {{}, {}, 0}; }
};

// A blocking GET. Failures give an empty body and, when no answer came, the
// status 0; an error status (400 and above) is kept with an empty body.
// Nothing is thrown. The call may be made from any thread.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpReply get(const QByteArray& address) = 0;
};

}  // namespace quenda
