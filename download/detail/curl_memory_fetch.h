#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>

#include "download/detail/curl_transfer.h"

namespace quenda {

class DownloadSpeedMeter;

// One request whose whole answer is kept in memory: a playlist, a key or a
// segment. The job adds the handle to its multi handle and reads the answer
// here once curl reports the request done.
class CurlMemoryFetch {
public:
    // `stopNow` is asked as bytes come, so that an abandoned job lets go at once.
    CurlMemoryFetch(const CurlRequest& login, DownloadSpeedMeter& meter,
                    std::function<bool()> stopNow);
    ~CurlMemoryFetch();
    CurlMemoryFetch(const CurlMemoryFetch&) = delete;
    CurlMemoryFetch& operator=(const CurlMemoryFetch&) = delete;

    // Sets the handle up afresh for the address; with offset >= 0 asks for
    // `length` bytes from there. An answer beyond `mostBytes` is cut off.
    void prepare(const std::string& url, qint64 offset, qint64 length, std::size_t mostBytes);

    CURL* easy() const { return easy_; }
    long status() const;
    // Where the answer came from after redirects.
    std::string effectiveUrl() const;
    bool tooLarge() const { return tooLarge_; }
    bool rangeAsked() const { return offset_ >= 0; }
    std::string& body() { return body_; }

    // Set by the job around each request.
    int task = -1;
    bool busy = false;

private:
    static size_t BodyCallback(char* data, size_t size, size_t count, void* self);

    const CurlRequest& login_;
    DownloadSpeedMeter& meter_;
    const std::function<bool()> stopNow_;
    CURL* easy_;
    std::string url_;
    std::string rangeText_;
    qint64 offset_ = -1;
    std::size_t mostBytes_ = 0;
    std::string body_;
    bool tooLarge_ = false;
};

}  // namespace quenda
