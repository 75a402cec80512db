#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/detail/curl_transfer.h"
#include "download/detail/download_job_outcome.h"
#include "download/detail/download_progress.h"
#include "download/detail/download_range_plan.h"
#include "download/detail/download_resume_point.h"
#include "download/detail/download_target_file.h"
#include "download/downloader.h"

namespace quenda {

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
//
// The first bytes of a body from its start decide what it is: a clip goes on
// as above; an HLS playlist is kept in memory and handed back in the outcome
// for the caller to follow; a DASH manifest ends the job.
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
    std::size_t sniffIn(CurlTransfer& transfer, const char* data, std::size_t size);
    bool takeAsClip(CurlTransfer& transfer);
    std::size_t collectPlaylist(CurlTransfer& transfer, const char* data, std::size_t size);
    std::size_t writeBody(CurlTransfer& transfer, const char* data, std::size_t size);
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
    bool sniffing_ = false;      // the first bytes have yet to tell what the body is
    bool splitWanted_ = false;   // to be split once it shows to be a clip
    std::string sniffed_;        // held back while sniffing
    bool collectingPlaylist_ = false;
    std::string playlist_;
    bool addressChanged_ = false;  // resumed from what another address served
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
