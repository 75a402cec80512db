/*
 * Drives one curl request of a download to its end on the worker's multi handle, writing the body
 * into the target file and judging how the request ended. run resets the per-request state, sets
 * the reused easy handle up afresh, and loops over curl_multi_perform and a one-second poll,
 * asking the owner about abandonment each round. For http, the header callback collects
 * Content-Length and Content-Range. At the end of the final 2xx header block it decides whether a
 * resume was honoured, opens the target and reports the file size. outcome then turns the curl
 * result and the flags gathered along the way into one TransferOutcome.
 */
#include "platform/curl_transfer.h"

#include <charconv>

#include "platform/download_target_file.h"

namespace quenda {

namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 60;
// Stalls are judged by the program's own monitor; this only frees a connection
// that nobody replaced long after the monitor has given up on it.
constexpr long kLowSpeedSeconds = 180;
// Longest a poll sleeps before the loop checks abandonment again; curl_multi_wakeup ends it
// sooner.
constexpr int kIdleWaitMs = 1000;
constexpr const char* kProtocols = "http,https,ftp";

// Failures that may pass on a second try; outcome counts them as a break only once headers or body
// arrived.
bool IsPassingFailure(CURLcode code)
{
    switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// Lowers only the text, so the prefix must be given in lower case: "Content-Length: 42" matches
// "content-length:".
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (a != prefix[i])
            return false;
    }
    return true;
}

bool IsHttp(std::string_view url)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// The number at the start of text, -1 when there is none.
qint64 LeadingNumber(std::string_view text)
{
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end != text.data() && value >= 0 ? value : -1;
}

}  // namespace

CurlTransfer::CurlTransfer(CURLM* multi, CURL* easy, const CurlRequest& request,
                           DownloadTargetFile& target, TransferProgress& progress,
                           TransferOwner& owner)
    : multi_(multi),
      easy_(easy),
      request_(request),
      target_(target),
      progress_(progress),
      owner_(owner),
      http_(IsHttp(request.url))
{
}

bool CurlTransfer::canResume(std::string_view url)
{
    return IsHttp(url);
}

TransferOutcome CurlTransfer::run(qint64 resumeFrom)
{
    resumeFrom_ = resumeFrom;
    written_ = 0;
    contentLength_ = rangeStart_ = rangeTotal_ = -1;
    finalHeadersSeen_ = sizeReported_ = writeFailed_ = rangeMismatch_ = false;
    configure();

    CURLcode result = CURLE_FAILED_INIT;
    curl_multi_add_handle(multi_, easy_);
    bool done = false;
    // Abandonment is checked once per round, so a stale transfer stops after at most one poll, or
    // sooner when the worker wakes it.
    while (!done && !owner_.abandoned()) {
        int running = 0;
        // A failing perform leaves result at CURLE_FAILED_INIT, which outcome treats as Failed.
        if (curl_multi_perform(multi_, &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (!done)
            curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
    }
    // The easy handle is always taken off the multi handle, so it can be added again for the next
    // run.
    curl_multi_remove_handle(multi_, easy_);
    return outcome(result);
}

TransferOutcome CurlTransfer::outcome(CURLcode result) const
{
    // Checked first, so a request whose owner was replaced is never reported finished, even when
    // curl completed it.
    if (owner_.abandoned())
        return TransferOutcome::Abandoned;
    if (result == CURLE_OK)
        return TransferOutcome::Finished;
    if (rangeMismatch_)
        return TransferOutcome::RangeRefused;
    // With CURLOPT_FAILONERROR, a 416 answer to the range request ends as
    // CURLE_HTTP_RETURNED_ERROR; the caller then tries again from zero.
    if (resumeFrom_ > 0 && result == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status == 416)
            return TransferOutcome::RangeRefused;
    }
    // For ftp finalHeadersSeen_ is never set, so a break counts only once body bytes were written;
    // a failed write or open makes the outcome Failed.
    if (!writeFailed_ && IsPassingFailure(result) && (finalHeadersSeen_ || written_ > 0))
        return TransferOutcome::BrokeOff;
    return TransferOutcome::Failed;
}

void CurlTransfer::configure()
{
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Any status of 400 or above ends the request with CURLE_HTTP_RETURNED_ERROR instead of
    // writing an error page into the file.
    curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Less than one byte per second for 180 seconds ends the request with
    // CURLE_OPERATION_TIMEDOUT, which outcome treats as a passing failure.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
#if LIBCURL_VERSION_NUM >= 0x075700
    // An abandoned name lookup must not hold the worker until it ends.
    curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::HeaderCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::BodyCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (!request_.ftpUser.empty()) {
        curl_easy_setopt(easy_, CURLOPT_USERNAME, request_.ftpUser.c_str());
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, request_.ftpPassword.c_str());
    }
    if (resumeFrom_ > 0) {
        // An open-ended range: with 1048576 bytes on disk the request asks for "1048576-". The
        // text lives in a member for the whole request.
        rangeText_ = std::to_string(resumeFrom_) + "-";
        curl_easy_setopt(easy_, CURLOPT_RANGE, rangeText_.c_str());
    }
}

size_t CurlTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self)
{
    return static_cast<CurlTransfer*>(self)->takeHeader(std::string_view(data, size * count));
}

size_t CurlTransfer::BodyCallback(char* data, size_t size, size_t count, void* self)
{
    return static_cast<CurlTransfer*>(self)->takeBody(data, size * count);
}

size_t CurlTransfer::takeHeader(std::string_view line)
{
    // Once the final block is taken, and always for ftp, lines pass through; returning the full
    // length lets curl go on, while any other count aborts the request.
    if (finalHeadersSeen_ || !http_)
        return line.size();
    // A redirect or an interim 1xx answer is followed by another set of headers.
    if (StartsWithNoCase(line, "http/")) {
        contentLength_ = rangeStart_ = rangeTotal_ = -1;
        return line.size();
    }
    const std::string_view text = Trimmed(line);
    if (text.empty()) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        // Only a 2xx block is final; a redirect's block also ends in a blank line but is skipped.
        // Returning 0 aborts the request when the resume is refused or the target cannot be
        // opened.
        if (status >= 200 && status < 300 && !takeFinalHeaders(status))
            return 0;
    } else if (StartsWithNoCase(text, "content-length:")) {
        contentLength_ = LeadingNumber(Trimmed(text.substr(15)));
    } else if (StartsWithNoCase(text, "content-range:")) {
        // "bytes first-last/total", where total may be "*"
        const std::string_view range = Trimmed(text.substr(14));
        // For "bytes 1000-1999/5000" the start is 1000 and the total 5000; a "*" total leaves -1.
        const std::size_t space = range.find(' ');
        const std::size_t slash = range.find('/');
        if (space != std::string_view::npos)
            rangeStart_ = LeadingNumber(range.substr(space + 1));
        if (slash != std::string_view::npos)
            rangeTotal_ = LeadingNumber(range.substr(slash + 1));
    }
    return line.size();
}

bool CurlTransfer::takeFinalHeaders(long status)
{
    finalHeadersSeen_ = true;
    if (resumeFrom_ > 0) {
        // A 206 that starts anywhere but the end of the file on disk would put bytes at the wrong
        // offset, so the request is aborted and ends as RangeRefused.
        if (status == 206 && rangeStart_ != resumeFrom_) {
            rangeMismatch_ = true;
            return false;
        }
        if (status != 206)
            resumeFrom_ = 0;  // the server sends the whole file: start over
        if (!openTarget(resumeFrom_ > 0))
            return false;
    }
    // Received starts at the part kept on disk, or at zero when the file starts over.
    progress_.received.store(resumeFrom_, std::memory_order_relaxed);
    qint64 total = contentLength_;
    // Resuming after 1000 bytes: a Content-Range total of 5000 gives 5000, and with no usable
    // total a Content-Length of 4000 also gives 5000. An unknown size is not reported.
    if (status == 206) {
        total = rangeTotal_ >= 0 ? rangeTotal_
                : contentLength_ >= 0 ? resumeFrom_ + contentLength_
                                      : -1;
    }
    if (total >= 0)
        reportSize(total);
    return true;
}

size_t CurlTransfer::takeBody(const char* data, size_t size)
{
    // Returning less than size makes curl abort with CURLE_WRITE_ERROR, which is not a passing
    // failure, so the request ends as Failed or Abandoned.
    if (owner_.abandoned() || (!target_.isOpen() && !openTarget(false)))
        return 0;
    if (!target_.write(data, size)) {
        writeFailed_ = true;
        return 0;
    }
    written_ += static_cast<qint64>(size);
    progress_.received.store(resumeFrom_ + written_, std::memory_order_relaxed);
    progress_.meter.add(static_cast<qint64>(size), DownloadSpeedMeter::clockMs());
    // Without http headers to read, curl knows the size by the time data flows.
    if (!sizeReported_ && !http_) {
        curl_off_t length = -1;
        // Asked only once, even when curl does not know the length and gives -1.
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0)
            reportSize(length);
        sizeReported_ = true;
    }
    return size;
}

void CurlTransfer::reportSize(qint64 total)
{
    sizeReported_ = true;
    owner_.sizeKnown(total);
}

bool CurlTransfer::openTarget(bool append)
{
    if (target_.open(append))
        return true;
    // Marked as a write failure so that outcome never offers a resume for a file that could not be
    // opened.
    writeFailed_ = true;
    return false;
}

}  // namespace quenda
