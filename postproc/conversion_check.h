#pragma once

#include <QString>

namespace quenda {

// Whether the converter's output is the download cut by the strip: a video
// stream, the download's picture height less the strip (give or take the
// pixel an encoder may round off), and as long as the download to within a
// second or 2 %, whichever is more, judged by the last packet's time stamp.
// Empty when it is; otherwise why not, as a phrase for the status row.
QString CheckConvertedClip(const QString& download, const QString& converted, int stripHeight);

}  // namespace quenda
