#include "postproc/conversion_check.h"

#include <algorithm>
#include <cmath>

#include "platform/video_probe.h"

namespace quenda {

namespace {

constexpr int kHeightSlack = 1;
constexpr double kMinDurationSlack = 1.0;
constexpr double kDurationSlackShare = 0.02;

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

}  // namespace

QString OutputFault(const VideoFacts& output)
{
    if (!output.probeFound)
        return QStringLiteral("找不到视频检查程序ffprobe，无法确认转换结果");
    if (!output.readable || !output.hasVideo)
        return QStringLiteral("转换文件不是视频");
    return {};
}

QString MismatchFault(const VideoFacts& download, const VideoFacts& output, int stripHeight)
{
    if (download.height > 0) {
        const int expected = download.height - stripHeight;
        if (std::abs(output.height - expected) > kHeightSlack) {
            return QStringLiteral("转换文件画面高度为") + QString::number(output.height) +
                   QStringLiteral("，应为") + QString::number(expected);
        }
    }
    if (download.lastPacketEnd >= 0) {
        const double slack = std::max(kMinDurationSlack, download.lastPacketEnd * kDurationSlackShare);
        if (output.lastPacketEnd < 0 || std::abs(output.lastPacketEnd - download.lastPacketEnd) > slack) {
            return QStringLiteral("转换文件时长为") + Seconds(std::max(0.0, output.lastPacketEnd)) +
                   QStringLiteral("秒，应为") + Seconds(download.lastPacketEnd) + QStringLiteral("秒");
        }
    }
    return {};
}

}  // namespace quenda
