#pragma once

#include <QString>
#include <QtGlobal>

namespace quenda {

// The login an ftp address without one of its own is fetched with.
struct FtpLogin {
    QString user = QStringLiteral("anonymous");
    QString password = QStringLiteral("anonymous@example.com");
};

struct DownloadRequest {
    QString sourceAddress;  // http, https or ftp
    QString targetFile;
    int maxConnections = 1;  // a host that honours ranges gets a large body over this many
    FtpLogin ftpLogin;
};

// Why a transfer ended without its file, for a cause no retry can mend.
enum class DownloadFailure {
    HttpStatus,        // the host answered 4xx: the clip is not to be had; detail is the status
    TargetUnwritable,  // the target could not be created or written; detail is the errno
    DashManifest,       // the address names a DASH manifest, which is not followed
    LivePlaylist,       // an HLS playlist without its end: a live stream has no whole file
    ProtectedPlaylist,  // an HLS playlist under a key method other than AES-128
    UnusablePlaylist,   // an HLS playlist that cannot be followed: too large, empty or malformed
};

// The segments of a playlist.
struct DownloadPieces {
    int done = 0;
    int total = 0;
    // The playlist's length, the sum of its segments' durations: what the
    // clip lasts even where its time stamps restart. 0 when unknown.
    double seconds = 0;
    bool operator==(const DownloadPieces&) const = default;
};

// What one transfer tells its listener. Every notice arrives in the event
// loop of the thread that started the transfer, never inside start() or
// stop(), and only for the latest start: a transfer that was replaced or
// stopped is never heard of again. Each transfer ends with exactly one of
// finished, brokeOff or failed (a stopped one with none).
class DownloadListener {
public:
    // The size of the whole body, when the host names it.
    virtual void sizeKnown(qint64 total) = 0;
    // Every byte is in the target file and the file is closed.
    virtual void finished() = 0;
    // A passing failure (a 5xx answer, a refused or reset connection, an
    // unknown host, a body cut short): the same start may well succeed later.
    // `lastHttpStatus` is the last error status the host gave, 0 for none.
    virtual void brokeOff(int lastHttpStatus) = 0;
    virtual void failed(DownloadFailure cause, qint64 detail) = 0;

protected:
    ~DownloadListener() = default;
};

// One transfer at a time. A start into the same target right after that
// transfer broke off, or was refused with 403 or 410 (an address that
// expired), keeps what is already in the file and fetches only the rest, as
// long as the host, at whatever address, serves the same body: the same size
// and, where both answers name one, the same entity tag or date.
//
// An address may also name an HLS playlist, recognised by its content: its
// segments are fetched and joined into the target in playlist order.
class Downloader {
public:
    virtual ~Downloader() = default;
    // Replaces whatever transfer still ran. The listener must outlive the
    // transfer, or stop() must be called before it goes.
    virtual void start(const DownloadRequest& request, DownloadListener& listener) = 0;
    // Ends the transfer at once; its listener hears nothing more.
    virtual void stop() = 0;
    // Bytes received during the last second; 0 while nothing arrives.
    virtual qint64 speed() const = 0;
    // Bytes of the current transfer's file written so far, a kept part included.
    virtual qint64 received() const = 0;
    // Segments written so far and in all; {0, 0} for a clip that is one body.
    virtual DownloadPieces pieces() const = 0;
};

}  // namespace quenda
