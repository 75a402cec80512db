#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "download/downloader.h"

namespace quenda {

class CurlDownloadWorker;
class DownloadNoticeRelay;

// Downloads http, https and ftp addresses with libcurl on one worker thread
// owned by the task. Notifications travel to the thread that called start and
// are dropped there when a newer start, a stop or a destroy came in between.
//
// Field 6 of DownloadParams is the most connections one clip may use: a host
// that honours ranges gets a large body split over that many, all writing
// into the one target file; ftp and hosts without ranges get one.
//
// Every transfer ends in exactly one of these notices:
// - 4 once every byte is in the target and the file is closed;
// - 19 with DownloadFailure::HttpStatus at once when the host answers 4xx,
//   and with DownloadFailure::TargetUnwritable when the target cannot be
//   created or written (value 2 the system's error number);
// - 18 for a passing failure (a 5xx answer, an unknown or unreachable host, a
//   refused connection, a break-off), at most three times in a row for the
//   same address; the fourth in a row is reported as 19 with
//   DownloadFailure::RetriesUsedUp and the last HTTP status, or 0, after
//   which the next start of the address has its three tries again.
// A stop, a destroy or a newer start ends it without any.
//
// A new start of an address that just broke off keeps the stretches already
// in the file and asks only for the rest, provided the host still serves the
// same version of the body. The other unnamed fields of DownloadParams are
// ignored: none of them may turn a slow transfer into a failed one.
class CurlDownloadTask final : public DownloadTask {
public:
    CurlDownloadTask();
    ~CurlDownloadTask() override;
    CurlDownloadTask(const CurlDownloadTask&) = delete;
    CurlDownloadTask& operator=(const CurlDownloadTask&) = delete;

    void start(const DownloadParams& params) override;
    qint64 speed() const override;
    // Includes the part kept from a broken-off transfer when one is resumed,
    // so that at the end it equals the size of the whole file.
    qint64 received() const override;
    QByteArray stop(int mode) override;
    void destroy() override;

private:
    // On the caller's thread, for notices of the latest start only.
    void deliver(int code, qint64 value1, qint64 value2);

    std::unique_ptr<DownloadNoticeRelay> relay_;
    std::unique_ptr<CurlDownloadWorker> worker_;  // posts through relay_, so ends first
    DownloadNotifyHandler handler_;
    QString lastAddress_;
    QString lastTarget_;
    bool lastBrokeOff_ = false;
    int breaksInARow_ = 0;
    bool destroyed_ = false;
};

}  // namespace quenda
