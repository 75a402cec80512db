#include "download/curl_downloader.h"

#include <QUrl>

#include <filesystem>
#include <utility>

#include "download/detail/curl_download_worker.h"
#include "download/detail/download_notice_relay.h"

namespace quenda {

namespace {

constexpr int kMaxBreaksInARow = 3;

QByteArray EncodedAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    return url.isValid() ? url.toEncoded() : address.trimmed().toUtf8();
}

}  // namespace

CurlDownloadTask::CurlDownloadTask()
    : relay_(std::make_unique<DownloadNoticeRelay>(
          [this](int code, qint64 value1, qint64 value2) { deliver(code, value1, value2); })),
      worker_(std::make_unique<CurlDownloadWorker>(*relay_))
{
}

CurlDownloadTask::~CurlDownloadTask()
{
    destroy();
}

void CurlDownloadTask::start(const DownloadParams& params)
{
    if (destroyed_)
        return;
    relay_->receiveOnCurrentThread();
    const bool sameAddress = params.sourceAddress == lastAddress_;
    if (!sameAddress)
        breaksInARow_ = 0;

    const QByteArray address = EncodedAddress(params.sourceAddress);
    const QUrl url = QUrl::fromEncoded(address);
    CurlDownloadJob job;
    job.request.url = address.toStdString();
    job.targetFile = std::filesystem::path(params.targetFile.toStdU16String());
    // Anything else in the target is a leftover of unknown origin: never trust it.
    job.mayResume = sameAddress && lastBrokeOff_ && params.targetFile == lastTarget_;
    job.maxConnections = params.field6;
    if (url.scheme().compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0
        && url.userName().isEmpty()) {
        job.request.ftpUser = params.userName.toStdString();
        job.request.ftpPassword = params.password.toStdString();
    }

    lastAddress_ = params.sourceAddress;
    lastTarget_ = params.targetFile;
    lastBrokeOff_ = false;
    handler_ = params.notifyHandler;
    relay_->expect(worker_->submit(std::move(job)));
}

qint64 CurlDownloadTask::speed() const
{
    return worker_->speed();
}

qint64 CurlDownloadTask::received() const
{
    return worker_->received();
}

QByteArray CurlDownloadTask::stop(int /*mode*/)
{
    if (!destroyed_) {
        relay_->expectNothing();
        worker_->cancel();
    }
    return {};
}

void CurlDownloadTask::destroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    relay_->expectNothing();
    handler_ = nullptr;
    worker_->shutDown();
    relay_->close();
}

void CurlDownloadTask::deliver(int code, qint64 value1, qint64 value2)
{
    if (code == DownloadEvent::BrokeOff) {
        lastBrokeOff_ = true;
        if (breaksInARow_ >= kMaxBreaksInARow) {
            // Value 2 of a break-off carries the last HTTP status, for this notice.
            breaksInARow_ = 0;
            code = DownloadEvent::Failed;
            value1 = static_cast<qint64>(DownloadFailure::RetriesUsedUp);
        } else {
            ++breaksInARow_;
            value1 = value2 = 0;
        }
    } else if (code == DownloadEvent::Finished || code == DownloadEvent::Failed) {
        breaksInARow_ = 0;
    }
    // A copy, since the handler may start a new transfer and replace it, or
    // even delete this task.
    const DownloadNotifyHandler call = handler_;
    if (call)
        call(code, value1, value2, 0, 0);
}

}  // namespace quenda
