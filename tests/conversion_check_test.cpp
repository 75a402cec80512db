#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/video_probe.h"
#include "postproc/conversion_check.h"
#include "tests/support/event_pump.h"
#include "tests/support/crop_tools.h"
#include "tests/support/qt_printers.h"

// The check a converted clip must pass before it may take the title, over
// clips made by ffmpeg: the picture height with its one pixel of slack, and
// the length with a second or 2 % of slack, whichever is more.
namespace quenda {
namespace {

using testing::MakeTestClip;

VideoFacts Probe(const QString& path)
{
    const std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
    std::optional<VideoFacts> facts;
    probe->probe(path, kClipProbeLimitMs, [&facts](const VideoFacts& found) { facts = found; });
    EXPECT_TRUE(testing::RunEventsUntil([&facts] { return facts.has_value(); }, 60000));
    return facts.value_or(VideoFacts{});
}

// The engine's order: a missing output, what the output is, then how it
// compares with the download.
QString CheckConvertedClip(const QString& download, const QString& output, int strip)
{
    if (!FileExists(output))
        return QStringLiteral("没有生成转换文件");
    const VideoFacts converted = Probe(output);
    const QString fault = OutputFault(converted);
    return fault.isEmpty() ? MismatchFault(Probe(download), converted, strip) : fault;
}

struct CheckCase {
    const char* name;
    QSize download;
    double downloadSeconds;
    QSize output;
    double outputSeconds;
    int strip;
    QString fault;  // empty: the output passes
};

class ConversionCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(ConversionCheckTest, judgesHeightAndLength)
{
    const CheckCase& c = GetParam();
    const QString download = dir.filePath(QStringLiteral("download.flv"));
    const QString output = dir.filePath(QStringLiteral("output.flv"));
    ASSERT_EQ(MakeTestClip(download, c.download, c.downloadSeconds), QString());
    ASSERT_EQ(MakeTestClip(output, c.output, c.outputSeconds), QString());

    EXPECT_EQ(CheckConvertedClip(download, output, c.strip), c.fault);
}

// Ten pictures a second: a clip of n seconds has its last packet at n - 0.1,
// or ends at n where ffprobe gives the packets a length.
INSTANTIATE_TEST_SUITE_P(
    Clips, ConversionCheckTest,
    ::testing::Values(
        CheckCase{"exact", QSize(320, 240), 4, QSize(320, 190), 4, 50, {}},
        CheckCase{"lessThanASecondShortPasses", QSize(320, 240), 4, QSize(320, 190), 3.2, 50, {}},
        CheckCase{"moreThanASecondShort", QSize(320, 240), 4, QSize(320, 190), 2.5, 50,
                  QStringLiteral("转换文件时长为2.4秒，应为3.9秒")},
        CheckCase{"moreThanASecondLong", QSize(320, 240), 2, QSize(320, 190), 3.5, 50,
                  QStringLiteral("转换文件时长为3.4秒，应为1.9秒")},
        CheckCase{"twoPercentOfALongClipPasses", QSize(64, 48), 100, QSize(64, 40), 98.5, 8, {}},
        CheckCase{"beyondTwoPercentOfALongClip", QSize(64, 48), 100, QSize(64, 40), 97.5, 8,
                  QStringLiteral("转换文件时长为97.5秒，应为100.0秒")},
        CheckCase{"twoRowsTooShort", QSize(320, 240), 2, QSize(320, 188), 2, 50,
                  QStringLiteral("转换文件画面高度为188，应为190")},
        CheckCase{"uncut", QSize(320, 240), 2, QSize(320, 240), 2, 100,
                  QStringLiteral("转换文件画面高度为240，应为140")}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(ConversionCheckFileTest, aMissingOrForeignOutputFails)
{
    QTemporaryDir dir;
    const QString download = dir.filePath(QStringLiteral("download.flv"));
    ASSERT_EQ(MakeTestClip(download, QSize(320, 240), 2), QString());
    EXPECT_EQ(CheckConvertedClip(download, dir.filePath(QStringLiteral("none.flv")), 50),
              QStringLiteral("没有生成转换文件"));
    const QString empty = dir.filePath(QStringLiteral("empty.flv"));
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(CheckConvertedClip(download, empty, 50), QStringLiteral("转换文件不是视频"));
}

}  // namespace
}  // namespace quenda
