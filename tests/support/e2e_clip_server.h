#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "tests/support/http_test_server.h"

namespace quenda::testing {

// One loopback server that plays both outside parties of a queue run: the
// parsing service ("/parse.php?kw=PAGE...") and the clip server, with clips
// that arrive slowly, stall after their headers or break off mid-body.
class E2eClipServer {
public:
    E2eClipServer();
    // Lets every held response go before the server stops.
    ~E2eClipServer();
    E2eClipServer(const E2eClipServer&) = delete;
    E2eClipServer& operator=(const E2eClipServer&) = delete;

    // The answer is the port, 0 when the server could not start.
    int Start();
    // "127.0.0.1:PORT", the form of the parsing-service host setting.
    QString Host() const { return server_.Host(); }
    // "http://127.0.0.1:PORT" + path: a clip address the server answers.
    QString ClipAddress(const std::string& path) const;

    // The parsing service answers the page with this reply; a page without
    // one gets 404.
    void ParseAs(const QString& page, const HttpReply& reply);

    // The clip, `bytesPerSecond` at most (0: as fast as the link goes).
    void ServeClip(const std::string& path, const QByteArray& clip, int bytesPerSecond = 0);
    // Every request for the path is answered with this status and a short page.
    void ServeStatus(const std::string& path, int status);
    // Headers announcing `size` bytes, then nothing until the server ends.
    void ServeStall(const std::string& path, qint64 size);
    // Headers announcing `size` bytes, `bytesPerAttempt` of them, then the
    // connection closes; range requests are answered from their offset.
    void ServeBreakingOff(const std::string& path, qint64 size, qint64 bytesPerAttempt);

    // The clip; the first answer breaks off after `firstAttemptBytes`, the
    // later ones (a resume's range included) are whole.
    void ServeClipBreakingOffOnce(const std::string& path, const QByteArray& clip, qint64 firstAttemptBytes);
    // The clip without a length (chunked); the first answer ends cleanly
    // after `firstAttemptBytes`, as a host that lost its source would.
    void ServeClipCutOnceWithoutLength(const std::string& path, const QByteArray& clip, qint64 firstAttemptBytes);

    // Every file of `folder` at `prefix` + "/" + its name.
    void ServeFolder(const std::string& prefix, const QString& folder);

    // How many requests for this path (without the query) have arrived.
    int RequestsFor(const std::string& path) const;
    // The kw values of the parse requests, in the order they arrived.
    std::vector<std::string> ParsedPages() const;
    // Responses of ServeBreakingOff that have broken off so far.
    int BreaksServed() const { return breaksServed_.load(); }

private:
    void Release();

    HttpTestServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, HttpReply> replies_;
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool released_ = false;
    std::atomic<int> breaksServed_{0};
};

}  // namespace quenda::testing
