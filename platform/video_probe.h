#pragma once

#include <QString>

#include <functional>
#include <memory>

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

// Runs ffprobe over clip files without waiting for it.
class VideoProbe {
public:
    using Done = std::function<void(const VideoFacts& facts)>;

    virtual ~VideoProbe() = default;
    // `done` runs in the event loop with what ffprobe found (never inside
    // probe()). A probe that takes longer than `limitMs` is ended and counts
    // as unreadable. One probe at a time: a new one ends the one before,
    // whose `done` then never runs.
    virtual void probe(const QString& path, qint64 limitMs, Done done) = 0;
    // Ends the probe under way, if any; its `done` never runs.
    virtual void cancel() = 0;
};

std::unique_ptr<VideoProbe> MakeFfprobeVideoProbe();

}  // namespace quenda
