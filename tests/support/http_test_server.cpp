#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace quenda::testing {

HttpTestServer::HttpTestServer()
{
    // The pattern matches every path, so routing happens in Dispatch rather than in httplib.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Dispatch(request, response);
    });
}

HttpTestServer::~HttpTestServer()
{
    Stop();
}

void HttpTestServer::Handle(const std::string& path, Handler handler)
{
    const std::lock_guard lock(mutex_);
    // A later handler for the same path replaces the earlier one.
    handlers_[path] = std::move(handler);
}

void HttpTestServer::Serve(const std::string& path, const QByteArray& body,
                           const std::string& contentType)
{
    // Body and content type are captured by value, so the caller's objects need not outlive the
    // server.
    Handle(path, [body, contentType](const httplib::Request&, httplib::Response& response) {
        response.set_content(body.toStdString(), contentType.c_str());
    });
}

void HttpTestServer::Dispatch(const httplib::Request& request, httplib::Response& response)
{
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests answered 404 are counted too.
        targets_.push_back(request.target);
        const auto found = handlers_.find(request.path);
        // The handler is copied out, so it stays callable even if Handle replaces the entry while
        // it runs.
        if (found != handlers_.end())
            handler = found->second;
    }
    // Outside the lock, so that a slow handler does not hold up the others.
    if (handler)
        handler(request, response);
    else
        response.status = 404;
}

int HttpTestServer::Start()
{
    // A second Start returns the same port without binding again.
    if (thread_.joinable())
        return port_;
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Zero or a negative result is turned into 0, the failure answer.
    if (port_ <= 0) {
        port_ = 0;
        return 0;
    }
    // listen_after_bind blocks until stop, hence the separate thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 seconds, so a request sent right after Start does not race the
    // listener.
    while (!server_.is_running() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!server_.is_running()) {
        Stop();
        return 0;
    }
    return port_;
}

void HttpTestServer::Stop()
{
    // stop comes before join, so the listening thread can return; when no thread was started, the
    // join is skipped.
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

QString HttpTestServer::Host() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(port_);
}

QByteArray HttpTestServer::Address(const std::string& pathAndQuery) const
{
    return "http://" + Host().toUtf8() + QByteArray::fromStdString(pathAndQuery);
}

std::vector<std::string> HttpTestServer::Targets() const
{
    const std::lock_guard lock(mutex_);
    // A copy taken under the lock, since the server thread appends to the list meanwhile.
    return targets_;
}

int ClosedLoopbackPort()
{
    const int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    // 0 stands for no port, as it does for Start.
    if (socketId < 0)
        return 0;
    sockaddr_in address{};
    // Port 0 in the zeroed address asks for any free port, and getsockname reads back the one
    // given.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The system hands out a free port. The socket stays bound and never
    // listens, for the test process's life: connections are refused, and no
    // other test running beside it can take the port and answer instead.
    if (::bind(socketId, reinterpret_cast<sockaddr*>(&address), length) == 0
        && ::getsockname(socketId, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    else
        ::close(socketId);
    return port;
}

}  // namespace quenda::testing
