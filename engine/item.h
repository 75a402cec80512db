#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

#include "platform/video_probe.h"

namespace quenda {

// The queue entry the engine is working on, from the request for its clip
// to its finished file or its skip. Everything the engine knows of it lives
// here, so a click that moves the queue on can never give this clip another
// entry's name, folder or mark.
struct Item {
    quint64 entryId = 0;
    QString pageAddress;  // as queued: sent to the parsing service, marked in the store
    QString pageShown;    // as the user knows it, for the rows
    bool listed = true;   // its row is still in the list

    QString clipAddress;     // as the service named it
    QStringList clipParts;   // its addresses in order: one, or the pieces of a clip in parts
    QString clipTitle;
    QString saveFolder;  // taken when its download starts; the conversion works there
    qint64 clipSize = 0;  // of the part being downloaded, once the host names it

    // A clip in parts is downloaded part by part; a retry goes on with the
    // part it broke off in.
    int partIndex = 0;
    qint64 partsDoneBytes = 0;  // of the parts before partIndex
    std::vector<VideoFacts> partFacts;  // what ffprobe found in each finished part
    // Whether the host named each part's length: a body that arrived whole
    // by its length needs no check against its header's claim.
    std::vector<bool> partSizeNamed;
    double playlistSeconds = 0;  // a playlist's length, where the clip was one

    // What the finished download is, for the check of the converter's output.
    double downloadLength = -1;  // seconds from its first packet to the end of its last
    int downloadHeight = -1;

    int unansweredRequests = 0;  // in a row, for this entry
    int breakOffs = 0;           // in a row
    int quietTicks = 0;          // progress ticks in a row without a byte
    int failedConversions = 0;
    bool askedAnew = false;      // the service was asked again after the host refused an expired address

    // The conversion under way.
    bool heartbeatShown = false;
    qint64 outputSize = -1;
    qint64 outputGrewAtMs = 0;
};

}  // namespace quenda
