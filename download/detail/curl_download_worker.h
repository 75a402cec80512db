#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "download/detail/curl_transfer.h"
#include "download/detail/download_progress.h"
#include "download/detail/download_resume_point.h"
#include "download/downloader.h"

namespace quenda {

class DownloadNoticeRelay;
struct DownloadNotice;

struct CurlDownloadJob {
    quint64 generation = 0;  // given by the worker
    CurlRequest request;
    std::filesystem::path targetFile;
    int maxConnections = 1;
    // Continue what the transfer before left in the target, should the host
    // serve the same body.
    bool mayResume = false;
};

// The thread that runs one download job at a time, each on a multi handle of
// its own, so that the end of a job closes every connection it opened. Every
// submit, cancel or shut-down starts a new generation, which ends the running
// job at once and keeps its notices from being posted.
class CurlDownloadWorker {
public:
    explicit CurlDownloadWorker(DownloadNoticeRelay& relay);
    ~CurlDownloadWorker();
    CurlDownloadWorker(const CurlDownloadWorker&) = delete;
    CurlDownloadWorker& operator=(const CurlDownloadWorker&) = delete;

    // Replaces whatever job was waiting or running; returns the job's generation.
    quint64 submit(CurlDownloadJob job);
    void cancel();
    // Ends the thread; nothing runs afterwards.
    void shutDown();

    // 0 unless the latest job is the one transferring.
    qint64 speed() const;
    // 0 unless the latest job is the one that ran last.
    qint64 received() const;
    // {0, 0} unless the latest job is the one that ran last.
    DownloadPieces pieces() const;

private:
    class JobOwner;

    void run();
    void runJob(const CurlDownloadJob& job);
    bool isCurrent(quint64 generation) const { return wantedGeneration_.load() == generation; }
    void post(quint64 generation, const DownloadNotice& notice);
    void interruptTransfer();

    DownloadNoticeRelay& relay_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<CurlDownloadJob> pending_;
    bool quitting_ = false;
    quint64 lastGeneration_ = 0;
    std::thread thread_;

    std::mutex multiMutex_;  // the worker sets it, any thread wakes it
    CURLM* multi_ = nullptr;

    // Only on the worker thread: what the last job left when it broke off.
    std::optional<DownloadResumePoint> resumePoint_;

    std::atomic<quint64> wantedGeneration_{0};
    std::atomic<quint64> runningGeneration_{0};
    std::atomic<bool> transferring_{false};
    DownloadProgress progress_;
};

}  // namespace quenda
