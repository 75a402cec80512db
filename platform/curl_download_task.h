#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "platform/download_task.h"

namespace quenda {

class CurlDownloadWorker;
class DownloadNoticeRelay;

// Downloads http, https and ftp addresses with libcurl on one worker thread
// owned by the task. Notifications travel to the thread that called start and
// are dropped there when a newer start, a stop or a destroy came in between.
//
// Code 18 is reported only for a transfer that broke off after its body began
// and for at most three breaks in a row of the same address; a failure before
// that (an error status, an unknown scheme or host, a refused connection, an
// unwritable target) ends the transfer without any notification. A new start
// of an address that just broke off continues the file with a range request
// when the server allows it. The unnamed fields of DownloadParams are ignored:
// none of them may turn a slow transfer into a failed one.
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
    void deliver(int code, qint64 value2);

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
