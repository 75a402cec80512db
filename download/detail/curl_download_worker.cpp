/*
 * Runs download jobs one at a time on a single background thread, which the first submit starts.
 * Each submit, cancel or shut-down raises lastGeneration_ under mutex_, stores it in
 * wantedGeneration_ and wakes the multi handle, so that a running job's owner reports it abandoned
 * and its later notices are dropped. run takes the pending job, resets the shared progress and
 * calls runJob. runJob drives a session, and for a playlist an HLS download, on one multi handle,
 * then posts a single end notice. A resume point is kept only when that notice says the file can
 * be resumed.
 */
#include "download/detail/curl_download_worker.h"

#include <utility>

#include "download/detail/curl_download_session.h"
#include "download/detail/download_notice.h"
#include "download/detail/download_notice_relay.h"
#include "download/detail/hls_download.h"

namespace quenda {

namespace {

// What the notice of this outcome says, the worker keeps ready for the next start.
bool LeavesAResumableFile(const SessionOutcome& outcome)
{
    // Builds the notice runJob would post: Failed replaces the broke-off notice, and Finished,
    // Abandoned and Playlist outcomes return false whatever it says.
    DownloadNotice notice = DownloadNotice::brokeOff(outcome.lastStatus);
    if (outcome.end == SessionOutcome::End::Failed)
        notice = DownloadNotice::failed(outcome.failure, outcome.detail);
    return (outcome.end == SessionOutcome::End::BrokeOff
            || outcome.end == SessionOutcome::End::Failed)
           && notice.leavesAResumableFile();
}

}  // namespace

// Binds a session to one generation: it reads as abandoned once a later submit, cancel or
// shut-down moves wantedGeneration_, and its size notices go through post, which drops them when
// stale.
class CurlDownloadWorker::JobOwner final : public SessionOwner {
public:
    JobOwner(CurlDownloadWorker& worker, quint64 generation)
        : worker_(worker), generation_(generation)
    {
    }

    bool abandoned() const override { return !worker_.isCurrent(generation_); }

    void sizeKnown(qint64 total) override
    {
        worker_.post(generation_, DownloadNotice::sizeKnown(total));
    }

private:
    CurlDownloadWorker& worker_;
    const quint64 generation_;
};

CurlDownloadWorker::CurlDownloadWorker(DownloadNoticeRelay& relay) : relay_(relay)
{
    static std::once_flag globalInit;
    // call_once runs the global libcurl set-up once per process, even when several workers are
    // built.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlDownloadWorker::~CurlDownloadWorker()
{
    shutDown();
}

quint64 CurlDownloadWorker::submit(CurlDownloadJob job)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(mutex_);
        // Assigned under the lock together with pending_, so the stored job is always the wanted
        // one; with lastGeneration_ at 4 this job gets 5, and a running job of generation 4 stops
        // being current.
        generation = job.generation = ++lastGeneration_;
        wantedGeneration_.store(generation);
        pending_ = std::move(job);
        // The thread starts only once; after shutDown no thread starts, so a job submitted then is
        // stored but never run.
        if (!thread_.joinable() && !quitting_)
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
    // Wakes a running job from its wait on the multi handle so it sees that it is no longer
    // current.
    interruptTransfer();
    return generation;
}

void CurlDownloadWorker::cancel()
{
    {
        const std::lock_guard lock(mutex_);
        // Raises the generation without a new job: the running one becomes stale and nothing
        // follows it.
        wantedGeneration_.store(++lastGeneration_);
        pending_.reset();
    }
    interruptTransfer();
}

void CurlDownloadWorker::shutDown()
{
    {
        const std::lock_guard lock(mutex_);
        quitting_ = true;
        wantedGeneration_.store(++lastGeneration_);
        pending_.reset();
    }
    wake_.notify_one();
    interruptTransfer();
    if (thread_.joinable())
        thread_.join();
}

qint64 CurlDownloadWorker::speed() const
{
    // Needs both checks, because the meter of a finished job would otherwise still show its last
    // second.
    const bool reporting =
        transferring_.load() && runningGeneration_.load() == wantedGeneration_.load();
    return reporting ? progress_.meter.lastSecond(DownloadSpeedMeter::clockMs()) : 0;
}

qint64 CurlDownloadWorker::received() const
{
    // Unlike speed, this does not check transferring_, so the count of the last job stays readable
    // after it ends.
    return runningGeneration_.load() == wantedGeneration_.load()
               ? progress_.received.load(std::memory_order_relaxed)
               : 0;
}

DownloadPieces CurlDownloadWorker::pieces() const
{
    if (runningGeneration_.load() != wantedGeneration_.load())
        return {};
    return {progress_.piecesDone.load(), progress_.piecesTotal.load(), progress_.piecesSeconds.load()};
}

void CurlDownloadWorker::post(quint64 generation, const DownloadNotice& notice)
{
    if (isCurrent(generation))
        relay_.post(generation, notice);
}

void CurlDownloadWorker::interruptTransfer()
{
    // runJob clears multi_ under this same lock before cleaning the handle up, so a wakeup never
    // reaches a handle already cleaned up.
    const std::lock_guard lock(multiMutex_);
    if (multi_)
        curl_multi_wakeup(multi_);
}

void CurlDownloadWorker::run()
{
    for (;;) {
        CurlDownloadJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quitting_ || pending_.has_value(); });
            // Quitting wins over a pending job.
            if (quitting_)
                break;
            job = std::move(*pending_);
            pending_.reset();
        }
        // A cancel that lands after the job was taken makes it stale here, and it is skipped
        // without running.
        if (!isCurrent(job.generation))
            continue;
        // Reset before the generation is stored: until then readers see an old generation and get
        // 0, so the new generation never shows the old job's numbers.
        progress_.reset();
        runningGeneration_.store(job.generation);
        transferring_.store(true);
        runJob(job);
        transferring_.store(false);
    }
}

void CurlDownloadWorker::runJob(const CurlDownloadJob& job)
{
    CURLM* multi = curl_multi_init();
    // Without a multi handle the job ends with no notice at all.
    if (!multi)
        return;
    // Hosts limit the speed of each connection, and HTTP/2 would carry every
    // request of the job over one: each request gets a connection of its own.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    {
        const std::lock_guard lock(multiMutex_);
        multi_ = multi;
    }
    std::optional<DownloadResumePoint> resume;
    // Swapping takes the point out, so it is used at most once and stays empty unless this run
    // leaves a new one.
    resume.swap(resumePoint_);
    // The address may have changed: the host's answer shows whether the body has.
    const bool resumable = job.mayResume && resume && resume->targetFile == job.targetFile;

    SessionOutcome outcome;
    {
        JobOwner owner(*this, job.generation);
        {
            // In its own block so the session is destroyed before the HLS download works on the
            // same target file.
            CurlDownloadSession session(multi, job.request, job.targetFile, job.maxConnections,
                                        progress_, owner);
            outcome = session.run(resumable ? &*resume : nullptr);
            if (LeavesAResumableFile(outcome)) {
                // Read while the session still exists; the target file is set from the job.
                resumePoint_ = session.resumePoint();
                resumePoint_->targetFile = job.targetFile;
            }
        }
        // A playlist's parts are fetched afresh on every start.
        if (outcome.end == SessionOutcome::End::Playlist) {
            HlsDownload playlist(multi, job.request, job.targetFile, job.maxConnections,
                                 progress_, owner);
            // The outcome of the HLS download replaces the playlist outcome, so that is what gets
            // reported.
            outcome = playlist.run(outcome.playlist, outcome.playlistUrl);
        }
    }
    {
        const std::lock_guard lock(multiMutex_);
        multi_ = nullptr;
    }
    curl_multi_cleanup(multi);

    // Reported only now that every connection is closed and the file with them.
    switch (outcome.end) {
    case SessionOutcome::End::Finished:
        post(job.generation, DownloadNotice::finished());
        break;
    case SessionOutcome::End::BrokeOff:
        post(job.generation, DownloadNotice::brokeOff(outcome.lastStatus));
        break;
    case SessionOutcome::End::Failed:
        post(job.generation, DownloadNotice::failed(outcome.failure, outcome.detail));
        break;
    case SessionOutcome::End::Abandoned:
    // Abandoned and Playlist outcomes post nothing.
    case SessionOutcome::End::Playlist:
        break;
    }
}

}  // namespace quenda
