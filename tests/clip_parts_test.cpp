/*
 * Checks ConcatListText's quoting, PartsMismatchFault's verdict on probed parts, and a full join.
 * In the join, real clips are made with MakeClip, probed with ffprobe through VideoProbe, listed
 * with ConcatListText and joined by running ffmpeg with JoinArguments. The Probe and RunFfmpeg
 * helpers turn the asynchronous probe and program callbacks into plain return values. They do this
 * by pumping events until the callback has fired or a minute has passed.
 */
#include "postproc/clip_parts.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/program_runner.h"
#include "platform/video_probe.h"
#include "postproc/conversion_check.h"
#include "postproc/work_files.h"
#include "tests/support/event_pump.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/qt_printers.h"

// A clip in parts: whether the parts may be joined without re-encoding, the
// list ffmpeg's concat demuxer reads, and the join itself with real ffmpeg.
namespace quenda {
namespace {

using testing::ClipRecipe;
using testing::MakeClip;

// Pumps events until the probe's callback fills facts; after a minute it records a test failure
// and returns default VideoFacts, so value() never throws here.
VideoFacts Probe(const QString& path)
{
    const std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
    std::optional<VideoFacts> facts;
    probe->probe(path, kClipProbeLimitMs, [&facts](const VideoFacts& found) { facts = found; });
    EXPECT_TRUE(testing::RunEventsUntil([&facts] { return facts.has_value(); }, 60000));
    return facts.value_or(VideoFacts{});
}

// Same pattern for ffmpeg: the runner gets a 60 s limit, and a missing outcome yields a default
// ProgramOutcome after a failed expectation.
ProgramOutcome RunFfmpeg(const QStringList& arguments)
{
    const std::unique_ptr<ProgramRunner> runner = MakeProgramRunner();
    std::optional<ProgramOutcome> outcome;
    runner->run(QStringLiteral("ffmpeg"), arguments, 60000,
                [&outcome](const ProgramOutcome& ended) { outcome = ended; });
    EXPECT_TRUE(testing::RunEventsUntil([&outcome] { return outcome.has_value(); }, 60000));
    return outcome.value_or(ProgramOutcome{});
}

// Each path becomes one line of the form file 'file:PATH'; the file: prefix makes the demuxer read
// a name such as http:x as a local file rather than as a protocol.
TEST(ConcatListTest, quotesEachPathForTheDemuxer)
{
    // A single quote is written as '\'' , which closes the quoted string, adds an escaped quote
    // and reopens it. A path holding a line break cannot fit on one line, so the whole list comes
    // back empty, just as it does for no parts.
    const struct {
        const char* name;
        QStringList paths;
        QByteArray text;
    } cases[] = {
        {"plain paths", {QStringLiteral("/v/a"), QStringLiteral("/v/b")},
         "file 'file:/v/a'\nfile 'file:/v/b'\n"},
        {"a quote, a space and Chinese", {QStringLiteral("/v/it's 原视频.第1段")},
         "file 'file:/v/it'\\''s \xE5\x8E\x9F\xE8\xA7\x86\xE9\xA2\x91.\xE7\xAC\xAC" "1\xE6\xAE\xB5'\n"},
        {"a name that looks like a protocol", {QStringLiteral("/v/http:x")}, "file 'file:/v/http:x'\n"},
        {"a line break it cannot carry", {QStringLiteral("/v/a"), QStringLiteral("/v/b\nfile '/etc/passwd'")}, {}},
        {"no parts", {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConcatListText(row.paths), row.text);
    }
}

// Three parts in a folder whose name holds a quote, a space and Chinese,
// joined as the engine will: the list, ffmpeg without a shell, Matroska.
TEST(ClipJoinTest, partsJoinIntoOneClipAsLongAsTheirSum)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("it's 下载 folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ClipRecipe part;
    part.videoEncoder = QStringLiteral("libx264");
    part.audioEncoder = QStringLiteral("aac");
    part.format = QStringLiteral("flv");  // the part files have no ending to go by
    QStringList paths;
    std::vector<VideoFacts> parts;
    double sum = 0;
    // Parts of 2, 3 and 4 seconds, numbered from 1 through PartFileName, so their lengths add up
    // to about 9 s.
    for (const double seconds : {2.0, 3.0, 4.0}) {
        part.seconds = seconds;
        paths.append(WorkFilePath(folder, PartFileName(int(paths.size()) + 1)));
        ASSERT_EQ(MakeClip(paths.back(), part), QString());
        parts.push_back(Probe(paths.back()));
        // The sum uses each probed length, and the checks below allow half a second either way.
        sum += ClipLength(parts.back());
    }
    // All three parts share one recipe apart from their length, so the check must find no
    // difference.
    ASSERT_EQ(PartsMismatchFault(parts), QString());

    const QString list = WorkFilePath(folder, kJoinListFile);
    ASSERT_TRUE(WriteWholeFile(list, ConcatListText(paths)));
    const QString joined = WorkFilePath(folder, QStringLiteral("合并.mkv"));
    // On a nonzero exit, the tail of ffmpeg's error output is printed with the failure.
    const ProgramOutcome outcome = RunFfmpeg(JoinArguments(list, joined));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errorTail.toStdString();

    const VideoFacts facts = Probe(joined);
    EXPECT_TRUE(facts.hasVideo);
    EXPECT_EQ(facts.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(facts.audioCodec, QStringLiteral("aac"));
    // The joined clip must keep the parts' codecs and last as long as their sum, within half a
    // second.
    EXPECT_NEAR(sum, 9.0, 0.5);
    EXPECT_NEAR(ClipLength(facts), sum, 0.5);
}

// Two real clips made with different video encoders; the fault names part 2 and quotes both codec
// names as ffprobe reports them, h264 and mpeg4.
TEST(ClipJoinTest, partsWithAnotherVideoCodecAreNamed)
{
    QTemporaryDir dir;
    ClipRecipe h264;
    h264.videoEncoder = QStringLiteral("libx264");
    ClipRecipe mpeg4;
    mpeg4.videoEncoder = QStringLiteral("mpeg4");
    const QString first = dir.filePath(QStringLiteral("1.mp4"));
    const QString second = dir.filePath(QStringLiteral("2.mp4"));
    ASSERT_EQ(MakeClip(first, h264), QString());
    ASSERT_EQ(MakeClip(second, mpeg4), QString());
    EXPECT_EQ(PartsMismatchFault({Probe(first), Probe(second)}),
              QStringLiteral("第2段的视频编码（mpeg4）与第1段（h264）不同"));
}

// Builds probe results by hand for the table below: readable, with video, and with the given
// codecs and frame size.
VideoFacts Part(const QString& video, const QString& audio, int width, int height)
{
    VideoFacts facts;
    facts.readable = facts.hasVideo = true;
    facts.videoCodec = video;
    facts.audioCodec = audio;
    facts.width = width;
    facts.height = height;
    return facts;
}

TEST(PartsMismatchTest, namesTheFirstDifference)
{
    const VideoFacts hd = Part(QStringLiteral("h264"), QStringLiteral("aac"), 1280, 720);
    // notVideo is readable but has no video; noProbe stands for a probe run in which ffprobe was
    // not found.
    VideoFacts notVideo;
    notVideo.readable = true;
    VideoFacts noProbe;
    noProbe.probeFound = false;
    // Each faulty row differs from part 1 in one way only, and every later part is compared with
    // part 1. An empty audio codec is shown with a word of its own, and size is shown as width x
    // height. Having no parts at all is a fault, while one part or identical parts give an empty
    // string.
    const struct {
        const char* name;
        std::vector<VideoFacts> parts;
        QString fault;
    } cases[] = {
        {"one part", {hd}, {}},
        {"alike", {hd, hd, hd}, {}},
        {"none", {}, QStringLiteral("没有可合并的分段")},
        {"another video codec", {hd, Part(QStringLiteral("hevc"), QStringLiteral("aac"), 1280, 720)},
         QStringLiteral("第2段的视频编码（hevc）与第1段（h264）不同")},
        {"another audio codec", {hd, hd, Part(QStringLiteral("h264"), QStringLiteral("mp3"), 1280, 720)},
         QStringLiteral("第3段的音频编码（mp3）与第1段（aac）不同")},
        {"a part without sound", {hd, Part(QStringLiteral("h264"), QString(), 1280, 720)},
         QStringLiteral("第2段的音频编码（无）与第1段（aac）不同")},
        {"another width", {hd, Part(QStringLiteral("h264"), QStringLiteral("aac"), 1920, 720)},
         QStringLiteral("第2段的画面大小（1920x720）与第1段（1280x720）不同")},
        {"another height", {hd, Part(QStringLiteral("h264"), QStringLiteral("aac"), 1280, 718)},
         QStringLiteral("第2段的画面大小（1280x718）与第1段（1280x720）不同")},
        {"a part that is no video", {hd, notVideo}, QStringLiteral("第2段不是视频")},
        {"the first part no video", {VideoFacts{}, hd}, QStringLiteral("第1段不是视频")},
        {"no ffprobe", {noProbe, noProbe}, QStringLiteral("找不到视频检查程序ffprobe，无法检查第1段")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PartsMismatchFault(row.parts), row.fault);
    }
}

}  // namespace
}  // namespace quenda
