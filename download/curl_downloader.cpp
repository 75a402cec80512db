#include "download/curl_downloader.h"

#include <QUrl>

#include <filesystem>
#include <utility>

#include "download/detail/curl_download_worker.h"
#include "download/detail/download_notice.h"
#include "download/detail/download_notice_relay.h"

namespace quenda {

namespace {

QByteArray EncodedAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    return url.isValid() ? url.toEncoded() : address.trimmed().toUtf8();
}

CurlRequest MakeCurlRequest(const DownloadRequest& request)
{
    const QByteArray address = EncodedAddress(request.sourceAddress);
    const QUrl url = QUrl::fromEncoded(address);
    CurlRequest curlRequest;
    curlRequest.url = address.toStdString();
    if (url.scheme().compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0
        && url.userName().isEmpty()) {
        curlRequest.ftpUser = request.ftpLogin.user.toStdString();
        curlRequest.ftpPassword = request.ftpLogin.password.toStdString();
    }
    return curlRequest;
}

}  // namespace

CurlDownloader::CurlDownloader()
    : relay_(std::make_unique<DownloadNoticeRelay>(
          [this](const DownloadNotice& notice) { deliver(notice); })),
      worker_(std::make_unique<CurlDownloadWorker>(*relay_))
{
}

CurlDownloader::~CurlDownloader()
{
    relay_->expectNothing();
    listener_ = nullptr;
    worker_->shutDown();
    relay_->close();
}

void CurlDownloader::start(const DownloadRequest& request, DownloadListener& listener)
{
    relay_->receiveOnCurrentThread();
    CurlDownloadJob job;
    job.request = MakeCurlRequest(request);
    job.targetFile = std::filesystem::path(request.targetFile.toStdU16String());
    job.maxConnections = request.maxConnections;
    // Anything else in the target is a leftover of unknown origin: never trust
    // it. The address may differ: an expired one is replaced by a fresh one,
    // and the host's answer shows whether the body is still the same.
    job.mayResume = lastResumable_ && request.targetFile == lastTarget_;

    lastTarget_ = request.targetFile;
    lastResumable_ = false;
    listener_ = &listener;
    relay_->expect(worker_->submit(std::move(job)));
}

void CurlDownloader::stop()
{
    relay_->expectNothing();
    listener_ = nullptr;
    worker_->cancel();
}

qint64 CurlDownloader::speed() const
{
    return worker_->speed();
}

qint64 CurlDownloader::received() const
{
    return worker_->received();
}

DownloadPieces CurlDownloader::pieces() const
{
    return worker_->pieces();
}

void CurlDownloader::deliver(const DownloadNotice& notice)
{
    if (notice.endsTheTransfer())
        lastResumable_ = notice.leavesAResumableFile();
    // The transfer's last notice lets go of the listener, which may then go.
    DownloadListener* const listener = listener_;
    if (notice.endsTheTransfer())
        listener_ = nullptr;
    // Nothing of this object is touched after the call: the listener may
    // start the next transfer or even delete the downloader.
    if (listener)
        notice.deliverTo(*listener);
}

std::unique_ptr<Downloader> MakeCurlDownloader()
{
    return std::make_unique<CurlDownloader>();
}

}  // namespace quenda
