#include "platform/video_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "platform/linux/proc_table.h"
#include "tests/support/event_pump.h"
#include "tests/support/crop_tools.h"

namespace quenda {
namespace {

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
  *fails*) echo stream,480; exit 1 ;;
  *) printf 'stream,480\npacket,N/A,2.500000,0.040000\npacket,3.000000,3.000000,N/A\npacket,1.0,1.0,0.1\n' ;;
esac
)";

bool Alive(qint64 pid)
{
    const auto stat = proc::ReadStat(pid);
    return stat && stat->state != 'Z';
}

// What one probe answered; the answer must come later, once, on this thread.
struct Answers {
    VideoProbe::Done done()
    {
        return [this](const VideoFacts& facts) {
            onEventThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            replies.push_back(facts);
        };
    }
    std::vector<VideoFacts> replies;
    std::vector<bool> onEventThread;
};

class VideoProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(StandInFolder()));
        ASSERT_TRUE(testing::WriteExecutable(StandInFolder() + QStringLiteral("/ffprobe"), kStandIn));
        ASSERT_TRUE(QDir().mkpath(EmptyFolder()));
    }
    void TearDown() override
    {
        // No stand-in outlives its test.
        for (const qint64 pid : StandInPids())
            ::kill(pid_t(pid), SIGKILL);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString StandInFolder() const { return Path(QStringLiteral("stand-in")); }
    QString EmptyFolder() const { return Path(QStringLiteral("empty")); }
    std::vector<qint64> StandInPids() const
    {
        std::vector<qint64> pids;
        for (const QByteArray& line : ReadWholeFile(StandInFolder() + QStringLiteral("/pids")).split('\n')) {
            if (line.toLongLong() > 0)
                pids.push_back(line.toLongLong());
        }
        return pids;
    }

    std::optional<VideoFacts> Probe(const QString& file, qint64 limitMs)
    {
        Answers answers;
        probe->probe(file, limitMs, answers.done());
        EXPECT_TRUE(answers.replies.empty()) << "answered inside probe()";
        if (!RunEventsUntil([&] { return !answers.replies.empty(); }, 15000))
            return std::nullopt;
        RunEventsFor(50);
        EXPECT_EQ(answers.replies.size(), 1u) << "answered more than once";
        EXPECT_TRUE(answers.onEventThread.front());
        return answers.replies.front();
    }

    QTemporaryDir dir;
    std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
};

TEST_F(VideoProbeTest, TellsWhatFfprobeFound)
{
    const QString clip = Path(QStringLiteral("clip.flv"));
    ASSERT_EQ(testing::MakeTestClip(clip, QSize(320, 240)), QString());
    const QString text = Path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(WriteWholeFile(text, "hello, this is not a clip\n"));

    VideoFacts unreadable;
    VideoFacts clipFacts;
    clipFacts.readable = true;
    clipFacts.hasVideo = true;
    clipFacts.height = 240;
    clipFacts.lastPacketEnd = 0.9;  // ten pictures a second, no packet lengths
    VideoFacts noProbe;
    noProbe.probeFound = false;
    VideoFacts standInFacts;
    standInFacts.readable = true;
    standInFacts.hasVideo = true;
    standInFacts.height = 480;
    standInFacts.lastPacketEnd = 3.0;  // the DTS stands in for a missing PTS; the latest end counts

    const QString realPath = qEnvironmentVariable("PATH");
    const QString standInPath = testing::ScopedPath::WithFirst(StandInFolder());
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
        EXPECT_EQ(facts->height, row.expected.height);
        EXPECT_NEAR(facts->lastPacketEnd, row.expected.lastPacketEnd, 0.001);
    }
    for (const qint64 pid : StandInPids())
        EXPECT_TRUE(RunEventsUntil([&] { return !Alive(pid); })) << "a stand-in was left running";
}

TEST_F(VideoProbeTest, FfprobeIsAskedForTheFirstVideoStreamAsCsv)
{
    const testing::ScopedPath path(testing::ScopedPath::WithFirst(StandInFolder()));
    const QString file = Path(QStringLiteral("-odd name.flv"));
    ASSERT_TRUE(Probe(file, 20000).has_value());
    const QByteArray expected = "-v\nerror\n-select_streams\nv:0\n-show_entries\n"
                                "stream=height:packet=pts_time,dts_time,duration_time\n-of\ncsv\n--\n" +
                                QFile::encodeName(file) + '\n';
    EXPECT_EQ(ReadWholeFile(StandInFolder() + QStringLiteral("/arguments")), expected);
}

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
        probe = MakeFfprobeVideoProbe();
        const size_t before = StandInPids().size();
        Answers first;
        probe->probe(Path(QStringLiteral("slow.flv")), 20000, first.done());
        ASSERT_TRUE(RunEventsUntil([&] { return StandInPids().size() == before + 1; }));
        const qint64 standIn = StandInPids().back();

        Answers second;
        if (row.ending == Ending::Cancel) {
            probe->cancel();
        } else if (row.ending == Ending::NewProbe) {
            probe->probe(Path(QStringLiteral("any.flv")), 20000, second.done());
            ASSERT_TRUE(RunEventsUntil([&] { return !second.replies.empty(); }));
            EXPECT_EQ(second.replies.front().height, 480);
        } else {
            probe.reset();
        }
        EXPECT_TRUE(RunEventsUntil([&] { return !Alive(standIn); })) << "the ended probe's ffprobe still runs";
        RunEventsFor(100);
        EXPECT_TRUE(first.replies.empty()) << "an ended probe answered";
    }
}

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

}  // namespace
}  // namespace quenda
