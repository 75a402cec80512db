#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace quenda {

// Receives the download component's notifications on the thread that called
// start: an event code and four values (sizes are 64-bit). Returns 1.
using DownloadNotifyHandler =
    std::function<int(int code, qint64 value1, qint64 value2, qint64 value3, qint64 value4)>;

namespace DownloadEvent {
inline constexpr int SizeKnown = 3;     // value 2 carries the total size in bytes
inline constexpr int Finished = 4;      // the file is complete and closed on disk
inline constexpr int BrokeOff = 18;     // a passing failure: worth trying the same again
// The transfer has ended for good and will not be tried again by the
// component: value 1 is a DownloadFailure, value 2 its detail (the HTTP
// status for HttpStatus, the system error number for TargetUnwritable, the
// last HTTP status or 0 for RetriesUsedUp).
inline constexpr int Failed = 19;
}  // namespace DownloadEvent

// Why a transfer ended without its file (value 1 of DownloadEvent::Failed).
enum class DownloadFailure : int {
    HttpStatus = 1,        // the host answered with a 4xx status: the clip is not to be had
    RetriesUsedUp = 2,     // 5xx answers, refused connections or break-offs, too many in a row
    TargetUnwritable = 3,  // the target file could not be created or written (folder gone, full disk)
};

// The record handed to the component at every start. The unnamed fields are
// parameters of the component; a component that has no use for one ignores it.
struct DownloadParams {
    int field1 = 1;
    QString sourceAddress;
    QString targetFile;
    QString userName = QStringLiteral("anonymous");
    QString password = QStringLiteral("anonymous@example.com");
    int field6 = 1;
    int field7 = 0;
    int field8 = 20000;
    int field9 = 20000;
    int field10 = 20000;
    int field11 = 1000;
    int field12 = 20480;
    int field13 = 1024;
    int field14 = 0;
    DownloadNotifyHandler notifyHandler;
    QString field16;
    int field17 = 1;
    QString fileTypes = QStringLiteral(".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
    QString field19;
    QString field20;
};

// The one task object of the download component. A start replaces whatever
// transfer the task still had; notifications of a replaced transfer are never
// delivered.
class DownloadTask {
public:
    virtual ~DownloadTask() = default;
    virtual void start(const DownloadParams& params) = 0;
    // Bytes received during the last second; 0 while nothing arrives.
    virtual qint64 speed() const = 0;
    // Bytes of the current transfer received so far.
    virtual qint64 received() const = 0;
    // Ends the transfer at once; the bytes that come back carry nothing of use.
    virtual QByteArray stop(int mode) = 0;
    // Releases the task; no notification is delivered afterwards.
    virtual void destroy() = 0;
};

}  // namespace quenda
