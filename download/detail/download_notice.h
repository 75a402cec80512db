#pragma once

#include <QtGlobal>

#include "download/downloader.h"

namespace quenda {

// One notice of a transfer on its way from the worker thread to the
// listener; plain values only, so that it can cross threads by copy.
struct DownloadNotice {
    enum class Kind { SizeKnown, Finished, BrokeOff, Failed };

    Kind kind = Kind::BrokeOff;
    qint64 total = 0;                                       // SizeKnown
    int lastHttpStatus = 0;                                 // BrokeOff
    DownloadFailure failure = DownloadFailure::HttpStatus;  // Failed
    qint64 detail = 0;                                      // Failed

    static DownloadNotice sizeKnown(qint64 total) { return {Kind::SizeKnown, total}; }
    static DownloadNotice finished() { return {Kind::Finished}; }
    static DownloadNotice brokeOff(int lastHttpStatus)
    {
        return {Kind::BrokeOff, 0, lastHttpStatus};
    }
    static DownloadNotice failed(DownloadFailure failure, qint64 detail)
    {
        return {Kind::Failed, 0, 0, failure, detail};
    }

    bool endsTheTransfer() const { return kind != Kind::SizeKnown; }
    // A break-off, or a refusal that shows an expired address: what the
    // transfer left in the file may be continued from another address.
    bool leavesAResumableFile() const
    {
        return kind == Kind::BrokeOff
               || (kind == Kind::Failed && failure == DownloadFailure::HttpStatus
                   && (detail == 403 || detail == 410));
    }
    // Hands the notice to the listener's matching call.
    void deliverTo(DownloadListener& listener) const
    {
        switch (kind) {
        case Kind::SizeKnown:
            listener.sizeKnown(total);
            break;
        case Kind::Finished:
            listener.finished();
            break;
        case Kind::BrokeOff:
            listener.brokeOff(lastHttpStatus);
            break;
        case Kind::Failed:
            listener.failed(failure, detail);
            break;
        }
    }
};

}  // namespace quenda
