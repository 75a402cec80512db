#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_test_server.h"

namespace quenda::testing {

// A loopback host for playlists, keys and segments: bodies by path, switches
// for failures and for holding answers back, and a count of the requests of
// each path.
class HlsHost {
public:
    HlsHost();
    ~HlsHost();

    // 0 when the server could not start.
    int port() const { return port_; }
    QString Address(const std::string& path) const;

    // Serves the body at the path; honours a byte range itself, so that every
    // answer is as the test says.
    void Put(const std::string& path, const std::string& body);
    // PREFIX0.ts, PREFIX1.ts, ...
    void PutSegments(const std::string& prefix, const std::vector<std::string>& bodies);
    void Redirect(const std::string& from, const std::string& to);
    // The next `times` requests of the path are answered with the status.
    void Fail(const std::string& path, int status, int times = 1000);
    // Requests of the path wait in the host until Release.
    void Hold(const std::string& path);
    void Release();

    int Hits(const std::string& path) const;
    // The most requests the host answered at one time.
    int InFlightAtMost() const { return inFlightAtMost_.load(); }

private:
    int failureFor(const std::string& path);

    HttpTestServer server_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, std::pair<int, int>> failures_;  // status, times left
    std::map<std::string, bool> held_;
    int inFlight_ = 0;
    std::atomic<int> inFlightAtMost_{0};
};

}  // namespace quenda::testing
