/*
 * Makes test clips by running ffmpeg on its lavfi test sources. Arguments turns a ClipRecipe into
 * the command line. MakeClip runs ffmpeg and waits up to a minute; for a streamed recipe it writes
 * the captured standard output to the path itself. CutFile sets a file's length to a byte count.
 */
#include "tests/support/media_fixtures.h"

#include <QFile>
#include <QProcess>

namespace quenda::testing {

namespace {

// One minute, for each clip ffmpeg makes.
constexpr int kToolLimitMs = 60000;

QStringList Arguments(const QString& path, const ClipRecipe& recipe)
{
    // A double prints as written: 2 gives "2", 1.5 gives "1.5".
    const QString seconds = QString::number(recipe.seconds);
    // The length goes with the inputs, so that the muxer has no guess of it
    // to write into a header it cannot come back to.
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-t"), seconds, QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=%1x%2:rate=%3")
                              .arg(recipe.size.width())
                              .arg(recipe.size.height())
                              .arg(recipe.rate)};
    // The second lavfi input, a 440 Hz sine, is added only when an audio encoder is named.
    if (!recipe.audioEncoder.isEmpty()) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-t") << seconds
                  << QStringLiteral("-i") << QStringLiteral("sine=frequency=440:sample_rate=22050")
                  << QStringLiteral("-c:a") << recipe.audioEncoder;
    }
    arguments << QStringLiteral("-c:v") << recipe.videoEncoder;
    // Only libx264 gets the ultrafast preset; other encoders get no preset.
    if (recipe.videoEncoder == QStringLiteral("libx264"))
        arguments << QStringLiteral("-preset") << QStringLiteral("ultrafast");
    // Any nonzero start moves the output's time stamps on by that many seconds.
    if (recipe.startsAt != 0)
        arguments << QStringLiteral("-output_ts_offset") << QString::number(recipe.startsAt);
    // A named format overrides the guess from the file name; a streamed clip needs one, since
    // pipe:1 has no ending.
    if (!recipe.format.isEmpty())
        arguments << QStringLiteral("-f") << recipe.format;
    // Streamed output goes to standard output, which MakeClip then writes to the path.
    arguments << (recipe.streamed ? QStringLiteral("pipe:1") : path);
    return arguments;
}

}  // namespace

QString MakeClip(const QString& path, const ClipRecipe& recipe)
{
    // Refused before ffmpeg runs, since ffmpeg would have no muxer for the pipe.
    if (recipe.streamed && recipe.format.isEmpty())
        return QStringLiteral("a streamed clip needs its format named");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), Arguments(path, recipe));
    // This also fails when ffmpeg could not start, and errorString then tells why.
    if (!ffmpeg.waitForFinished(kToolLimitMs))
        return QStringLiteral("ffmpeg did not finish: ") + ffmpeg.errorString();
    // A crash or nonzero exit returns standard error, which "-v error" limits to errors.
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QString::fromUtf8(ffmpeg.readAllStandardError());
    if (recipe.streamed) {
        QFile file(path);
        const QByteArray bytes = ffmpeg.readAllStandardOutput();
        // A short write counts as a failure.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QStringLiteral("cannot write ") + path;
    }
    return {};
}

bool CutFile(const QString& path, qint64 bytes)
{
    // Also lengthens a file when `bytes` exceeds its size.
    return QFile::resize(path, bytes);
}

}  // namespace quenda::testing
