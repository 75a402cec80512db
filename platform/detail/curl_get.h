#pragma once

#include <QByteArray>

#include <curl/curl.h>

#include <atomic>

#include "platform/curl_http_client.h"

namespace quenda {

// One GET over curl, run to its end on the thread that calls run(). Another
// thread may cut it short with cancel(), which wakes the transfer at once
// rather than when curl next looks at its progress.
class CurlGet {
public:
    CurlGet(QByteArray address, const CurlHttpLimits& limits);
    ~CurlGet();
    CurlGet(const CurlGet&) = delete;
    CurlGet& operator=(const CurlGet&) = delete;

    // Blocks until the answer, a failure or a cancel; a cancelled transfer
    // gives no answer.
    HttpReply run();
    // Safe from any thread while this object lives.
    void cancel();

private:
    QByteArray address_;
    CurlHttpLimits limits_;
    std::atomic<bool> cancelled_{false};
    CURLM* multi_ = nullptr;
};

}  // namespace quenda
