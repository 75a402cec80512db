#pragma once

#include <QString>

namespace quenda {

// What ffprobe (from the ffmpeg package) can tell about a clip file.
struct VideoFacts {
    bool probeFound = true;  // false: no ffprobe on the PATH, nothing was looked at
    bool readable = false;   // ffprobe read the file as a media file
    bool hasVideo = false;
    int height = -1;            // of the first video stream; -1 when unknown
    double lastPacketEnd = -1;  // seconds: the last video packet's time stamp (plus its
                                // length where known); -1 when no packet carries one
};

// Runs ffprobe over the file, the window's events going on meanwhile. A
// probe that takes longer than `limitMs` is ended and counts as unreadable.
VideoFacts ProbeVideo(const QString& path, int limitMs);

}  // namespace quenda
