#include "postproc/conversion_check.h"

#include <algorithm>
#include <cmath>

#include "platform/file_system.h"
#include "platform/video_probe.h"

namespace quenda {

namespace {

constexpr int kProbeLimitMs = 120000;
constexpr int kHeightSlack = 1;
constexpr double kMinDurationSlack = 1.0;
constexpr double kDurationSlackShare = 0.02;

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

}  // namespace

QString CheckConvertedClip(const QString& download, const QString& converted, int stripHeight)
{
    if (!FileExists(converted))
        return QStringLiteral("没有生成转换文件");
    const VideoFacts output = ProbeVideo(converted, kProbeLimitMs);
    if (!output.probeFound)
        return QStringLiteral("找不到视频检查程序ffprobe，无法确认转换结果");
    if (!output.readable || !output.hasVideo)
        return QStringLiteral("转换文件不是视频");
    const VideoFacts source = ProbeVideo(download, kProbeLimitMs);
    if (source.height > 0) {
        const int expected = source.height - stripHeight;
        if (std::abs(output.height - expected) > kHeightSlack) {
            return QStringLiteral("转换文件画面高度为") + QString::number(output.height) +
                   QStringLiteral("，应为") + QString::number(expected);
        }
    }
    if (source.lastPacketEnd >= 0) {
        const double slack = std::max(kMinDurationSlack, source.lastPacketEnd * kDurationSlackShare);
        if (output.lastPacketEnd < 0 || std::abs(output.lastPacketEnd - source.lastPacketEnd) > slack) {
            return QStringLiteral("转换文件时长为") + Seconds(std::max(0.0, output.lastPacketEnd)) +
                   QStringLiteral("秒，应为") + Seconds(source.lastPacketEnd) + QStringLiteral("秒");
        }
    }
    return {};
}

}  // namespace quenda
