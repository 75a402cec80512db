/*
 * Prepares the joining of downloaded parts with ffmpeg. It checks, from ffprobe's facts, that the
 * parts can be joined without re-encoding, writes the concat list that names them, and builds
 * ffmpeg's arguments. Faults are phrases for a status row that count parts from 1.
 */
#include "postproc/clip_parts.h"

#include <QDir>
#include <QFileInfo>

#include "platform/video_probe.h"

namespace quenda {

namespace {

QString Part(size_t index)
{
    // Index 0 is shown as 第1段.
    return QStringLiteral("第%1段").arg(index + 1);
}

QString Shown(const QString& codec)
{
    // A part without that stream has an empty codec and is shown as 无.
    return codec.isEmpty() ? QStringLiteral("无") : codec;
}

QString PictureSize(const VideoFacts& facts)
{
    return QStringLiteral("%1x%2").arg(facts.width).arg(facts.height);
}

// "第2段的视频编码（hevc）与第1段（h264）不同"
QString Differs(size_t index, const QString& what, const QString& value, const QString& firstValue)
{
    return Part(index) + QStringLiteral("的") + what + QStringLiteral("（") + value + QStringLiteral("）与") +
           Part(0) + QStringLiteral("（") + firstValue + QStringLiteral("）不同");
}

}  // namespace

QString PartsMismatchFault(const std::vector<VideoFacts>& parts)
{
    if (parts.empty())
        return QStringLiteral("没有可合并的分段");
    // Every part must be a video before any comparison starts. For parts [h264, hevc, unreadable],
    // the answer is 第3段不是视频, not the codec difference.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].probeFound)
            return QStringLiteral("找不到视频检查程序ffprobe，无法检查") + Part(i);
        if (!parts[i].readable || !parts[i].hasVideo)
            return Part(i) + QStringLiteral("不是视频");
    }
    const VideoFacts& first = parts.front();
    // Each part is compared with the first one only. The first difference found wins, checked in
    // this order: video codec, then audio codec, then picture size.
    for (size_t i = 1; i < parts.size(); ++i) {
        const VideoFacts& part = parts[i];
        if (part.videoCodec != first.videoCodec)
            return Differs(i, QStringLiteral("视频编码"), Shown(part.videoCodec), Shown(first.videoCodec));
        if (part.audioCodec != first.audioCodec)
            return Differs(i, QStringLiteral("音频编码"), Shown(part.audioCodec), Shown(first.audioCodec));
        if (part.width != first.width || part.height != first.height)
            return Differs(i, QStringLiteral("画面大小"), PictureSize(part), PictureSize(first));
    }
    return {};
}

QByteArray ConcatListText(const QStringList& partPaths)
{
    QByteArray text;
    for (const QString& path : partPaths) {
        // A line break would end a list line early, so one such path empties the whole list
        // instead of giving a wrong one.
        if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
            return {};
        // "file:" keeps a name such as "a:b" from being read as a protocol.
        QString absolute = QStringLiteral("file:") + QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        // Inside single quotes, a quote is written as close, escaped quote, reopen: /a/it's
        // becomes 'file:/a/it'\''s'.
        absolute.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        text += "file '" + absolute.toUtf8() + "'\n";
    }
    return text;
}

QStringList JoinArguments(const QString& listFile, const QString& outputFile)
{
    // -safe 0 lets the list name absolute paths, and the -f matroska before the output fixes the
    // format whatever the file's extension.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
            QStringLiteral("-f"),           QStringLiteral("concat"),   QStringLiteral("-safe"),
            QStringLiteral("0"),            QStringLiteral("-i"),       listFile,
            QStringLiteral("-c"),           QStringLiteral("copy"),     QStringLiteral("-f"),
            QStringLiteral("matroska"),     outputFile};
}

}  // namespace quenda
