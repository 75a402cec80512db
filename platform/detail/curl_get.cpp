#include "platform/detail/curl_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

namespace quenda {

namespace {

void InitialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct BodySink {
    QByteArray body;
    qint64 cap = 0;
    bool overflowed = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* context)
{
    auto* sink = static_cast<BodySink*>(context);
    const size_t bytes = size * count;
    if (sink->body.size() + static_cast<qint64>(bytes) > sink->cap) {
        sink->overflowed = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

int StopWhenCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

bool Successful(long status)
{
    return status >= 200 && status < 300;
}

}  // namespace

CurlGet::CurlGet(QByteArray address, const CurlHttpLimits& limits)
    : address_(std::move(address)), limits_(limits)
{
    InitialiseCurlOnce();
    multi_ = curl_multi_init();
}

CurlGet::~CurlGet()
{
    if (multi_)
        curl_multi_cleanup(multi_);
}

void CurlGet::cancel()
{
    cancelled_ = true;
    if (multi_)
        curl_multi_wakeup(multi_);
}

HttpReply CurlGet::run()
{
    // curl takes a C string; an embedded NUL would silently shorten it.
    if (address_.isEmpty() || address_.contains('\0') || !multi_)
        return HttpReply::NoAnswer();
    const EasyHandle handle(curl_easy_init());
    if (!handle)
        return HttpReply::NoAnswer();
    CURL* curl = handle.get();
    BodySink sink;
    sink.cap = limits_.maxBodyBytes;

    curl_easy_setopt(curl, CURLOPT_URL, address_.constData());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits_.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits_.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Time-outs must not rely on signals: the transfer runs on a thread of its own.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);

    if (curl_multi_add_handle(multi_, curl) != CURLM_OK)
        return HttpReply::NoAnswer();
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    // curl_multi_poll returns early on cancel(): a transfer waiting for a
    // silent server ends now, not at its next progress call.
    while (running > 0 && !cancelled_.load()) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK)
            break;
        if (running > 0 && curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi_, curl);
    if (cancelled_.load())
        return HttpReply::NoAnswer();

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An error status is an answer even when curl reports the body cut short;
    // a failure before any status line is none.
    if (status >= 400)
        return {{}, {}, int(status)};
    // The service did answer, only with more than we keep: that is not an
    // outage.
    if (Successful(status) && (result == CURLE_FILESIZE_EXCEEDED || sink.overflowed))
        return {{}, {}, int(status), true};
    if (result != CURLE_OK || status == 0)
        return HttpReply::NoAnswer();
    char* contentType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);

    HttpReply reply;
    reply.body = std::move(sink.body);
    reply.contentType = QByteArray(contentType);
    reply.status = int(status);
    return reply;
}

}  // namespace quenda
