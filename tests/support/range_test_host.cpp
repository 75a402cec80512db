/*
 * Serves one body over HTTP/1.1 on a loopback port, with behaviours the tests switch through
 * atomic fields: byte ranges, If-Range, forced statuses, refusal beyond a connection limit, resets
 * halfway through a resumed range, holds and rate limits. Start binds and spawns an accept thread,
 * and each accepted connection gets a thread of its own that runs Serve. Serve cuts requests out
 * of the stream and hands each to Answer, which picks the status and headers and streams the bytes
 * through SendBody and SendAll. The body sits in an immutable Version behind a shared pointer
 * swapped under mutex_, so a response already under way keeps its bytes after ChangeBody. Stop
 * sets stopping_, which every wait checks at least once per kPollMs, and then joins all threads.
 */
#include "tests/support/range_test_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace quenda::testing {

namespace {

// Bytes written per step of SendBody; hold, reset and rate checks happen only between steps.
constexpr std::size_t kChunk = 16 * 1024;
// Upper bound on every poll wait, so a stop is noticed within about this long.
constexpr int kPollMs = 20;

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return text;
}

// The value of a header in a request's head, "" when it is absent.
std::string HeaderOf(const std::string& head, const std::string& name)
{
    const std::string lowered = Lowered(head);
    // Searching for CRLF before the name means the request line is never taken for a header; the
    // lowered copy has the same length as head, so the offset is valid in both.
    const std::size_t at = lowered.find("\r\n" + Lowered(name) + ":");
    if (at == std::string::npos)
        return {};
    // Skips the CRLF, the name and the colon: for "\r\nRange: bytes=5-" with at pointing at the
    // CR, from lands on the space, which the loop then skips.
    std::size_t from = at + 3 + name.size();
    while (from < head.size() && head[from] == ' ')
        ++from;
    // Serve passes the head with the last header's CRLF kept, so even the last header finds its
    // end.
    return head.substr(from, head.find("\r\n", from) - from);
}

// "bytes=a-b" or "bytes=a-": false when the text is no such range.
bool ParseRange(const std::string& text, long long size, long long& from, long long& to)
{
    long long first = -1;
    long long last = -1;
    // "bytes=-50" reads first as -50 and is refused, so a suffix range gets the whole body.
    if (std::sscanf(text.c_str(), "bytes=%lld-%lld", &first, &last) < 1 || first < 0)
        return false;
    from = first;
    // The end is exclusive and clipped to size: with size 150, "bytes=100-199" gives 100..150, and
    // "bytes=100-" or a last below first gives 100..size.
    to = last >= first ? std::min(last + 1, size) : size;
    return true;
}

// True once the client has closed its end.
bool PeerGone(int socket)
{
    pollfd waiting{socket, POLLIN, 0};
    // Zero timeout: only looks, never waits.
    if (::poll(&waiting, 1, 0) <= 0)
        return false;
    if (waiting.revents & (POLLHUP | POLLERR))
        return true;
    char byte = 0;
    // Readable yet zero bytes to peek means an orderly close; a peer that has sent more data
    // counts as still there.
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace

struct RangeTestHost::Connection {
    int socket = -1;
    std::thread thread;
    // Set by the connection's own thread as its last step; the accept loop joins only threads
    // marked done.
    std::atomic<bool> done{false};
};

std::string MakeBody(long long size, unsigned seed)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    unsigned state = seed;
    for (char& byte : bytes) {
        // A linear congruential step; each byte is the top eight bits of the state, so the same
        // size and seed always give the same body.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

RangeTestHost::RangeTestHost(std::string body)
    : version_(std::make_shared<const Version>(Version{std::move(body), "\"v1\""}))
{
}

RangeTestHost::~RangeTestHost()
{
    Stop();
}

int RangeTestHost::Start()
{
    // 0 on any failure below, so a caller can tell that no port is open.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return 0;
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Port 0 in the zeroed address lets the system pick one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener_, 64) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return 0;
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return port_;
}

void RangeTestHost::Stop()
{
    // Only the first call does the work, so the destructor after an explicit Stop is harmless.
    if (stopping_.exchange(true))
        return;
    // The accept thread is joined first so that no connection can be added to connections_ after
    // the swap below.
    if (acceptThread_.joinable())
        acceptThread_.join();
    if (listener_ >= 0)
        ::close(listener_);
    std::vector<std::unique_ptr<Connection>> connections;
    {
        const std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    // Each connection thread leaves its loops once it sees stopping_, within about kPollMs.
    for (const auto& connection : connections) {
        if (connection->thread.joinable())
            connection->thread.join();
    }
}

QString RangeTestHost::Address(const std::string& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
}

void RangeTestHost::ChangeBody(std::string body)
{
    const std::lock_guard lock(mutex_);
    ++versions_;
    // Each change gets a new entity tag, so an If-Range naming the old one falls back to the whole
    // new body.
    version_ = std::make_shared<const Version>(
        Version{std::move(body), "\"v" + std::to_string(versions_) + "\""});
}

std::string RangeTestHost::Body() const
{
    return Current()->body;
}

std::shared_ptr<const RangeTestHost::Version> RangeTestHost::Current() const
{
    const std::lock_guard lock(mutex_);
    return version_;
}

std::vector<std::string> RangeTestHost::RangeHeaders() const
{
    const std::lock_guard lock(mutex_);
    return ranges_;
}

void RangeTestHost::AcceptLoop()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ++accepted_;
        // openBefore counts connections already open: with openAtMost 2 and two open, the third
        // gets openBefore 2 and is refused.
        const int openBefore = open_++;
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection& served = *connection;
        const int limit = openAtMost.load();
        const bool refused = limit > 0 && openBefore >= limit;
        {
            const std::lock_guard lock(mutex_);
            // Threads of connections that ended are collected as new ones come.
            for (auto it = connections_.begin(); it != connections_.end();) {
                // Reaping runs on this thread, which also assigns each thread below, so any thread
                // reached here has been assigned.
                if ((*it)->done) {
                    (*it)->thread.join();
                    it = connections_.erase(it);
                } else {
                    ++it;
                }
            }
            // The Connection stays on the heap under its unique_ptr, so the reference served stays
            // valid after the move.
            connections_.push_back(std::move(connection));
        }
        served.thread = std::thread([this, &served, refused] {
            // SO_LINGER with a zero timeout makes the close below send a reset instead of an
            // orderly end.
            if (refused && refusal.load() == Refusal::Reset) {
                const linger abort{1, 0};
                ::setsockopt(served.socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            } else if (refused) {
                char buffer[4096];
                ::recv(served.socket, buffer, sizeof buffer, 0);
                const std::string answer =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                SendAll(served, answer.data(), answer.size());
            } else {
                Serve(served);
            }
            ::close(served.socket);
            --open_;
            served.done = true;
        });
    }
}

void RangeTestHost::Serve(Connection& connection)
{
    std::string pending;
    char buffer[8192];
    while (!stopping_) {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The request keeps the last header's CRLF for HeaderOf; erasing through the blank
            // line leaves any pipelined request in pending for the next pass.
            const std::string request = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
            if (!Answer(connection, request))
                return;
            continue;
        }
        pollfd waiting{connection.socket, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const ssize_t got = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        pending.append(buffer, std::size_t(got));
    }
}

// False when the connection is to close.
bool RangeTestHost::Answer(Connection& connection, const std::string& request)
{
    // Every request gets a number, including forced and refused-range ones.
    const int number = ++requests_;
    const std::string rangeText = HeaderOf(request, "Range");
    {
        const std::lock_guard lock(mutex_);
        ranges_.push_back(rangeText);
    }
    const int changeAt = changeBodyAfter.load();
    // Changes the body just before request changeAt + 1: with changeBodyAfter 1, the first request
    // sees the old body and the second the new.
    if (changeAt > 0 && number == changeAt + 1)
        ChangeBody(MakeBody(changedBodyBytes >= 0 ? changedBodyBytes.load()
                                                 : static_cast<long long>(Current()->body.size()),
                            777));
    // Taken once, so the whole answer uses one body and one tag even if another thread changes the
    // body meanwhile.
    const auto version = Current();
    const long long size = static_cast<long long>(version->body.size());

    if (const int forced = status.load(); forced != 0) {
        const std::string answer = "HTTP/1.1 " + std::to_string(forced)
                                   + " Forced\r\nContent-Length: 0\r\n\r\n";
        // A forced status carries an empty body with a length, so the connection stays open for
        // more requests.
        return SendAll(connection, answer.data(), answer.size());
    }

    long long from = 0;
    long long to = size;
    bool partial = honourRanges && ParseRange(rangeText, size, from, to);
    const std::string ifRange = HeaderOf(request, "If-Range");
    if (partial && honourIfRange && !ifRange.empty() && ifRange != version->entityTag)
        partial = false;
    if (!partial) {
        from = 0;
        to = size;
    } else if (const long long most = mostBytesPerRange.load(); most > 0) {
        // Caps a range: from 0 to 1000 with most 300 gives to 300, announced as "bytes
        // 0-299/size".
        to = std::min(to, from + most);
    }
    // Checked after the cap, so only a start at or past the end gets 416.
    if (partial && from >= size) {
        const std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */"
                                   + std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
        return SendAll(connection, answer.data(), answer.size());
    }
    std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: video/x-flv\r\nETag: " + version->entityTag + "\r\n";
    if (partial) {
        head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1)
                + "/" + std::to_string(size) + "\r\n";
    } else if (advertiseRanges) {
        head += "Accept-Ranges: bytes\r\n";
    }
    const bool withLength = sendLength.load();
    if (withLength)
        head += "Content-Length: " + std::to_string(to - from) + "\r\n";
    else
        head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(connection, head.data(), head.size()))
        return false;

    bool resetHalfway = false;
    if (partial && from > 0) {
        int left = resetsMidRange.load();
        // Takes one reset only while the count is positive; a failed exchange reloads left, so two
        // connections never take the same one.
        while (left > 0 && !resetsMidRange.compare_exchange_weak(left, left - 1)) {
        }
        resetHalfway = left > 0;
    }
    return SendBody(connection, *version, from, to, resetHalfway) && withLength;
}

bool RangeTestHost::SendBody(Connection& connection, const Version& version, long long from,
                             long long to, bool resetHalfway)
{
    auto started = std::chrono::steady_clock::now();
    // The check is made before each chunk, so the reset falls at the first chunk start at or past
    // the midpoint: from 16384 to 81920 puts resetAt at 49152, reached after two chunks.
    const long long resetAt = resetHalfway ? from + (to - from) / 2 : -1;
    long long sent = 0;
    for (long long at = from; at < to;) {
        const auto holdBegan = std::chrono::steady_clock::now();
        while (hold && !stopping_) {
            if (PeerGone(connection.socket))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A held connection does not make up for the time afterwards: the
        // limit stays a limit.
        started += std::chrono::steady_clock::now() - holdBegan;
        if (stopping_)
            return false;
        if (resetAt >= 0 && at >= resetAt) {
            ++resetsDone_;
            const linger abort{1, 0};
            ::setsockopt(connection.socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return false;
        }
        const std::size_t chunk = std::size_t(std::min<long long>(kChunk, to - at));
        if (!SendAll(connection, version.body.data() + at, chunk))
            return false;
        at += (long long)chunk;
        sent += (long long)chunk;
        bytesSent_ += (long long)chunk;
        if (const long long rate = bytesPerSecond.load(); rate > 0) {
            // Paces the total sent: at 32768 bytes per second, two 16 KiB chunks are due one
            // second after started.
            const auto due = started + std::chrono::microseconds(sent * 1000000 / rate);
            // Sleeps in steps of at most 20 ms, so a stop or a departed peer ends the wait early.
            while (!stopping_ && std::chrono::steady_clock::now() < due && !PeerGone(connection.socket))
                std::this_thread::sleep_until(
                    std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        }
    }
    return true;
}

bool RangeTestHost::SendAll(Connection& connection, const char* data, std::size_t size)
{
    while (size > 0) {
        if (stopping_)
            return false;
        pollfd waiting{connection.socket, POLLOUT, 0};
        // A poll with no room just loops again, so stopping_ is rechecked while the client is not
        // reading.
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        const ssize_t sent = ::send(connection.socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

}  // namespace quenda::testing
