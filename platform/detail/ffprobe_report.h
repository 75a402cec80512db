#pragma once

#include <QByteArray>
#include <QStringList>

#include <map>
#include <vector>

#include "platform/video_probe.h"

namespace quenda::detail {

// ffprobe's command line for one clip: every stream's codec and picture
// size, every packet's time stamps, the container's name, length and (for
// FLV) its onMetaData fields, one "section|key=value|..." line each.
QStringList FfprobeArguments(const QString& path);

// Reads those lines as they come, keeping only what VideoFacts needs: a
// two-hour clip lists half a million packets, which need not sit in memory.
class FfprobeReport {
public:
    // Any piece of the output; a line may be cut anywhere between two pieces.
    void feed(const QByteArray& bytes);
    // What the lines said, once ffprobe is done (its last line may lack
    // its line end). `readable` is left to whoever saw ffprobe exit.
    VideoFacts facts();

private:
    struct Span {
        double first = -1;
        double last = -1;
        bool seen = false;
    };
    struct Stream {
        int index = -1;
        QByteArray type;
        QByteArray codec;
        int width = -1;
        int height = -1;
        bool coverPicture = false;
    };

    void readLine(const QByteArray& line);

    QByteArray partial_;
    std::map<int, Span> spans_;  // by stream index
    std::vector<Stream> streams_;
    QByteArray formatName_;
    double formatDuration_ = -1;
    double metaDataDuration_ = -1;
};

}  // namespace quenda::detail
