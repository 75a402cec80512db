#pragma once

#include <QString>
#include <QtGlobal>

namespace quenda {

struct VideoFacts;

// How long a probe of a converted clip or its download may take.
inline constexpr qint64 kClipProbeLimitMs = 120000;

// Why what ffprobe found in the converter's output cannot be a finished
// clip, as a phrase for the status row; empty when it may be one.
QString OutputFault(const VideoFacts& output);

// Whether the output is the download cut by the strip: the download's
// picture height less the strip (give or take the pixel an encoder may round
// off), and as long as the download to within a second or 2 %, whichever is
// more, judged by the last packet's time stamp. Empty when it is; otherwise
// why not.
QString MismatchFault(const VideoFacts& download, const VideoFacts& output, int stripHeight);

}  // namespace quenda
