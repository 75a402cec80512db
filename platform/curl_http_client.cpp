#include "platform/curl_http_client.h"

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
};

size_t AppendBody(char* data, size_t size, size_t count, void* context)
{
    auto* sink = static_cast<BodySink*>(context);
    const size_t bytes = size * count;
    if (sink->body.size() + static_cast<qint64>(bytes) > sink->cap)
        return 0;  // curl ends the transfer with a write error
    sink->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(CurlHttpLimits{}) {}

CurlHttpClient::CurlHttpClient(const CurlHttpLimits& limits) : limits_(limits)
{
    InitialiseCurlOnce();
}

HttpReply CurlHttpClient::get(const QByteArray& address)
{
    // curl takes a C string; an embedded NUL would silently shorten it.
    if (address.isEmpty() || address.contains('\0'))
        return HttpReply::NoAnswer();
    const EasyHandle handle(curl_easy_init());
    if (!handle)
        return HttpReply::NoAnswer();
    CURL* curl = handle.get();
    BodySink sink;
    sink.cap = limits_.maxBodyBytes;

    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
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
    // Time-outs must not rely on signals: the caller may be any thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An error status is an answer even when curl reports the body cut short;
    // a failure before any status line is none.
    if (status >= 400)
        return {{}, {}, int(status)};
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
