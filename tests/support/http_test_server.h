#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenda::testing {

// An HTTP server on 127.0.0.1 with a port the system picks, serving GET
// requests on a thread of its own until it is stopped or destroyed. Handlers
// can be set per path at any time, also while it runs; a path without one
// answers 404. Every request target is recorded as it arrived.
class HttpTestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // The path is matched exactly, without the query.
    void Handle(const std::string& path, Handler handler);
    // Answers the path with this body.
    void Serve(const std::string& path, const QByteArray& body,
               const std::string& contentType = "text/plain");

    // Binds and starts serving; the answer is the port, 0 when that failed.
    int Start();
    void Stop();

    int port() const { return port_; }
    // "127.0.0.1:PORT", the form host settings take.
    QString Host() const;
    // "http://127.0.0.1:PORT" followed by the path and query.
    QByteArray Address(const std::string& pathAndQuery) const;
    // Request targets (path and query) in the order they arrived.
    std::vector<std::string> Targets() const;

private:
    void Dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::string> targets_;
};

// A port on the loopback interface on which nothing listens.
int ClosedLoopbackPort();

}  // namespace quenda::testing
