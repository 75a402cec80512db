#pragma once

#include <QString>

#include <memory>

#include "download/downloader.h"

namespace quenda {

class CurlDownloadWorker;
class DownloadNoticeRelay;
struct DownloadNotice;

// Downloads http, https and ftp addresses with libcurl on one worker thread
// of its own, which ends with the downloader. Notices travel to the thread
// that called start and are dropped there when a newer start or a stop came
// in between.
//
// A host that honours ranges gets a large body split over up to
// `maxConnections` connections, all writing into the one target file; ftp and
// hosts without ranges get one. The transfer keeps trying a refused extra
// connection or a broken-off stretch a few times by itself; whatever it
// cannot mend so is a break-off, reported every time it happens: how often
// to start again is the caller's to decide.
//
// The first bytes of a body tell a clip from a playlist: an HLS playlist's
// segments are fetched over up to `maxConnections` connections and joined in
// order (decrypted where AES-128 applies); a DASH manifest, a live playlist
// or one under another key method is refused before any segment is fetched.
class CurlDownloader final : public Downloader {
public:
    CurlDownloader();
    ~CurlDownloader() override;
    CurlDownloader(const CurlDownloader&) = delete;
    CurlDownloader& operator=(const CurlDownloader&) = delete;

    void start(const DownloadRequest& request, DownloadListener& listener) override;
    void stop() override;
    qint64 speed() const override;
    qint64 received() const override;
    DownloadPieces pieces() const override;

private:
    // On the caller's thread, for notices of the latest start only.
    void deliver(const DownloadNotice& notice);

    std::unique_ptr<DownloadNoticeRelay> relay_;
    std::unique_ptr<CurlDownloadWorker> worker_;  // posts through relay_, so ends first
    DownloadListener* listener_ = nullptr;        // until the transfer's end
    QString lastTarget_;
    bool lastResumable_ = false;  // the last transfer may be continued
};

std::unique_ptr<Downloader> MakeCurlDownloader();

}  // namespace quenda
