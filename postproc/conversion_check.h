#pragma once

#include <QString>
#include <QtGlobal>

namespace quenda {

struct VideoFacts;

// How long a probe of a small clip may take; longer clips get more (see
// ProbeLimitMs).
inline constexpr qint64 kClipProbeLimitMs = 120000;

// How long a probe of a file of this many bytes may take: ffprobe reads the
// whole file, so the limit grows with it, never below kClipProbeLimitMs.
qint64 ProbeLimitMs(qint64 fileBytes);

// Seconds from the first video packet's start to the last one's end; -1
// when the packets carry no time stamps. A clip cut from a longer stream
// starts late (an MPEG-TS of a playlist at 1.4 s or more), and the converter
// starts its output at 0: only lengths compare.
double ClipLength(const VideoFacts& facts);

// Why what ffprobe found in the converter's output cannot be a finished
// clip, as a phrase for the status row; empty when it may be one.
QString OutputFault(const VideoFacts& output);

// Whether the output is the download cut by the strip: the download's
// picture height less the strip (give or take the pixel an encoder may round
// off), and as long as the download to within a second or 2 %, whichever is
// more. `downloadLength` is in seconds (for a clip in parts, the sum of the
// parts' lengths); below 0 or a `downloadHeight` below 1 leaves that side
// unjudged. Empty when it is; otherwise why not.
QString MismatchFault(double downloadLength, int downloadHeight, const VideoFacts& output, int stripHeight);
// The same with the download's length and height as ffprobe found them.
QString MismatchFault(const VideoFacts& download, const VideoFacts& output, int stripHeight);

// Whether a download its transfer took for finished is the whole clip: a
// host that closes the connection half-way through a file of unknown size
// leaves a file whose header still claims the whole length. Empty when its
// packets last as long as the header says (within the same slack), or the
// header claims nothing; otherwise a phrase for the status row.
QString HeaderShortfallFault(const VideoFacts& download);

}  // namespace quenda
