/*
 * Builds the converter script's bytes: the crop command for a folder's work files, placed between
 * the head and tail fragments.
 */
#include "postproc/crop_script.h"

#include "postproc/work_files.h"
#include "postproc/batch_fragments.h"

namespace quenda {

QString QuoteForInterpreter(const QString& path)
{
    QString quoted = path;
    // Each single quote closes the quote, adds an escaped quote and reopens it, so a'b gives
    // 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ConverterCommandLine(const QString& folder, int stripHeight)
{
    const QString strip = QString::number(stripHeight);
    // The filter crop=iw:ih-H:0:H keeps the full width and drops H rows, starting H rows down;
    // with H = 80, the top 80 rows go.
    return QStringLiteral("ffmpeg -i ") + QuoteForInterpreter(WorkFilePath(folder, kDownloadFile)) +
           QStringLiteral(" -strict -2  -vf crop=iw:ih-") + strip + QStringLiteral(":0:") + strip +
           QLatin1Char(' ') + QuoteForInterpreter(WorkFilePath(folder, kConvertedFile));
}

QByteArray BuildCropScript(const BatchFragments& fragments, const QString& folder, int stripHeight)
{
    // The platform's text encoding: what the file system and sh read.
    return (fragments.head + QStringLiteral("\r\n") + ConverterCommandLine(folder, stripHeight) +
            QStringLiteral("\r\n") + fragments.tail)
        .toUtf8();
}

}  // namespace quenda
