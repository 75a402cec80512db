#pragma once

#include "platform/http_client.h"

#include <chrono>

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
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    explicit CurlHttpClient(const CurlHttpLimits& limits);

    HttpReply get(const QByteArray& address) override;

private:
    CurlHttpLimits limits_;
};

}  // namespace quenda
