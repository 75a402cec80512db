/*
 * Runs one loopback HTTP server whose handlers play both the parsing service and the clip host of
 * an end-to-end run. Parse requests are looked up by their kw value in a map that ParseAs fills
 * under mutex_, since handlers answer while the test is still setting replies. Clip handlers
 * stream bodies through httplib content providers that can pace, stall or break off. Paced and
 * stalled providers wait on gate_, which Release opens for good, and the destructor opens it
 * before stopping the server. RequestsFor and ParsedPages read back the targets the server
 * recorded.
 */
#include "tests/support/e2e_clip_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace quenda::testing {

namespace {

constexpr char kParsePath[] = "/parse.php";
constexpr char kClipType[] = "video/x-flv";
constexpr std::size_t kSlowChunk = 2048;

// The kw value of a parse request exactly as it went out, or "" when the
// target is no parse request.
std::string PageOf(const std::string& target)
{
    // The kw value is taken as raw text of the target, still URL-encoded as sent; rfind with
    // position 0 only tests whether the target starts with the prefix.
    const std::string prefix = std::string(kParsePath) + "?kw=";
    if (target.rfind(prefix, 0) != 0)
        return {};
    const std::string rest = target.substr(prefix.size());
    // Example: "/parse.php?kw=ab%20c&passport=1&go=1" gives "ab%20c"; without that suffix, find
    // yields npos and the whole rest is kept.
    return rest.substr(0, rest.find("&passport=1&go=1"));
}

std::string PathOf(const std::string& target)
{
    // Without a '?', find yields npos and the whole target is the path.
    return target.substr(0, target.find('?'));
}

}  // namespace

E2eClipServer::E2eClipServer()
{
    // One handler serves every page; a page with no registered reply gets a bare 404 instead of a
    // body.
    server_.Handle(kParsePath, [this](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard lock(mutex_);
        const auto found = replies_.find(PageOf(request.target));
        if (found == replies_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(found->second.body.toStdString(),
                             found->second.contentType.toStdString().c_str());
    });
}

E2eClipServer::~E2eClipServer()
{
    // Release comes first because a stalled response waits on gate_ with no time limit, and a
    // paced one waits between chunks; both are let go before Stop.
    Release();
    server_.Stop();
}

int E2eClipServer::Start()
{
    return server_.Start();
}

QString E2eClipServer::ClipAddress(const std::string& path) const
{
    return QString::fromUtf8(server_.Address(path));
}

void E2eClipServer::ParseAs(const QString& page, const HttpReply& reply)
{
    const std::lock_guard lock(mutex_);
    replies_[page.toStdString()] = reply;
}

void E2eClipServer::ServeClip(const std::string& path, const QByteArray& clip, int bytesPerSecond)
{
    // The shared_ptr keeps one copy of the clip alive for as long as the handler that captures it.
    const auto body = std::make_shared<const std::string>(clip.toStdString());
    if (bytesPerSecond <= 0) {
        server_.Handle(path, [body](const httplib::Request&, httplib::Response& response) {
            response.set_content(*body, kClipType);
        });
        return;
    }
    // Each chunk of kSlowChunk bytes is followed by this pause: at 4096 bytes per second, 1000 *
    // 2048 / 4096 = 500 ms. Integer division makes any rate above 2048000 a zero pause.
    const auto pause = std::chrono::milliseconds(1000 * kSlowChunk / std::size_t(bytesPerSecond));
    server_.Handle(path, [this, body, pause](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            body->size(), kClipType,
            [this, body, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // length is what is left of the body from offset; each call sends at most one
                // chunk, and httplib calls again for the rest.
                const std::size_t chunk = std::min(length, kSlowChunk);
                // A failed write means the client went away; false ends the response.
                if (!sink.write(body->data() + offset, chunk))
                    return false;
                // There is no pause after the last chunk. Once Release has run, wait_for returns
                // at once and the rest goes at full speed.
                if (chunk < length) {
                    std::unique_lock lock(gateMutex_);
                    gate_.wait_for(lock, pause, [this] { return released_; });
                }
                return true;
            });
    });
}

void E2eClipServer::ServeStatus(const std::string& path, int status)
{
    server_.Handle(path, [status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content("<html>status page</html>", "text/html");
    });
}

void E2eClipServer::ServeStall(const std::string& path, qint64 size)
{
    server_.Handle(path, [this, size](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            std::size_t(size), kClipType, [this](std::size_t, std::size_t, httplib::DataSink&) {
                std::unique_lock lock(gateMutex_);
                gate_.wait(lock, [this] { return released_; });
                return false;
            });
    });
}

void E2eClipServer::ServeBreakingOff(const std::string& path, qint64 size, qint64 bytesPerAttempt)
{
    server_.Handle(path, [this, size, bytesPerAttempt](const httplib::Request&,
                                                         httplib::Response& response) {
        response.set_content_provider(
            std::size_t(size), kClipType,
            [this, bytesPerAttempt](std::size_t, std::size_t length, httplib::DataSink& sink) {
                // The bytes are all 'x', so the offset of a range request changes nothing; with
                // bytesPerAttempt 300 and 1000 bytes left, 300 go out before false breaks the
                // connection.
                const std::string part(std::min(length, std::size_t(bytesPerAttempt)), 'x');
                sink.write(part.data(), part.size());
                ++breaksServed_;
                return false;
            });
    });
}

void E2eClipServer::ServeClipBreakingOffOnce(const std::string& path, const QByteArray& clip,
                                             qint64 firstAttemptBytes)
{
    const auto body = std::make_shared<const std::string>(clip.toStdString());
    // answers counts requests across every call of the handler; fetch_add hands the first request
    // 0, and each later one gets the whole body through set_content.
    const auto answers = std::make_shared<std::atomic<int>>(0);
    server_.Handle(path, [this, body, answers, firstAttemptBytes](const httplib::Request&,
                                                                   httplib::Response& response) {
        if (answers->fetch_add(1) > 0) {
            response.set_content(*body, kClipType);
            return;
        }
        response.set_content_provider(
            body->size(), kClipType,
            [this, body, firstAttemptBytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Sends up to firstAttemptBytes from the start offset, counts a break in the same
                // counter as ServeBreakingOff, and returns false to drop the connection.
                const std::size_t count = std::min(length, std::size_t(firstAttemptBytes));
                sink.write(body->data() + offset, count);
                ++breaksServed_;
                return false;
            });
    });
}

void E2eClipServer::ServeClipCutOnceWithoutLength(const std::string& path, const QByteArray& clip,
                                                  qint64 firstAttemptBytes)
{
    const auto body = std::make_shared<const std::string>(clip.toStdString());
    const auto answers = std::make_shared<std::atomic<int>>(0);
    server_.Handle(path, [body, answers, firstAttemptBytes](const httplib::Request&, httplib::Response& response) {
        // The first answer's length is firstAttemptBytes and later ones the whole clip; no length
        // header goes out, so only the end of the chunked stream marks where it stops.
        const std::size_t size = answers->fetch_add(1) == 0 ? std::size_t(firstAttemptBytes) : body->size();
        response.set_chunked_content_provider(kClipType, [body, size](std::size_t offset, httplib::DataSink& sink) {
            // offset is what was written so far and pieces are at most 64 KiB: 100000 bytes go as
            // 65536, then 34464, then done() ends the stream cleanly.
            if (offset < size)
                sink.write(body->data() + offset, std::min<std::size_t>(size - offset, 64 * 1024));
            else
                sink.done();
            return true;
        });
    });
}

void E2eClipServer::ServeFolder(const std::string& prefix, const QString& folder)
{
    // Each file is served at full speed under its bare name, e.g. prefix "/c" and a.flv give
    // "/c/a.flv"; subfolders are not entered.
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        QFile source(file.filePath());
        source.open(QIODevice::ReadOnly);
        ServeClip(prefix + "/" + file.fileName().toStdString(), source.readAll());
    }
}

int E2eClipServer::RequestsFor(const std::string& path) const
{
    // Counts targets whose part before '?' equals path, so "/parse.php" counts every parse request
    // whatever its kw.
    const std::vector<std::string> targets = server_.Targets();
    return int(std::count_if(targets.begin(), targets.end(),
                             [&path](const std::string& target) { return PathOf(target) == path; }));
}

std::vector<std::string> E2eClipServer::ParsedPages() const
{
    std::vector<std::string> pages;
    // Keeps arrival order, duplicates included.
    for (const std::string& target : server_.Targets()) {
        if (PathOf(target) == kParsePath)
            pages.push_back(PageOf(target));
    }
    return pages;
}

void E2eClipServer::Release()
{
    {
        // The flag is set under gateMutex_ so a waiter that has just checked it cannot miss the
        // notify; released_ never goes back to false, so every later wait passes at once.
        const std::lock_guard lock(gateMutex_);
        released_ = true;
    }
    gate_.notify_all();
}

}  // namespace quenda::testing
