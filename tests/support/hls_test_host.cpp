/*
 * Serves test bodies through HttpTestServer, whose handlers run on the server's thread, so the
 * failure and hold tables are shared with the test's thread under mutex_. Each handler set by Put
 * first calls failureFor, which counts the request as in flight, waits while its path is held,
 * then uses up one planned failure for the path. Release wakes every waiting request. The
 * destructor calls Release before stopping the server, so no handler is left waiting.
 */
#include "tests/support/hls_test_host.h"

#include <algorithm>
#include <cstdio>

namespace quenda::testing {

HlsHost::HlsHost()
{
    port_ = server_.Start();
}

HlsHost::~HlsHost()
{
    Release();
    server_.Stop();
}

QString HlsHost::Address(const std::string& path) const
{
    return QString::fromUtf8(server_.Address(path));
}

void HlsHost::Put(const std::string& path, const std::string& body)
{
    server_.Handle(path, [this, path, body](const httplib::Request& request,
                                            httplib::Response& response) {
        // A nonzero status ends the answer without a body.
        if (const int status = failureFor(path); status != 0) {
            response.status = status;
            return;
        }
        const std::string range = request.get_header_value("Range");
        // The server would cut the body down once more otherwise.
        const_cast<httplib::Request&>(request).ranges.clear();
        long long first = 0;
        long long last = 0;
        // Only the closed form is honoured: bytes=0-187 on a 1000-byte body gives 188 bytes and
        // "bytes 0-187/1000". An open range or no header falls through to the whole body.
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2) {
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-"
                                                     + std::to_string(last) + "/"
                                                     + std::to_string(body.size()));
            response.set_content(body.substr(std::size_t(first), std::size_t(last - first + 1)),
                                 "application/octet-stream");
            return;
        }
        response.set_content(body, "application/octet-stream");
    });
}

// Names count from 0: prefix "seg" with three bodies gives seg0.ts, seg1.ts and seg2.ts.
void HlsHost::PutSegments(const std::string& prefix, const std::vector<std::string>& bodies)
{
    for (std::size_t i = 0; i < bodies.size(); ++i)
        Put(prefix + std::to_string(i) + ".ts", bodies[i]);
}

void HlsHost::Redirect(const std::string& from, const std::string& to)
{
    // Redirects skip failureFor, so Fail and Hold have no effect on them.
    server_.Handle(from, [to](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(to);
    });
}

void HlsHost::Fail(const std::string& path, int status, int times)
{
    const std::lock_guard lock(mutex_);
    // Replaces any earlier plan for the path.
    failures_[path] = {status, times};
}

void HlsHost::Hold(const std::string& path)
{
    const std::lock_guard lock(mutex_);
    held_[path] = true;
}

void HlsHost::Release()
{
    {
        const std::lock_guard lock(mutex_);
        // The lock is released before notify_all, so woken handlers can take it at once.
        held_.clear();
    }
    released_.notify_all();
}

int HlsHost::Hits(const std::string& path) const
{
    int hits = 0;
    // Recorded targets carry the query, so it is cut off first: "/a.ts?x=1" counts as a hit for
    // "/a.ts".
    for (const std::string& target : server_.Targets())
        hits += target.substr(0, target.find('?')) == path ? 1 : 0;
    return hits;
}

int HlsHost::failureFor(const std::string& path)
{
    std::unique_lock lock(mutex_);
    // Held requests count too, so the peak shows how many requests the host held or answered at
    // the same moment.
    const int now = ++inFlight_;
    inFlightAtMost_ = std::max(inFlightAtMost_.load(), now);
    // wait releases mutex_ while it blocks, so other requests can enter and raise the count.
    released_.wait(lock, [&] { return !held_.count(path); });
    --inFlight_;
    auto found = failures_.find(path);
    // An entry whose times have run out stays in the map but answers normally.
    if (found == failures_.end() || found->second.second <= 0)
        return 0;
    --found->second.second;
    return found->second.first;
}

}  // namespace quenda::testing
