/*
 * Sets up curl easy handles for the download component and wraps the handle of one connection.
 * SetTransferBasics applies the options every request shares. CurlTransfer::prepare clears
 * per-request state, resets the handle, reapplies those options and installs its own header and
 * body callbacks with itself as user data. While curl runs, HeaderCallback feeds header lines into
 * the response head and, on the first 2xx head, asks the listener whether to go on. BodyCallback
 * hands each chunk to the listener and counts what it took. prepare has to run before every
 * request, because curl_easy_reset drops all earlier options.
 */
#include "download/detail/curl_transfer.h"

namespace quenda {

namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 60;
// Stalls are judged by the program's own monitor; this only frees a connection
// that nobody replaced long after the monitor has given up on it.
constexpr long kLowSpeedSeconds = 180;
constexpr const char* kProtocols = "http,https,ftp";

}  // namespace

void SetTransferBasics(CURL* easy, const CurlRequest& login, const std::string& url)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which a program with worker threads cannot
    // allow.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The same list governs redirects, so a redirect cannot lead to a scheme outside it.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An HTTP error status ends the request as a failure instead of delivering the error page as
    // body.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together with the next line, curl aborts the request once fewer than 1 byte per second has
    // arrived for kLowSpeedSeconds.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
#if LIBCURL_VERSION_NUM >= 0x075700
    // An abandoned name lookup must not hold the worker until it ends.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    // An empty user leaves curl's login options unset.
    if (!login.ftpUser.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, login.ftpUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, login.ftpPassword.c_str());
    }
}

// http_ is decided once from the request address. easy_ may be null when curl_easy_init fails,
// which the destructor allows for.
CurlTransfer::CurlTransfer(int id, const CurlRequest& request, TransferListener& listener)
    : id_(id),
      request_(request),
      listener_(listener),
      http_(isHttp(request.url)),
      easy_(curl_easy_init())
{
}

CurlTransfer::~CurlTransfer()
{
    if (easy_)
        curl_easy_cleanup(easy_);
    curl_slist_free_all(extraHeaders_);
}

bool CurlTransfer::isHttp(std::string_view url)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

long CurlTransfer::status() const
{
    long status = 0;
    // Stays 0 until an answer has arrived, and also when the query fails.
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string CurlTransfer::effectiveUrl() const
{
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    // Falls back to the requested address when curl has none.
    return url ? std::string(url) : request_.url;
}

void CurlTransfer::prepare(qint64 from, qint64 to, const std::string& validator)
{
    from_ = from;
    // The end is kept only with a range start and an end beyond it: prepare(100, 50, v) asks from
    // 100 to the end of the body.
    to_ = from >= 0 && to > from ? to : -1;
    bodyBytes_ = 0;
    head_ = HttpResponseHead();
    headersDone_ = false;
    endedOnPurpose = false;
    // The list of an earlier request is freed before the reset, and the pointer is cleared so the
    // destructor cannot free it twice.
    curl_slist_free_all(extraHeaders_);
    extraHeaders_ = nullptr;

    curl_easy_reset(easy_);
    SetTransferBasics(easy_, request_, request_.url);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::HeaderCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::BodyCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (from >= 0) {
        // curl's range end is inclusive: from 1000 with to 2000 gives "1000-1999"; with a negative
        // to it gives "1000-", the rest of the body.
        rangeText_ = std::to_string(from) + "-" + (to > from ? std::to_string(to - 1) : "");
        curl_easy_setopt(easy_, CURLOPT_RANGE, rangeText_.c_str());
        if (!validator.empty()) {
            // If-Range makes an HTTP host send the range only if the body still matches the
            // validator, and otherwise the whole body.
            extraHeaders_ = curl_slist_append(nullptr, ("If-Range: " + validator).c_str());
            curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, extraHeaders_);
        }
    }
}

size_t CurlTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self)
{
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const std::string_view line(data, size * count);
    // Lines after the counted head, and every line of a non-HTTP request, are passed over
    // unparsed; returning the full size lets curl go on.
    if (transfer.headersDone_ || !transfer.http_)
        return line.size();
    if (transfer.head_.take(line)) {
        const long status = transfer.status();
        // Redirects and interim answers are followed by the headers that count.
        if (status >= 200 && status < 300) {
            transfer.headersDone_ = true;
            // Returning fewer bytes than given, here 0, makes curl abort the request.
            if (!transfer.listener_.headersIn(transfer))
                return 0;
        }
    }
    return line.size();
}

size_t CurlTransfer::BodyCallback(char* data, size_t size, size_t count, void* self)
{
    auto& transfer = *static_cast<CurlTransfer*>(self);
    // Taking fewer bytes than were offered makes curl end the request; bodyBytes_ counts only what
    // the listener took.
    const std::size_t taken = transfer.listener_.bodyIn(transfer, data, size * count);
    transfer.bodyBytes_ += qint64(taken);
    return taken;
}

}  // namespace quenda
