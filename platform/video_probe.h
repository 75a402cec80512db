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
    int width = -1;   // of the first video stream; -1 when unknown
    int height = -1;  // of the first video stream; -1 when unknown
    QString videoCodec;  // ffprobe's codec name ("h264"); empty without video
    QString audioCodec;  // of the first audio stream; empty without audio
    // Seconds: the earliest video packet's time stamp, counted from 0 when it
    // lies before; -1 when no packet carries one.
    double firstPacketStart = -1;
    double lastPacketEnd = -1;  // seconds: the last video packet's time stamp (plus its
                                // length where known); -1 when no packet carries one
    // Seconds from the earliest packet of any stream to the end of the
    // latest: sound may outlast the pictures. -1 when no packet carries a
    // time stamp.
    double streamsLength = -1;
    // Seconds the container's header claims for the whole clip (an FLV's
    // onMetaData, an MP4's movie header); 0 or -1 when it makes none. A cut-off
    // download keeps the claim of the whole clip; a length ffprobe works out
    // from the packets themselves is never taken for one.
    double statedDuration = -1;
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
