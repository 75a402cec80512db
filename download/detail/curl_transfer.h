#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "download/detail/http_response_head.h"

namespace quenda {

// Only standard types, so that nothing implicitly shared crosses threads.
struct CurlRequest {
    std::string url;
    std::string ftpUser;  // empty unless the address is ftp without its own login
    std::string ftpPassword;
};

class CurlTransfer;

// What every request of the component shares: the protocols, redirects,
// certificate checks, time limits and the ftp login of the request.
void SetTransferBasics(CURL* easy, const CurlRequest& login, const std::string& url);

// Where a connection hands what arrives, called from inside curl on the
// worker thread.
class TransferListener {
public:
    // The headers of a 2xx answer are complete; false ends the request.
    virtual bool headersIn(CurlTransfer& transfer) = 0;
    // The answer is the number of bytes taken; fewer ends the request.
    virtual std::size_t bodyIn(CurlTransfer& transfer, const char* data, std::size_t size) = 0;

protected:
    ~TransferListener() = default;
};

// One connection of a download job: its easy handle and the request it runs
// now. The job adds the handle to its multi handle and reads the answer here.
class CurlTransfer {
public:
    CurlTransfer(int id, const CurlRequest& request, TransferListener& listener);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    static bool isHttp(std::string_view url);

    // Sets the handle up afresh. With from >= 0 asks for the bytes from there
    // to before `to`, or to the end of the body when `to` is negative; with
    // a validator the host is to send the whole body instead should it have
    // changed since.
    void prepare(qint64 from, qint64 to, const std::string& validator);

    int id() const { return id_; }
    CURL* easy() const { return easy_; }
    bool http() const { return http_; }
    qint64 askedFrom() const { return from_; }
    // One past the last byte asked for; -1 for the end of the body.
    qint64 askedTo() const { return to_; }
    const HttpResponseHead& head() const { return head_; }
    long status() const;
    // Where the answer came from after redirects.
    std::string effectiveUrl() const;
    // Body bytes this request has taken so far.
    qint64 bodyBytes() const { return bodyBytes_; }

    // Set by the job around each request.
    int piece = -1;
    quint64 epoch = 0;
    bool busy = false;
    bool retired = false;         // the host would not serve this connection
    int refusals = 0;             // answers of a host that would not serve it
    qint64 restUntilMs = 0;       // not to ask again before, after a refusal
    bool endedOnPurpose = false;  // the job stopped taking its body

private:
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t BodyCallback(char* data, size_t size, size_t count, void* self);

    const int id_;
    const CurlRequest& request_;
    TransferListener& listener_;
    const bool http_;
    CURL* easy_;
    curl_slist* extraHeaders_ = nullptr;
    std::string rangeText_;
    qint64 from_ = -1;
    qint64 to_ = -1;
    qint64 bodyBytes_ = 0;
    HttpResponseHead head_;
    bool headersDone_ = false;
};

}  // namespace quenda
