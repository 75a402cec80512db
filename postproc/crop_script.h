#pragma once

#include <QByteArray>
#include <QString>

namespace quenda {

struct BatchFragments;

// Quotes a path for the script's interpreter, so that spaces, quotes, "$",
// ";" or backticks in it neither split the argument nor run anything.
QString QuoteForInterpreter(const QString& path);

// The converter's command line: crop `stripHeight` pixels off the top of the
// download in `folder`, writing "转视频.flv" there.
QString ConverterCommandLine(const QString& folder, int stripHeight);

// head, CR LF, the converter's line, CR LF, tail — as the script's bytes.
QByteArray BuildCropScript(const BatchFragments& fragments, const QString& folder, int stripHeight);

}  // namespace quenda
