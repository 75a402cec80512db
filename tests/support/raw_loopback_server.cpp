/*
 * Runs a loopback listener on its own thread that accepts connections and either closes each at
 * once or keeps it open without reading or writing. Serve polls in short steps so that Stop, which
 * sets stopping_ and joins the thread, takes effect soon.
 */
#include "tests/support/raw_loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenda::testing {

RawLoopbackServer::RawLoopbackServer(Mode mode) : mode_(mode) {}

RawLoopbackServer::~RawLoopbackServer()
{
    Stop();
}

int RawLoopbackServer::Start()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return 0;
    }
    port_ = ntohs(address.sin_port);
    // The listener is ready before the thread starts, so a client may connect as soon as the port
    // is returned.
    thread_ = std::thread([this] { Serve(); });
    return port_;
}

void RawLoopbackServer::Serve()
{
    while (!stopping_.load()) {
        pollfd waiting{listener_, POLLIN, 0};
        // Short polls, so that a stop is seen soon.
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        ++accepted_;
        if (mode_ == Mode::CloseAtOnce)
            ::close(connection);
        else
            held_.push_back(connection);
    }
}

void RawLoopbackServer::Stop()
{
    stopping_ = true;
    // Joining before closing the held connections keeps Serve from adding to held_ while it is
    // cleared.
    if (thread_.joinable())
        thread_.join();
    for (const int connection : held_)
        ::close(connection);
    held_.clear();
    if (listener_ >= 0)
        ::close(listener_);
    // A second Stop finds nothing left to join or close.
    listener_ = -1;
}

QString RawLoopbackServer::Host() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(port_);
}

}  // namespace quenda::testing
