#include "postproc/conversion_check.h"

#include <algorithm>
#include <cmath>

#include "platform/video_probe.h"

namespace quenda {

namespace {

constexpr int kHeightSlack = 1;
constexpr double kMinDurationSlack = 1.0;
constexpr double kDurationSlackShare = 0.02;

// ffprobe reads a cached file at some 250 MB/s on a slow machine; a busy USB
// disk may give 20 MB/s. 4 MB/s on top of the fixed allowance leaves room
// for both: a two-hour clip of 2 GB gets some ten and a half minutes. Too
// short a limit throws a good download away, too long one only delays a
// broken probe.
constexpr qint64 kProbeBytesPerSecond = 4 * 1024 * 1024;

double LengthSlack(double length)
{
    return std::max(kMinDurationSlack, length * kDurationSlackShare);
}

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

}  // namespace

qint64 ProbeLimitMs(qint64 fileBytes)
{
    return kClipProbeLimitMs + std::max<qint64>(fileBytes, 0) / kProbeBytesPerSecond * 1000;
}

double ClipLength(const VideoFacts& facts)
{
    if (facts.firstPacketStart < 0 || facts.lastPacketEnd < 0)
        return -1;
    return std::max(0.0, facts.lastPacketEnd - facts.firstPacketStart);
}

QString OutputFault(const VideoFacts& output)
{
    if (!output.probeFound)
        return QStringLiteral("找不到视频检查程序ffprobe，无法确认转换结果");
    if (!output.readable || !output.hasVideo)
        return QStringLiteral("转换文件不是视频");
    return {};
}

QString MismatchFault(double downloadLength, int downloadHeight, const VideoFacts& output, int stripHeight)
{
    if (downloadHeight > 0) {
        const int expected = downloadHeight - stripHeight;
        if (std::abs(output.height - expected) > kHeightSlack) {
            return QStringLiteral("转换文件画面高度为") + QString::number(output.height) +
                   QStringLiteral("，应为") + QString::number(expected);
        }
    }
    if (downloadLength >= 0) {
        const double outputLength = ClipLength(output);
        if (outputLength < 0 || std::abs(outputLength - downloadLength) > LengthSlack(downloadLength)) {
            return QStringLiteral("转换文件时长为") + Seconds(std::max(0.0, outputLength)) +
                   QStringLiteral("秒，应为") + Seconds(downloadLength) + QStringLiteral("秒");
        }
    }
    return {};
}

QString MismatchFault(const VideoFacts& download, const VideoFacts& output, int stripHeight)
{
    return MismatchFault(ClipLength(download), download.height, output, stripHeight);
}

QString HeaderShortfallFault(const VideoFacts& download)
{
    if (download.statedDuration <= 0)
        return {};
    // A header and no timed packet is as cut off as it gets. The claim is
    // the longest stream's: sound may run on past the last picture.
    const double length = std::max({0.0, ClipLength(download), download.streamsLength});
    if (download.statedDuration - length <= LengthSlack(download.statedDuration))
        return {};
    return QStringLiteral("下载文件只有") + Seconds(length) + QStringLiteral("秒，文件头标明") +
           Seconds(download.statedDuration) + QStringLiteral("秒，下载不完整");
}

}  // namespace quenda
