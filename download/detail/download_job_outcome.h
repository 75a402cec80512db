#pragma once

#include <QtGlobal>

#include <string>

#include "download/downloader.h"

namespace quenda {

// What a download job needs of the worker that runs it, asked on the worker thread.
class SessionOwner {
public:
    // True once a newer start, a stop or the downloader's end came in.
    virtual bool abandoned() const = 0;
    // The size of the whole file.
    virtual void sizeKnown(qint64 total) = 0;

protected:
    ~SessionOwner() = default;
};

struct SessionOutcome {
    // Playlist: the body was an HLS playlist, to be followed by the caller.
    enum class End { Finished, BrokeOff, Failed, Abandoned, Playlist };
    End end = End::BrokeOff;
    DownloadFailure failure = DownloadFailure::HttpStatus;  // when Failed
    qint64 detail = 0;                                      // when Failed
    int lastStatus = 0;  // the last HTTP error status of a BrokeOff, 0 for none
    std::string playlist;     // when Playlist: its text
    std::string playlistUrl;  // when Playlist: where it came from after redirects
};

}  // namespace quenda
