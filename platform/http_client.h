#pragma once

#include <QByteArray>

#include <functional>

namespace quenda {

struct HttpReply {
    QByteArray body;         // empty when the request failed or the status was an error
    QByteArray contentType;  // the Content-Type header, empty when absent
    // The status of the answer; 0 when no answer came at all (refused,
    // unknown host, time-out, connection closed without a status line).
    int status = 200;
    // A successful answer whose body ran past the client's limit: it was
    // answered, but the body is not kept.
    bool tooLarge = false;

    bool answered() const { return status != 0; }
    static HttpReply NoAnswer() { return {{}, {}, 0, false}; }
};

// GET requests that never block the caller. Failures give an empty body and,
// when no answer came, the status 0; an error status (400 and above) is kept
// with an empty body. Nothing is thrown.
class HttpClient {
public:
    using Done = std::function<void(HttpReply reply)>;

    virtual ~HttpClient() = default;
    // `done` runs later in the event loop of the thread that called get(),
    // never inside get(). Requests still out when the client goes are
    // abandoned: their `done` never runs.
    virtual void get(const QByteArray& address, Done done) = 0;
};

}  // namespace quenda
