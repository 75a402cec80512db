#pragma once

#include "platform/http_client.h"

#include <chrono>
#include <memory>
#include <vector>

namespace quenda {

// Bounds of one GET; the defaults suit the update check and the parse request.
struct CurlHttpLimits {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{30'000};
    long maxRedirects = 5;
    qint64 maxBodyBytes = 8 * 1024 * 1024;
};

// The address goes out byte for byte as given (percent escapes included); an
// address curl refuses to send as it stands (a space, for instance) fails
// like any other request. Proxies come from the usual environment variables.
// Each request runs on a thread of its own; the client is used and destroyed
// on the threads whose event loops take the answers. Destroying it ends the
// requests still out at once and waits for their threads.
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    explicit CurlHttpClient(const CurlHttpLimits& limits);
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void get(const QByteArray& address, Done done) override;

private:
    struct Request;
    void finish(Request* request, HttpReply reply);

    CurlHttpLimits limits_;
    std::vector<std::unique_ptr<Request>> requests_;
};

}  // namespace quenda
