#pragma once

// Clips for the benchmarks that convert: ffmpeg's test picture in the flv
// format, and the converter's own command line run on its own.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "postproc/crop_script.h"

namespace quenda::bench {

inline constexpr int kToolLimitMs = 10 * 60 * 1000;

// Empty on success, else what went wrong.
inline QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolLimitMs))
        return program + QStringLiteral(" did not finish: ") + tool.errorString();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromLocal8Bit(tool.readAllStandardError());
    return {};
}

// `seconds` of the test picture at 25 frames a second.
inline QString MakeClip(const QString& path, int width, int height, int seconds)
{
    return RunTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=%1x%2:rate=25").arg(width).arg(height), QStringLiteral("-t"),
         QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("flv1"), path});
}

// `times` copies of a clip one after the other, without encoding again: a long
// clip for the price of a short one.
inline QString RepeatClip(const QString& source, const QString& path, int times)
{
    return RunTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
         QStringLiteral("-stream_loop"), QString::number(times - 1), QStringLiteral("-i"), source,
         QStringLiteral("-c"), QStringLiteral("copy"), path});
}

// Seconds the engine's converter line takes when sh runs it directly, or -1.
inline double TimeConverterAlone(const QString& folder, int stripHeight)
{
    QProcess shell;
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), ConverterCommandLine(folder, stripHeight)});
    const bool ended = shell.waitForFinished(kToolLimitMs);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const bool fine = ended && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
    return fine ? seconds : -1;
}

}  // namespace quenda::bench
