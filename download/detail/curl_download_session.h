#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/detail/curl_transfer.h"
#include "download/detail/download_progress.h"
#include "download/detail/download_range_plan.h"
#include "download/detail/download_resume_point.h"
#include "download/detail/download_target_file.h"
#include "download/downloader.h"

namespace quenda {

// What a session needs of the job that runs it, asked on the worker thread.
class SessionOwner {
public:
    // True once a newer start, a stop or the downloader's end came in.
    virtual bool abandoned() const = 0;
    // The size of the whole file.
    virtual void sizeKnown(qint64 total) = 0;

protected:
    ~SessionOwner() = default;
};

struct SessionOutcome {
    enum class End { Finished, BrokeOff, Failed, Abandoned };
    End end = End::BrokeOff;
    DownloadFailure failure = DownloadFailure::HttpStatus;  // when Failed
    qint64 detail = 0;                                      // when Failed
    int lastStatus = 0;  // the last HTTP error status of a BrokeOff, 0 for none
};

// One download job on its own multi handle, from the first request to the
// closed file. The first answer decides how the body comes: when the host
// honours ranges and the body is larger than a segment, it is split over up
// to `maxConnections` connections that write their stretches of the one
// pre-sized file; a connection that is done takes over half of the largest
// stretch still in flight. Otherwise one connection fetches it all.
//
// A connection the host refuses rests while others work and is given up
// after a few refusals; one that breaks off mid-stretch fetches its stretch
// again a few times. An answer that shows another version of the body
// (another entity tag or date, the whole body where a range was asked)
// starts the file over on one connection, so that no file mixes two
// versions; a range the host cannot satisfy starts it over with a new plan.
class CurlDownloadSession final : private TransferListener {
public:
    CurlDownloadSession(CURLM* multi, const CurlRequest& request,
                        const std::filesystem::path& targetFile, int maxConnections,
                        DownloadProgress& progress, SessionOwner& owner);
    ~CurlDownloadSession();
    CurlDownloadSession(const CurlDownloadSession&) = delete;
    CurlDownloadSession& operator=(const CurlDownloadSession&) = delete;

    // Continues from the resume point when one is given and the file on disk
    // still fits it.
    SessionOutcome run(const DownloadResumePoint* resume);
    // What a broken-off run leaves for the next start; unusable when nothing
    // of it can be kept.
    DownloadResumePoint resumePoint() const;

private:
    bool headersIn(CurlTransfer& transfer) override;
    std::size_t bodyIn(CurlTransfer& transfer, const char* data, std::size_t size) override;

    bool resumeFrom(const DownloadResumePoint& resume);
    bool takeFirstAnswer(CurlTransfer& transfer, qint64 total, bool rangesHonoured);
    bool takeWholeBodyInstead(CurlTransfer& transfer);
    bool splitOver(int piece);
    bool segmentable(qint64 total) const;
    void askStartOver(bool mayStillSplit);
    void startOver();
    void fillIdleConnections();
    void launch(CurlTransfer& transfer, qint64 from, qint64 to);
    void halt(CurlTransfer& transfer);
    void haltStale();
    void finishRequest(CurlTransfer& transfer, CURLcode result);
    void failRequest(CurlTransfer& transfer, CURLcode result);
    bool othersWorking(const CurlTransfer& transfer) const;
    int busyCount() const;
    CurlTransfer& connection(int id);
    void reportSize(qint64 total);
    void setWritten(qint64 bytes);
    void counted(std::size_t bytes);
    bool failTarget();
    void fail(DownloadFailure failure, qint64 detail);
    void end(SessionOutcome::End end);

    CURLM* const multi_;
    const CurlRequest& request_;
    DownloadTargetFile target_;
    const int maxConnections_;
    DownloadProgress& progress_;
    SessionOwner& owner_;
    std::vector<std::unique_ptr<CurlTransfer>> connections_;

    DownloadRangePlan plan_;
    bool planned_ = false;     // the size is known and the plan holds the body
    bool segmented_ = false;   // the plan's pieces may go to several connections
    bool singleOnly_ = false;  // after a start-over: one connection to the end
    bool confirmed_ = true;    // false while a resumed body waits for the host's word
    bool startOverWanted_ = false;
    bool startOverMaySplit_ = false;
    HttpResponseHead reference_;  // the answer whose version the file holds
    std::string validator_;
    qint64 streamed_ = 0;  // without a known size: where the next byte goes
    qint64 written_ = 0;
    qint64 reportedSize_ = -1;
    bool ftpSizeAsked_ = false;
    quint64 epoch_ = 1;  // a start-over makes every older request stale
    int restarts_ = 0;
    long lastStatus_ = 0;
    std::optional<SessionOutcome> outcome_;
};

}  // namespace quenda
