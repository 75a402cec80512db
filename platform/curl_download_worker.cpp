/*
 * Runs download jobs one at a time on a single worker thread, which starts with the first submit
 * and keeps one curl easy handle for its whole life. Every submit, cancel and shut-down takes a
 * new generation number and makes it the wanted one. A transfer whose job carries an older number
 * then finds itself abandoned through JobOwner and stops. Notices go through post, which drops
 * those of stale generations, to the relay. curl_multi_wakeup cuts the transfer's poll short, so
 * such a change is seen without waiting out the idle timeout.
 */
#include "platform/curl_download_worker.h"

#include <utility>

#include "platform/download_notice_relay.h"
#include "platform/download_target_file.h"
#include "platform/download_task.h"

namespace quenda {

// Ties a transfer to the generation of its job: it counts as abandoned as soon as the worker no
// longer treats that generation as current, and the sizes it reports are posted under that
// generation.
class CurlDownloadWorker::JobOwner final : public TransferOwner {
public:
    JobOwner(CurlDownloadWorker& worker, quint64 generation)
        : worker_(worker), generation_(generation)
    {
    }

    bool abandoned() const override { return !worker_.isCurrent(generation_); }

    void sizeKnown(qint64 total) override
    {
        worker_.post(generation_, DownloadEvent::SizeKnown, total);
    }

private:
    CurlDownloadWorker& worker_;
    const quint64 generation_;
};

CurlDownloadWorker::CurlDownloadWorker(DownloadNoticeRelay& relay) : relay_(relay)
{
    // Global libcurl setup runs once per process, before the first multi handle is made.
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
}

CurlDownloadWorker::~CurlDownloadWorker()
{
    shutDown();
    if (multi_)
        curl_multi_cleanup(multi_);
}

quint64 CurlDownloadWorker::submit(CurlDownloadJob job)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(mutex_);
        // The number is stored as wanted before the job is queued, so a running transfer of an
        // older job sees itself abandoned at its next check.
        generation = job.generation = ++lastGeneration_;
        wantedGeneration_.store(generation);
        pending_ = std::move(job);
        // The thread starts lazily, and never once shutDown has set quitting_.
        if (!thread_.joinable() && !quitting_)
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
    // Ends the poll of a transfer still running, so it returns and the loop can take the new job.
    interruptTransfer();
    return generation;
}

void CurlDownloadWorker::cancel()
{
    {
        const std::lock_guard lock(mutex_);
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
    const bool reporting =
        transferring_.load() && runningGeneration_.load() == wantedGeneration_.load();
    return reporting ? progress_.meter.lastSecond(DownloadSpeedMeter::clockMs()) : 0;
}

qint64 CurlDownloadWorker::received() const
{
    // Keeps the last job's count after it ends, but reads zero once a newer generation is wanted.
    return runningGeneration_.load() == wantedGeneration_.load()
               ? progress_.received.load(std::memory_order_relaxed)
               : 0;
}

void CurlDownloadWorker::post(quint64 generation, int code, qint64 value2)
{
    if (isCurrent(generation))
        relay_.post(generation, code, value2);
}

void CurlDownloadWorker::interruptTransfer()
{
    if (multi_)
        curl_multi_wakeup(multi_);
}

void CurlDownloadWorker::run()
{
    CURL* easy = curl_easy_init();
    for (;;) {
        CurlDownloadJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quitting_ || pending_.has_value(); });
            if (quitting_)
                break;
            job = std::move(*pending_);
            pending_.reset();
        }
        // A job superseded while it was queued is skipped, and so is every job when either curl
        // handle could not be created.
        if (!isCurrent(job.generation) || !easy || !multi_)
            continue;
        // Progress is reset before the generation is published, so a reader that sees the new
        // generation does not get the previous job's byte count.
        progress_.meter.reset();
        progress_.received.store(0);
        runningGeneration_.store(job.generation);
        transferring_.store(true);
        runJob(job, easy);
        transferring_.store(false);
    }
    if (easy)
        curl_easy_cleanup(easy);
}

// At most two requests: the second when the server refuses to resume.
void CurlDownloadWorker::runJob(const CurlDownloadJob& job, CURL* easy)
{
    DownloadTargetFile target(job.targetFile);
    JobOwner owner(*this, job.generation);
    CurlTransfer transfer(multi_, easy, job.request, target, progress_, owner);

    const qint64 resumeFrom =
        job.mayResume && CurlTransfer::canResume(job.request.url) ? target.sizeOnDisk() : 0;
    // A resumed file is opened once the server has said how it answers.
    if (resumeFrom == 0 && !target.open(false))
        return;
    TransferOutcome outcome = transfer.run(resumeFrom);
    if (outcome == TransferOutcome::RangeRefused) {
        if (!target.open(false))
            return;
        outcome = transfer.run(0);
    }
    // The file is reported complete or resumable only once it is safely closed.
    if (outcome == TransferOutcome::Finished) {
        // A resumed request may end well without a body that opened the file.
        if (!target.isOpen() && !target.open(false))
            return;
        if (target.close())
            post(job.generation, DownloadEvent::Finished, 0);
    } else if (target.close() && outcome == TransferOutcome::BrokeOff) {
        post(job.generation, DownloadEvent::BrokeOff, 0);
    }
}

}  // namespace quenda
