/*
 * Fetches a URL, or a byte range of it, into memory on one reusable easy handle. prepare resets
 * the handle and sets it up anew for each fetch, and only sets options, so nothing in this file
 * runs the transfer. The body callback counts accepted bytes into the speed meter. It stops the
 * transfer when stopNow_ says so or when the body would pass its cap, and flags tooLarge_ in the
 * second case.
 */
#include "download/detail/curl_memory_fetch.h"

#include <utility>

#include "download/detail/download_speed_meter.h"

namespace quenda {

CurlMemoryFetch::CurlMemoryFetch(const CurlRequest& login, DownloadSpeedMeter& meter,
                                 std::function<bool()> stopNow)
    : login_(login), meter_(meter), stopNow_(std::move(stopNow)), easy_(curl_easy_init())
{
}

CurlMemoryFetch::~CurlMemoryFetch()
{
    if (easy_)
        curl_easy_cleanup(easy_);
}

void CurlMemoryFetch::prepare(const std::string& url, qint64 offset, qint64 length,
                              std::size_t mostBytes)
{
    url_ = url;
    offset_ = offset;
    mostBytes_ = mostBytes;
    body_.clear();
    tooLarge_ = false;
    // Clears every option of the previous fetch, so a range set earlier does not carry over when
    // offset is negative.
    curl_easy_reset(easy_);
    SetTransferBasics(easy_, login_, url_);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlMemoryFetch::BodyCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (offset >= 0) {
        // With offset 100 and length 50 this gives "100-149". A length of 0 or less gives "100-",
        // which runs to the end.
        rangeText_ = std::to_string(offset) + "-"
                     + (length > 0 ? std::to_string(offset + length - 1) : std::string());
        curl_easy_setopt(easy_, CURLOPT_RANGE, rangeText_.c_str());
    }
}

long CurlMemoryFetch::status() const
{
    long status = 0;
    // Stays 0 when no answer has come in.
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string CurlMemoryFetch::effectiveUrl() const
{
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    // Falls back to the prepared address when libcurl reports none.
    return url ? std::string(url) : url_;
}

size_t CurlMemoryFetch::BodyCallback(char* data, size_t size, size_t count, void* self)
{
    auto& fetch = *static_cast<CurlMemoryFetch*>(self);
    const std::size_t bytes = size * count;
    if (fetch.stopNow_())
        return 0;
    // Reaching the cap exactly is allowed. With mostBytes_ 1000 and 900 held, a 200-byte chunk
    // makes 1100, so tooLarge_ is set and the body stays at 900.
    if (fetch.body_.size() + bytes > fetch.mostBytes_) {
        fetch.tooLarge_ = true;
        return 0;
    }
    fetch.body_.append(data, bytes);
    fetch.meter_.add(qint64(bytes), DownloadSpeedMeter::clockMs());
    return bytes;
}

}  // namespace quenda
