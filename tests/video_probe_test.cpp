/*
 * Checks the ffprobe-backed VideoProbe end to end by comparing each probe's single answer, which
 * arrives later on the event thread, with expected VideoFacts. The inputs are real clips,
 * non-clips, a PATH with no ffprobe, and a shell script installed as ffprobe in a folder put first
 * on PATH. The script records each run's process id and argument list in its own folder, and it
 * sleeps, fails or prints a fixed report according to the probed file's name. That lets tests
 * check the command line, time limits, cancellation and that no ffprobe process outlives its
 * probe. FfprobeReport is also fed that report in arbitrary pieces, to show that parsing does not
 * depend on where output is cut.
 */
#include "platform/video_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

#include "platform/detail/ffprobe_report.h"
#include "platform/file_system.h"
#include "tests/support/crop_tools.h"
#include "tests/support/event_pump.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/process_checks.h"

namespace quenda {
namespace {

using testing::ProcessAlive;
using testing::RunEventsFor;
using testing::RunEventsUntil;

// A stand-in ffprobe: it notes its id and arguments, then acts by the name of
// the file it is asked about.
constexpr char kStandIn[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo $$ >> "$dir/pids"
printf '%s\n' "$@" > "$dir/arguments"
for last; do :; done
case "$last" in
  *slow*) exec sleep 30 ;;
  *fails*) echo 'stream|index=0|codec_type=video|height=480'; exit 1 ;;
  *) cat "$dir/report" ;;
esac
)";

// What the stand-in says of any clip: packets come before the streams, as
// ffprobe lists them; the cover picture and the sound are not the clip.
constexpr char kStandInReport[] =
    "packet|stream_index=0|pts_time=0.000000|dts_time=0.000000|duration_time=N/A\n"
    "packet|stream_index=2|pts_time=N/A|dts_time=2.500000|duration_time=0.040000\n"
    "packet|stream_index=1|pts_time=9.000000|dts_time=9.000000|duration_time=0.026000\n"
    "packet|stream_index=2|pts_time=3.000000|dts_time=3.000000|duration_time=N/A\n"
    "packet|stream_index=2|pts_time=1.000000|dts_time=1.000000|duration_time=0.100000\n"
    "packet|stream_index=2|pts_time=N/A|dts_time=N/A|duration_time=0.100000\n"
    "stream|index=0|codec_name=mjpeg|codec_type=video|width=600|height=600|disposition:attached_pic=1\n"
    "stream|index=1|codec_name=aac|codec_type=audio|disposition:attached_pic=0\n"
    "stream|index=2|codec_name=h264|codec_type=video|width=640|height=480|disposition:attached_pic=0\n"
    "format|format_name=flv|duration=12.000000|tag:duration=10\n";

// Compares sizes and codecs exactly and the three times to within a millisecond; the probeFound,
// readable and hasVideo flags are left to callers, which check them separately.
void ExpectSameFacts(const VideoFacts& facts, const VideoFacts& expected)
{
    EXPECT_EQ(facts.width, expected.width);
    EXPECT_EQ(facts.height, expected.height);
    EXPECT_EQ(facts.videoCodec, expected.videoCodec);
    EXPECT_EQ(facts.audioCodec, expected.audioCodec);
    EXPECT_NEAR(facts.firstPacketStart, expected.firstPacketStart, 0.001);
    EXPECT_NEAR(facts.lastPacketEnd, expected.lastPacketEnd, 0.001);
    EXPECT_NEAR(facts.statedDuration, expected.statedDuration, 0.001);
}

using Answers = testing::RecordedAnswers<VideoFacts>;

class VideoProbeTest : public ::testing::Test {
protected:
    // Builds two folders inside the temporary folder: one holds the executable script named
    // ffprobe plus the report it prints, the other stays empty and serves as a PATH on which no
    // ffprobe can be found.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(StandInFolder()));
        ASSERT_TRUE(testing::WriteExecutable(StandInFolder() + QStringLiteral("/ffprobe"), kStandIn));
        ASSERT_TRUE(WriteWholeFile(StandInFolder() + QStringLiteral("/report"), kStandInReport));
        ASSERT_TRUE(QDir().mkpath(EmptyFolder()));
    }
    // Runs before the fixture's members are destroyed, so the ids file can still be read here
    // before the temporary folder goes away.
    void TearDown() override
    {
        // No stand-in outlives its test.
        for (const qint64 pid : StandInPids())
            ::kill(pid_t(pid), SIGKILL);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString StandInFolder() const { return Path(QStringLiteral("stand-in")); }
    QString EmptyFolder() const { return Path(QStringLiteral("empty")); }
    // Each script run appends its process id as one line, so ids come out in start order;
    // toLongLong gives 0 for the empty text after the final line end, which the positive check
    // drops.
    std::vector<qint64> StandInPids() const
    {
        std::vector<qint64> pids;
        for (const QByteArray& line : ReadWholeFile(StandInFolder() + QStringLiteral("/pids")).split('\n')) {
            if (line.toLongLong() > 0)
                pids.push_back(line.toLongLong());
        }
        return pids;
    }

    // Runs one probe and pumps the event loop until its answer arrives, giving up with nullopt
    // after 15 seconds. An answer inside probe() itself, a second answer or an answer off the
    // event thread fails the calling test, though the first answer is still returned.
    std::optional<VideoFacts> Probe(const QString& file, qint64 limitMs)
    {
        Answers answers;
        probe->probe(file, limitMs, answers.done());
        EXPECT_TRUE(answers.replies.empty()) << "answered inside probe()";
        if (!RunEventsUntil([&] { return !answers.replies.empty(); }, 15000))
            return std::nullopt;
        // Keeps the loop running briefly so that a duplicate answer queued after the first can
        // arrive before the count is checked.
        RunEventsFor(50);
        EXPECT_EQ(answers.replies.size(), 1u) << "answered more than once";
        EXPECT_TRUE(answers.onEventThread.front());
        return answers.replies.front();
    }

    QTemporaryDir dir;
    // Made when the fixture is constructed, before SetUp; tests that need a fresh probe replace
    // it, and resetting it destroys the probe along with any work under way.
    std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
};

// Each row sets PATH for its own probe: the real PATH needs an installed ffprobe for the generated
// clip, the empty folder gives no ffprobe at all, and the script folder puts the script ahead of
// everything else.
TEST_F(VideoProbeTest, TellsWhatFfprobeFound)
{
    const QString clip = Path(QStringLiteral("clip.flv"));
    ASSERT_EQ(testing::MakeTestClip(clip, QSize(320, 240)), QString());
    const QString text = Path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(WriteWholeFile(text, "hello, this is not a clip\n"));

    // A default VideoFacts is what an unreadable or missing file must produce; noProbe is that
    // default with only probeFound set false.
    VideoFacts unreadable;
    VideoFacts clipFacts;
    clipFacts.readable = true;
    clipFacts.hasVideo = true;
    clipFacts.width = 320;
    clipFacts.height = 240;
    clipFacts.videoCodec = QStringLiteral("flv1");
    clipFacts.firstPacketStart = 0;
    clipFacts.lastPacketEnd = 0.9;  // ten pictures a second, no packet lengths
    clipFacts.statedDuration = 1;
    VideoFacts noProbe;
    noProbe.probeFound = false;
    // Traced from the script's report: stream 0 is an attached picture, so stream 2 gives 640x480
    // h264, and stream 1 gives the aac audio codec. Stream 2's packets start at 2.5 (DTS, since
    // PTS is missing), 3.0 and 1.0, and end at 2.54, 3.0 (no length) and 1.1. The packet with
    // neither time is ignored. Packets of streams 0 and 1, at 0 and 9 s, would have moved both
    // ends had they counted.
    VideoFacts standInFacts;
    standInFacts.readable = true;
    standInFacts.hasVideo = true;
    standInFacts.width = 640;
    standInFacts.height = 480;
    standInFacts.videoCodec = QStringLiteral("h264");
    standInFacts.audioCodec = QStringLiteral("aac");
    standInFacts.firstPacketStart = 1.0;  // the earliest, not the first listed
    standInFacts.lastPacketEnd = 3.0;  // the DTS stands in for a missing PTS; the latest end counts
    standInFacts.statedDuration = 10;  // the header's, not the format's own 12

    const QString realPath = qEnvironmentVariable("PATH");
    // A PATH whose first folder holds the script, so the script is found before any installed
    // ffprobe.
    const QString standInPath = testing::ScopedPath::WithFirst(StandInFolder());
    // The slow row's 300 ms limit is far below the script's 30 second sleep and the 15 second wait
    // in Probe, so only a probe that enforces its limit and answers unreadable can pass it.
    const struct {
        const char* name;
        QString path;  // the PATH while probing
        QString file;
        qint64 limitMs;
        VideoFacts expected;
    } cases[] = {
        {"a real clip", realPath, clip, 20000, clipFacts},
        {"a text file", realPath, text, 20000, unreadable},
        {"a missing file", realPath, Path(QStringLiteral("missing.flv")), 20000, unreadable},
        {"no ffprobe on the PATH", EmptyFolder(), clip, 20000, noProbe},
        {"a stand-in's lines", standInPath, Path(QStringLiteral("any.flv")), 20000, standInFacts},
        {"a stand-in that fails", standInPath, Path(QStringLiteral("fails.flv")), 20000, unreadable},
        {"a stand-in past the limit", standInPath, Path(QStringLiteral("slow.flv")), 300, unreadable},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const testing::ScopedPath path(row.path);
        const std::optional<VideoFacts> facts = Probe(row.file, row.limitMs);
        ASSERT_TRUE(facts.has_value()) << "no answer came";
        EXPECT_EQ(facts->probeFound, row.expected.probeFound);
        EXPECT_EQ(facts->readable, row.expected.readable);
        EXPECT_EQ(facts->hasVideo, row.expected.hasVideo);
        ExpectSameFacts(*facts, row.expected);
    }
    // Every recorded script run must end on its own, the one stopped at its time limit included,
    // without waiting for the kill in TearDown.
    for (const qint64 pid : StandInPids())
        EXPECT_TRUE(RunEventsUntil([&] { return !ProcessAlive(pid); })) << "a stand-in was left running";
}

// The script writes each argument on a line of its own, so the comparison pins the exact command
// line. The file name starts with a dash and holds a space; it must arrive as one argument after a
// lone --, which keeps ffprobe from reading it as an option.
TEST_F(VideoProbeTest, FfprobeIsAskedForStreamsPacketsAndTheHeaderInKeyedLines)
{
    const testing::ScopedPath path(testing::ScopedPath::WithFirst(StandInFolder()));
    const QString file = Path(QStringLiteral("-odd name.flv"));
    // The probe's result does not matter here; only the recorded arguments are checked.
    ASSERT_TRUE(Probe(file, 20000).has_value());
    // QFile::encodeName gives the bytes of the file name as the script received them.
    const QByteArray expected = "-v\nerror\n-flv_full_metadata\n1\n-show_entries\n"
                                "stream=index,codec_type,codec_name,width,height:stream_disposition=attached_pic:"
                                "packet=stream_index,pts_time,dts_time,duration_time:"
                                "format=format_name,duration:format_tags=duration\n-of\ncompact\n--\n" +
                                QFile::encodeName(file) + '\n';
    EXPECT_EQ(ReadWholeFile(StandInFolder() + QStringLiteral("/arguments")), expected);
}

// Each row starts a probe of the slow file and waits until the script's id is recorded, so the
// process is surely running. It then ends the probe in one of three ways. The process must die,
// and the first callback must never run, even after a further 100 ms of events.
TEST_F(VideoProbeTest, AProbeEndedEarlyNeverAnswersAndItsFfprobeGoes)
{
    enum class Ending { Cancel, NewProbe, DestroyedProbe };
    const struct {
        const char* name;
        Ending ending;
    } cases[] = {
        {"cancelled", Ending::Cancel},
        {"followed by a new probe", Ending::NewProbe},
        {"its probe destroyed", Ending::DestroyedProbe},
    };
    const testing::ScopedPath path(testing::ScopedPath::WithFirst(StandInFolder()));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh probe per row, which also replaces the null left by the destroyed-probe row.
        probe = MakeFfprobeVideoProbe();
        const size_t before = StandInPids().size();
        Answers first;
        probe->probe(Path(QStringLiteral("slow.flv")), 20000, first.done());
        // The id count grows by exactly one when this probe's script starts; its id is then the
        // last line, because the file is appended in start order.
        ASSERT_TRUE(RunEventsUntil([&] { return StandInPids().size() == before + 1; }));
        const qint64 standIn = StandInPids().back();

        Answers second;
        if (row.ending == Ending::Cancel) {
            probe->cancel();
        } else if (row.ending == Ending::NewProbe) {
            // Starting a second probe on the same object ends the first; the second still runs to
            // completion and answers with the report's height of 480.
            probe->probe(Path(QStringLiteral("any.flv")), 20000, second.done());
            ASSERT_TRUE(RunEventsUntil([&] { return !second.replies.empty(); }));
            EXPECT_EQ(second.replies.front().height, 480);
        } else {
            probe.reset();
        }
        EXPECT_TRUE(RunEventsUntil([&] { return !ProcessAlive(standIn); })) << "the ended probe's ffprobe still runs";
        // The extra 100 ms gives any late answer from the ended probe time to be delivered before
        // checking that none came.
        RunEventsFor(100);
        EXPECT_TRUE(first.replies.empty()) << "an ended probe answered";
    }
}

// Whatever the probe learns when no ffprobe can be started, a cancel issued before the event loop
// runs must keep its answer from ever arriving.
TEST_F(VideoProbeTest, ACancelledProbeWithoutFfprobeNeverAnswers)
{
    const testing::ScopedPath path(EmptyFolder());
    Answers answers;
    probe->probe(Path(QStringLiteral("clip.flv")), 20000, answers.done());
    probe->cancel();
    probe->cancel();  // nothing under way: harmless
    RunEventsFor(100);
    EXPECT_TRUE(answers.replies.empty());
}

// The first callback starts another probe on the same object from inside its own answer. The
// second result is recorded as 1 or 0 by readability, so the expected {480, 0} is the report's
// height followed by the failing script's unreadable result.
TEST_F(VideoProbeTest, AnAnswerMayStartTheNextProbe)
{
    const testing::ScopedPath path(testing::ScopedPath::WithFirst(StandInFolder()));
    std::vector<int> heights;
    probe->probe(Path(QStringLiteral("any.flv")), 20000, [&](const VideoFacts& facts) {
        heights.push_back(facts.height);
        probe->probe(Path(QStringLiteral("fails.flv")), 20000,
                     [&](const VideoFacts& next) { heights.push_back(next.readable ? 1 : 0); });
    });
    ASSERT_TRUE(RunEventsUntil([&] { return heights.size() == 2; }));
    EXPECT_EQ(heights, (std::vector<int>{480, 0}));
}

// ffprobe's output arrives in pieces cut anywhere, its last line perhaps
// without a line end; what it says must not depend on where the cuts fall.
TEST(FfprobeReportTest, PiecesCutAnywhereReadAsTheWhole)
{
    // The whole report without its final line end, so a last line that ends with the input must
    // still count; the asserts confirm the traced parse before it becomes the reference.
    QByteArray text(kStandInReport);
    text.chop(1);  // no line end after the last line
    detail::FfprobeReport whole;
    whole.feed(text);
    const VideoFacts expected = whole.facts();
    ASSERT_EQ(expected.videoCodec, QStringLiteral("h264"));
    ASSERT_EQ(expected.statedDuration, 10);

    // One-byte pieces cut every line everywhere, 7 cuts lines at shifting places, and 64 leaves
    // most pieces spanning a line end; text.mid gives a shorter final piece when the size does not
    // divide the length.
    for (const int piece : {1, 7, 64}) {
        SCOPED_TRACE(piece);
        detail::FfprobeReport report;
        for (qsizetype at = 0; at < text.size(); at += piece)
            report.feed(text.mid(at, piece));
        const VideoFacts facts = report.facts();
        ExpectSameFacts(facts, expected);
        EXPECT_EQ(facts.hasVideo, expected.hasVideo);
    }
}

// What ffprobe makes of real files, above all the length a header claims: a
// cut-off FLV keeps its header's claim, a streamed FLV's header says 0 even
// where ffprobe works the whole length out from the last packet, and an
// MPEG-TS has no header length at all.
TEST_F(VideoProbeTest, TellsCodecsStartsAndTheHeadersClaimOfRealFiles)
{
    // The streamed FLV and the late MPEG-TS recipes copy a base recipe and change little, so
    // differences in results trace to those few fields.
    testing::ClipRecipe flvWithSound;
    flvWithSound.seconds = 10;
    flvWithSound.audioEncoder = QStringLiteral("libmp3lame");
    testing::ClipRecipe streamedFlv = flvWithSound;
    streamedFlv.streamed = true;
    streamedFlv.format = QStringLiteral("flv");
    testing::ClipRecipe mp4;
    mp4.seconds = 4;
    mp4.size = QSize(320, 180);
    mp4.videoEncoder = QStringLiteral("libx264");
    mp4.audioEncoder = QStringLiteral("aac");
    testing::ClipRecipe lateTs = mp4;
    // Timestamps start 30 s in, so the first packet start is expected near 30 rather than 0.
    lateTs.startsAt = 30;

    // The MPEG-TS row expects -1 for statedDuration, where the container has no header length; a
    // cut file keeps its full header claim while its packets span only about half.
    const struct {
        const char* name;
        const char* file;
        testing::ClipRecipe recipe;
        bool cutInHalf;
        QString videoCodec;
        QString audioCodec;
        double firstPacketStart;  // give or take a picture
        double length;            // last end less first start, give or take a picture
        double statedDuration;    // an FLV's header is read in whole seconds
    } cases[] = {
        {"a whole FLV with sound", "whole.flv", flvWithSound, false, QStringLiteral("flv1"),
         QStringLiteral("mp3"), 0, 10, 10},
        {"the same FLV cut at half its bytes", "cut.flv", flvWithSound, true, QStringLiteral("flv1"),
         QStringLiteral("mp3"), 0, 5, 10},
        {"a streamed FLV", "streamed.flv", streamedFlv, false, QStringLiteral("flv1"), QStringLiteral("mp3"),
         0, 10, 0},
        {"a streamed FLV cut at half its bytes", "streamed-cut.flv", streamedFlv, true, QStringLiteral("flv1"),
         QStringLiteral("mp3"), 0, 5, 0},
        {"an MP4", "clip.mp4", mp4, false, QStringLiteral("h264"), QStringLiteral("aac"), 0, 4, 4},
        {"an MPEG-TS starting at 30 s", "late.ts", lateTs, false, QStringLiteral("h264"), QStringLiteral("aac"),
         30, 4, -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString file = Path(QString::fromUtf8(row.file));
        ASSERT_EQ(testing::MakeClip(file, row.recipe), QString());
        if (row.cutInHalf) {
            // Truncating to half the bytes removes roughly the later half of the packets, hence
            // the one-second tolerance on length below.
            ASSERT_TRUE(testing::CutFile(file, FileSize(file) / 2));
        }
        const std::optional<VideoFacts> facts = Probe(file, 20000);
        ASSERT_TRUE(facts.has_value()) << "no answer came";
        EXPECT_TRUE(facts->readable);
        EXPECT_TRUE(facts->hasVideo);
        EXPECT_EQ(QSize(facts->width, facts->height), row.recipe.size);
        EXPECT_EQ(facts->videoCodec, row.videoCodec);
        EXPECT_EQ(facts->audioCodec, row.audioCodec);
        // One picture's time is the tolerance for whole files; for instance, a rate of 25 would
        // allow 0.04 s.
        const double picture = 1.0 / row.recipe.rate;
        // MPEG-TS muxers delay the first picture by a moment past the offset.
        EXPECT_NEAR(facts->firstPacketStart, row.firstPacketStart, row.firstPacketStart > 0 ? 1.5 : picture);
        EXPECT_NEAR(facts->lastPacketEnd - facts->firstPacketStart, row.length, row.cutInHalf ? 1.0 : picture);
        // The 0.5 margin also keeps -1 (no header length) apart from 0 (a streamed FLV's header).
        EXPECT_NEAR(facts->statedDuration, row.statedDuration, 0.5);
    }
}

}  // namespace
}  // namespace quenda
