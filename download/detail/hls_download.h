#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/detail/curl_memory_fetch.h"
#include "download/detail/curl_transfer.h"
#include "download/detail/download_job_outcome.h"
#include "download/detail/download_progress.h"
#include "download/detail/download_target_file.h"
#include "download/detail/hls_playlist.h"

namespace quenda {

// Follows an HLS playlist into the target file on the job's multi handle:
// the best variant of a master playlist, then the keys and the parts of the
// media playlist over up to `maxConnections` connections. Each part is
// written once it and every part before it are in, so the file grows in
// playlist order; parts run ahead of the writing only so far, which bounds
// what is held in memory. A part that breaks off or does not decrypt is
// fetched again after a short pause, a few times; one the host refuses (4xx)
// ends the job, and so does a playlist that is live, protected or unusable,
// before any part is fetched.
class HlsDownload {
public:
    HlsDownload(CURLM* multi, const CurlRequest& login, const std::filesystem::path& targetFile,
                int maxConnections, DownloadProgress& progress, SessionOwner& owner);
    ~HlsDownload();
    HlsDownload(const HlsDownload&) = delete;
    HlsDownload& operator=(const HlsDownload&) = delete;

    // The playlist as the first answer brought it, and where it came from.
    SessionOutcome run(const std::string& playlist, const std::string& playlistUrl);

private:
    // One resource to fetch: a variant playlist, a key or a part.
    struct Fetch {
        std::string url;
        qint64 offset = -1;  // with a length: the byte range
        qint64 length = -1;  // without an offset: the exact size expected
        std::size_t mostBytes = 0;
        int failures = 0;
        qint64 notBeforeMs = 0;  // a retry waits until then
        bool running = false;
        bool done = false;
        std::string body;
        std::string fetchedFrom;  // the address after redirects
    };

    std::optional<HlsPlaylist> mediaPlaylist(const std::string& text, const std::string& url);
    void fetchParts(const HlsPlaylist& playlist);
    // Runs the fetches until `settled` holds or the job has an outcome; a
    // fetch starts only while `mayStart` allows its index.
    void drive(std::vector<Fetch>& fetches, const std::function<bool(std::size_t)>& mayStart,
               const std::function<bool()>& settled);
    void launch(CurlMemoryFetch& connection, std::size_t index);
    void finished(CurlMemoryFetch& connection, CURLcode result);
    static bool takeBody(Fetch& fetch, CurlMemoryFetch& connection);
    void retryLater(Fetch& fetch);
    bool writeReady(const HlsPlaylist& playlist);
    void haltAll();
    void fail(DownloadFailure failure, qint64 detail);
    void end(SessionOutcome::End end);

    CURLM* const multi_;
    const CurlRequest& login_;
    DownloadTargetFile target_;
    const int maxConnections_;
    DownloadProgress& progress_;
    SessionOwner& owner_;
    std::vector<std::unique_ptr<CurlMemoryFetch>> connections_;
    std::vector<Fetch>* fetches_ = nullptr;  // those being driven
    std::size_t keyCount_ = 0;               // fetches before the parts
    std::size_t nextPart_ = 0;               // the next part to write
    qint64 written_ = 0;
    long lastStatus_ = 0;
    std::optional<SessionOutcome> outcome_;
};

}  // namespace quenda
