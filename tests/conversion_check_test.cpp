#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/program_runner.h"
#include "platform/video_probe.h"
#include "postproc/conversion_check.h"
#include "tests/support/crop_tools.h"
#include "tests/support/event_pump.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/qt_printers.h"

// The check a converted clip must pass before it may take the title, over
// clips made by ffmpeg: the picture height with its one pixel of slack, and
// the length (last packet's end less first packet's start) with a second or
// 2 % of slack, whichever is more; and the check that a download is the
// whole clip its header claims.
namespace quenda {
namespace {

using testing::ClipRecipe;
using testing::MakeClip;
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
    if (!fault.isEmpty())
        return fault;
    const VideoFacts downloaded = Probe(download);
    return MismatchFault(ClipLength(downloaded), downloaded.height, converted, strip);
}

struct CheckCase {
    const char* name;
    QSize download;
    double downloadSeconds;
    QSize output;
    double outputSeconds;
    int strip;
    QString fault;  // empty: the output passes
    double downloadStartsAt = 0;  // a clip cut from a longer stream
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
    ClipRecipe recipe;
    recipe.size = c.download;
    recipe.seconds = c.downloadSeconds;
    recipe.startsAt = c.downloadStartsAt;
    ASSERT_EQ(MakeClip(download, recipe), QString());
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
                  QStringLiteral("转换文件画面高度为240，应为140")},
        // A 1080-row picture less an 890-row strip: 190 rows, give or take one.
        CheckCase{"oneRowShortPasses", QSize(64, 1080), 1, QSize(64, 189), 1, 890, {}},
        CheckCase{"exactRowsPass", QSize(64, 1080), 1, QSize(64, 190), 1, 890, {}},
        CheckCase{"oneRowOverPasses", QSize(64, 1080), 1, QSize(64, 191), 1, 890, {}},
        CheckCase{"twoRowsOver", QSize(64, 1080), 1, QSize(64, 192), 1, 890,
                  QStringLiteral("转换文件画面高度为192，应为190")},
        // Its packets run from 30 s to 36 s (the last with its length); the
        // output's from 0 to 6 s.
        CheckCase{"startingAt30sPasses", QSize(320, 240), 6, QSize(320, 190), 6, 50, {}, 30},
        CheckCase{"startingAt30sTooShort", QSize(320, 240), 6, QSize(320, 190), 4, 50,
                  QStringLiteral("转换文件时长为3.9秒，应为6.0秒"), 30}),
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

ProgramOutcome RunProgram(const QString& program, const QStringList& arguments)
{
    const std::unique_ptr<ProgramRunner> runner = MakeProgramRunner();
    std::optional<ProgramOutcome> outcome;
    runner->run(program, arguments, 60000, [&outcome](const ProgramOutcome& ended) { outcome = ended; });
    EXPECT_TRUE(testing::RunEventsUntil([&outcome] { return outcome.has_value(); }, 60000));
    return outcome.value_or(ProgramOutcome{});
}

// The converter's own crop over a clip whose time stamps start at 30 s: its
// output starts at 0, and is still the whole clip.
TEST(ConversionCheckFileTest, theCropOfAClipStartingLatePasses)
{
    QTemporaryDir dir;
    const QString download = dir.filePath(QStringLiteral("download.flv"));
    const QString output = dir.filePath(QStringLiteral("output.flv"));
    ClipRecipe late;
    late.size = QSize(320, 240);
    late.seconds = 6;
    late.startsAt = 30;
    ASSERT_EQ(MakeClip(download, late), QString());
    const ProgramOutcome crop = RunProgram(
        QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), download,
                                   QStringLiteral("-strict"), QStringLiteral("-2"), QStringLiteral("-vf"),
                                   QStringLiteral("crop=iw:ih-50:0:50"), output});
    ASSERT_EQ(crop.exitCode, 0) << crop.errorTail.toStdString();

    const VideoFacts downloaded = Probe(download);
    const VideoFacts converted = Probe(output);
    EXPECT_NEAR(downloaded.firstPacketStart, 30, 0.01);
    EXPECT_NEAR(converted.firstPacketStart, 0, 0.01);
    EXPECT_EQ(OutputFault(converted), QString());
    EXPECT_EQ(MismatchFault(downloaded, converted, 50), QString());
}

// A host that sends no length and closes half-way leaves a file its
// transfer takes for finished; its header still claims the whole clip.
TEST(HeaderShortfallTest, aDownloadCutShortOfItsHeadersClaimIsNotFinished)
{
    ClipRecipe flv;
    flv.seconds = 10;
    flv.audioEncoder = QStringLiteral("libmp3lame");
    ClipRecipe streamed = flv;
    streamed.streamed = true;
    streamed.format = QStringLiteral("flv");
    ClipRecipe mp4;
    mp4.seconds = 4;
    mp4.videoEncoder = QStringLiteral("libx264");
    const struct {
        const char* name;
        const char* file;
        ClipRecipe recipe;
        bool cutInHalf;
        bool cutShort;
    } cases[] = {
        {"a whole FLV", "whole.flv", flv, false, false},
        {"an FLV cut at half its bytes", "cut.flv", flv, true, true},
        // A live stream's header says 0: no claim, whole or cut.
        {"a whole streamed FLV", "streamed.flv", streamed, false, false},
        {"a streamed FLV cut at half its bytes", "streamed-cut.flv", streamed, true, false},
        {"a whole MP4", "clip.mp4", mp4, false, false},
    };
    QTemporaryDir dir;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString file = dir.filePath(QString::fromUtf8(row.file));
        ASSERT_EQ(MakeClip(file, row.recipe), QString());
        if (row.cutInHalf) {
            ASSERT_TRUE(testing::CutFile(file, FileSize(file) / 2));
        }
        const QString fault = HeaderShortfallFault(Probe(file));
        if (row.cutShort)
            EXPECT_TRUE(fault.contains(QStringLiteral("文件头标明10.0秒"))) << fault.toStdString();
        else
            EXPECT_EQ(fault, QString());
    }
}

VideoFacts Packets(double first, double last, double stated)
{
    VideoFacts facts;
    facts.readable = facts.hasVideo = true;
    facts.firstPacketStart = first;
    facts.lastPacketEnd = last;
    facts.statedDuration = stated;
    return facts;
}

// Where the slack of a second or 2 % ends, and what counts as no claim.
TEST(HeaderShortfallTest, theSlackAndTheClaimsThatAreNone)
{
    const struct {
        const char* name;
        VideoFacts download;
        QString fault;
    } cases[] = {
        {"within a second", Packets(0, 9.1, 10), {}},
        {"beyond a second", Packets(0, 8.9, 10),
         QStringLiteral("下载文件只有8.9秒，文件头标明10.0秒，下载不完整")},
        {"counted from a late start", Packets(30, 38.9, 10),
         QStringLiteral("下载文件只有8.9秒，文件头标明10.0秒，下载不完整")},
        {"within 2 % of a long clip", Packets(0, 98.1, 100), {}},
        {"beyond 2 % of a long clip", Packets(0, 97.9, 100),
         QStringLiteral("下载文件只有97.9秒，文件头标明100.0秒，下载不完整")},
        {"longer than claimed", Packets(0, 12, 10), {}},
        {"a header claiming 0", Packets(0, 5, 0), {}},
        {"no header claim", Packets(0, 5, -1), {}},
        {"a claim and no timed packet", Packets(-1, -1, 10),
         QStringLiteral("下载文件只有0.0秒，文件头标明10.0秒，下载不完整")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HeaderShortfallFault(row.download), row.fault);
    }
}

TEST(ProbeLimitTest, growsWithTheFileFromTheFloor)
{
    constexpr qint64 kMiB = 1024 * 1024;
    const struct {
        const char* name;
        qint64 bytes;
        qint64 atLeastMs;
        qint64 atMostMs;
    } cases[] = {
        {"size unknown", -1, kClipProbeLimitMs, kClipProbeLimitMs},
        {"empty", 0, kClipProbeLimitMs, kClipProbeLimitMs},
        {"a short clip", 3 * kMiB, kClipProbeLimitMs, kClipProbeLimitMs + 1000},
        // Two hours of 2 GB, read at no more than 4 MB/s.
        {"a two-hour clip", 2048 * kMiB, 2048 / 4 * 1000, 20 * 60 * 1000},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(ProbeLimitMs(row.bytes), row.atLeastMs);
        EXPECT_LE(ProbeLimitMs(row.bytes), row.atMostMs);
    }
}

}  // namespace
}  // namespace quenda
