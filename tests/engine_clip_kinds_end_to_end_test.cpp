/*
 * Runs queue entries end to end against a loopback HTTP server, with clips that ffmpeg makes on
 * the spot and ffprobe measures. Each test first tells the server what each address answers, and
 * ParseAs makes the page resolve to the clip addresses and a title. RunQueue then drives the queue
 * to its end. The checks cover the rows shown, the files left in the save folder, the finished
 * file's length as Length measures it, how often the server was asked for an address, and the done
 * marks.
 */
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postproc/work_files.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/parse_replies.h"

// Clips that are not one plain file, and downloads that only look whole,
// over real HTTP on loopback with the real component, ffmpeg and ffprobe.
namespace quenda {
namespace {

using testing::E2eRig;
using testing::kDoneSuffix;
using testing::ParseReply;
using testing::SkippedRow;

// RunQueue gets this bound in milliseconds, so a queue that never ends fails only after a minute.
constexpr int kWaitMs = 60000;  // generous: machines are shared; it only bounds a failure
const QString kPage = QStringLiteral("http://www.page.test/play/1.html");
const QString kTitle = QStringLiteral("分段片子");
// The finished name is the parsed title plus .flv whatever the source's container, as the MP4 and
// HLS tests below also expect.
const QString kFinished = kTitle + QStringLiteral(".flv");

// A clip of ffmpeg's test picture, 10 pictures a second, made with `codec`;
// `offset` seconds added to every time stamp, as a clip cut from a longer
// stream carries them.
QByteArray MakeClip(const QString& folder, const QString& name, double seconds, const QString& codec,
                    double offset = 0)
{
    const QString path = QDir(folder).filePath(name);
    // The lavfi input reads the testsrc generator, so no input file is needed; -t cuts it to
    // `seconds`, and -y lets a rerun overwrite a file of the same name.
    QStringList arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=320x240:rate=10"), QStringLiteral("-t"),
                             QString::number(seconds), QStringLiteral("-c:v"), codec};
    // The option is added only for a positive offset; with the default 0 the stamps start at 0.
    if (offset > 0)
        arguments << QStringLiteral("-output_ts_offset") << QString::number(offset);
    arguments << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // A failed or hung ffmpeg is reported with its error output and yields an empty array, which
    // every caller checks before serving the clip.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg: " << ffmpeg.readAllStandardError().toStdString();
        return {};
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Seconds from the first video packet to the end of the last, by ffprobe.
double Length(const QString& path)
{
    QProcess ffprobe;
    // ffprobe prints one CSV line per packet of the first video stream: its presentation time,
    // then its duration, with no section name before them (p=0).
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), path});
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return -1;
    double first = -1;
    double end = -1;
    // Lines that do not start with a number, such as the empty one after the last newline, are
    // dropped by the ok check.
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        const double pts = fields.value(0).toDouble(&ok);
        if (!ok)
            continue;
        // Packets come in decode order, which with reordered frames is not time stamp order, so
        // the least stamp is kept rather than the first line's.
        if (first < 0 || pts < first)
            first = pts;
        // A missing duration counts as 0. Example: packets at 30.0, 30.1 … 35.9, each 0.1 s long,
        // give an end of 36.0 and a length of 36.0 − 30.0 = 6.0.
        end = std::max(end, pts + fields.value(1).toDouble());
    }
    // With no packet read, the result is -1, as for a failed run.
    return first < 0 ? -1 : end - first;
}

std::string RowsOf(const E2eRig& rig)
{
    // Every row joined, so a failing assertion shows the whole run.
    return rig.h.Rows().join(QLatin1Char('\n')).toStdString();
}

// Each value changes only the second of three parts. OtherCodec encodes it with libx264 instead of
// flv1, and NotFound makes the server answer 404. BreaksOffOnce hands ServeClipBreakingOffOnce a
// third of the clip's size.
enum class PartTrouble { None, OtherCodec, NotFound, BreaksOffOnce };

struct PartsCase {
    const char* name;
    PartTrouble second;  // what goes wrong with the second of three parts
    // True when the entry must end as one finished file; false when it must be skipped.
    bool finished;
    // Matched with contains, so part of the row is enough; it stays empty for cases that finish.
    QString reasonRow;   // for a skipped entry: the row before the one that names it
};

class ClipInPartsTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(ClipInPartsTest, isJoinedIntoOneFileOrSkippedWithItsCauseAndLeavesNoPartFile)
{
    const PartsCase& c = GetParam();
    E2eRig rig;
    const QString scratch = rig.scratch.path();
    // Parts of 2, 3 and 4 s, so a correct join lasts 9 s, the length checked below.
    const std::vector<double> seconds = {2, 3, 4};
    QStringList addresses;
    for (int index = 0; index < 3; ++index) {
        const std::string path = "/brtn.cn/part" + std::to_string(index + 1) + ".flv";
        const bool other = index == 1 && c.second == PartTrouble::OtherCodec;
        const QByteArray clip = MakeClip(scratch, QStringLiteral("part%1.flv").arg(index + 1), seconds[index],
                                         other ? QStringLiteral("libx264") : QStringLiteral("flv1"));
        ASSERT_FALSE(clip.isEmpty());
        if (index == 1 && c.second == PartTrouble::NotFound)
            rig.server.ServeStatus(path, 404);
        else if (index == 1 && c.second == PartTrouble::BreaksOffOnce)
            rig.server.ServeClipBreakingOffOnce(path, clip, clip.size() / 3);
        else
            rig.server.ServeClip(path, clip);
        addresses << rig.server.ClipAddress(path);
    }
    // The parse reply names one address per part, joined with '|'.
    rig.server.ParseAs(kPage, ParseReply(addresses.join(QLatin1Char('|')), kTitle));
    rig.h.LoadQueue({kPage});

    // False means the queue did not end within kWaitMs; the rows show where it stopped.
    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << RowsOf(rig);

    if (c.finished) {
        EXPECT_TRUE(rig.h.Rows().contains(kTitle + kDoneSuffix)) << RowsOf(rig);
        EXPECT_EQ(rig.SaveFolderFiles(), QStringList{kFinished});
        // 2 + 3 + 4 = 9 s within half a second, so a dropped or doubled part fails.
        EXPECT_NEAR(Length(rig.InSaveFolder(kFinished)), 9.0, 0.5);
        EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
    } else {
        // The cause must sit in the row straight before the one naming page and title, so the
        // index must be above 0 for such a row to exist.
        const int skipped = int(rig.h.Rows().indexOf(SkippedRow(kPage, kTitle)));
        ASSERT_GT(skipped, 0) << RowsOf(rig);
        EXPECT_TRUE(rig.h.Rows().at(skipped - 1).contains(c.reasonRow)) << RowsOf(rig);
        // A skipped entry leaves nothing in the save folder and its mark stays 0.
        EXPECT_EQ(rig.SaveFolderFiles(), QStringList{});
        EXPECT_EQ(rig.h.Marks(), std::vector<int>{0});
    }
    // Checked whether the entry finished or was skipped.
    EXPECT_EQ(rig.h.engine.unlistedMoves(), 0);
}

// The last argument names each instance after its case's name field, so a failure reads
// aPartWithAnotherCodec and so on rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Parts, ClipInPartsTest,
    ::testing::Values(PartsCase{"threeGoodParts", PartTrouble::None, true, {}},
                      PartsCase{"aPartWithAnotherCodec", PartTrouble::OtherCodec, false,
                                QStringLiteral("分段视频无法合并")},
                      PartsCase{"aPartAnswering404", PartTrouble::NotFound, false,
                                QStringLiteral("下载失败（HTTP 404），已跳过该视频！")},
                      PartsCase{"aPartBreakingOffOnce", PartTrouble::BreaksOffOnce, true, {}}),
    [](const ::testing::TestParamInfo<PartsCase>& info) { return std::string(info.param.name); });

class OutputCheckEndToEndTest : public ::testing::Test {
protected:
    E2eRig rig;
};

// Cut from a longer stream, the clip's time stamps start late; the
// converter's output starts at 0. Their lengths agree.
TEST_F(OutputCheckEndToEndTest, aClipWhoseTimeStampsStartAt30sIsKept)
{
    // Six seconds of stamps from 30 s; Length subtracts the first stamp, so such a clip measures 6
    // s, not 36.
    const QByteArray clip = MakeClip(rig.scratch.path(), QStringLiteral("late.flv"), 6, QStringLiteral("flv1"), 30);
    ASSERT_FALSE(clip.isEmpty());
    rig.server.ServeClip("/brtn.cn/late.flv", clip);
    rig.server.ParseAs(kPage, ParseReply(rig.server.ClipAddress("/brtn.cn/late.flv"), kTitle));
    rig.h.LoadQueue({kPage});

    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << RowsOf(rig);

    EXPECT_TRUE(rig.h.Rows().contains(kTitle + kDoneSuffix)) << RowsOf(rig);
    // A single request shows the first conversion was kept; a rejected one fetches the clip again,
    // as the next test's count of 2 shows.
    EXPECT_EQ(rig.server.RequestsFor("/brtn.cn/late.flv"), 1) << "a good conversion was thrown away";
    EXPECT_EQ(rig.SaveFolderFiles(), QStringList{kFinished});
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
}

// A host that names no length and closes half-way ends its answer like a
// whole one; the clip's own header still says how long it is.
TEST_F(OutputCheckEndToEndTest, aBodyWithoutALengthCutAtHalfIsNotFinishedButDownloadedAgain)
{
    const QByteArray clip = MakeClip(rig.scratch.path(), QStringLiteral("cut.flv"), 10, QStringLiteral("flv1"));
    ASSERT_FALSE(clip.isEmpty());
    // The first answer stops at half the bytes and names no length; the count of 2 below shows a
    // second request was made.
    rig.server.ServeClipCutOnceWithoutLength("/brtn.cn/cut.flv", clip, clip.size() / 2);
    rig.server.ParseAs(kPage, ParseReply(rig.server.ClipAddress("/brtn.cn/cut.flv"), kTitle));
    rig.h.LoadQueue({kPage});

    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << RowsOf(rig);

    // The cut copy was refused and fetched once more, and the finished file has the full 10 s.
    EXPECT_EQ(rig.server.RequestsFor("/brtn.cn/cut.flv"), 2) << RowsOf(rig);
    EXPECT_TRUE(rig.h.Rows().contains(kTitle + kDoneSuffix)) << RowsOf(rig);
    ASSERT_EQ(rig.SaveFolderFiles(), QStringList{kFinished});
    EXPECT_NEAR(Length(rig.InSaveFolder(kFinished)), 10.0, 0.5);
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
}

// An MP4's movie header names the length of its longest track; the sound of
// a whole clip may run on for seconds after its last picture. Nothing of it
// is missing, and the host named its length.
TEST_F(OutputCheckEndToEndTest, aWholeMp4WhoseSoundOutlastsItsPicturesIsKept)
{
    const QString path = rig.scratch.filePath(QStringLiteral("long-sound.mp4"));
    QProcess ffmpeg;
    // 7 s of pictures and 10 s of sine sound, encoded as H.264 and AAC into one MP4.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=10:duration=7"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=10"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                  path});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    rig.server.ServeClip("/brtn.cn/long-sound.mp4", file.readAll());
    rig.server.ParseAs(kPage, ParseReply(rig.server.ClipAddress("/brtn.cn/long-sound.mp4"), kTitle));
    rig.h.LoadQueue({kPage});

    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << RowsOf(rig);

    // One request: the 3 s of sound past the last picture are not taken for a cut download.
    EXPECT_EQ(rig.server.RequestsFor("/brtn.cn/long-sound.mp4"), 1) << RowsOf(rig);
    EXPECT_TRUE(rig.h.Rows().contains(kTitle + kDoneSuffix)) << RowsOf(rig);
    ASSERT_EQ(rig.SaveFolderFiles(), QStringList{kFinished});
    // Length reads only stream v:0, so the pictures' 7 s is expected, not the sound's 10.
    EXPECT_NEAR(Length(rig.InSaveFolder(kFinished)), 7.0, 0.5);
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
}

// An HLS clip as a host sends it: a master playlist whose address names no
// playlist, a media playlist of 2-s MPEG-TS segments (time stamps from
// 1.4 s) encrypted with AES-128, relative addresses throughout.
TEST(HlsEndToEndTest, anEncryptedPlaylistBehindAMasterBecomesOneFinishedFile)
{
    E2eRig rig;
    const QString folder = rig.scratch.filePath(QStringLiteral("hls"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile key(QDir(folder).filePath(QStringLiteral("clip.key")));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    key.close();
    QFile keyInfo(rig.scratch.filePath(QStringLiteral("key.info")));
    ASSERT_TRUE(keyInfo.open(QIODevice::WriteOnly));
    // ffmpeg's key info file holds the key's address as the playlist will name it, then the key
    // file's path; the relative clip.key is fetched beside the playlist.
    keyInfo.write("clip.key\n" + key.fileName().toUtf8() + "\n");
    keyInfo.close();
    QProcess ffmpeg;
    // The relative segment and playlist names are written into `folder`, which the server
    // publishes below.
    ffmpeg.setWorkingDirectory(folder);
    // -g 20 at 10 pictures a second puts a keyframe every 2 s, so each 2-s segment can start on
    // one.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=10"),
                  QStringLiteral("-t"), QStringLiteral("6"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-g"), QStringLiteral("20"), QStringLiteral("-f"), QStringLiteral("hls"),
                  QStringLiteral("-hls_time"), QStringLiteral("2"), QStringLiteral("-hls_playlist_type"),
                  QStringLiteral("vod"), QStringLiteral("-hls_key_info_file"), keyInfo.fileName(),
                  QStringLiteral("-hls_segment_filename"), QStringLiteral("segment%d.ts"),
                  QStringLiteral("media.m3u8")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    QFile master(QDir(folder).filePath(QStringLiteral("watch")));
    ASSERT_TRUE(master.open(QIODevice::WriteOnly));
    // The first variant has the lower bandwidth and its playlist is never written; the test checks
    // it is never asked for.
    master.write("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000\nmissing.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nmedia.m3u8\n");
    master.close();
    // Every file in the folder is served under /brtn.cn/hls by its name, so the playlists'
    // relative addresses resolve.
    rig.server.ServeFolder("/brtn.cn/hls", folder);
    rig.server.ParseAs(kPage, ParseReply(rig.server.ClipAddress("/brtn.cn/hls/watch"), kTitle));
    rig.h.LoadQueue({kPage});

    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << RowsOf(rig);

    EXPECT_TRUE(rig.h.Rows().contains(kTitle + kDoneSuffix)) << RowsOf(rig);
    ASSERT_EQ(rig.SaveFolderFiles(), QStringList{kFinished});
    // 6 s of pictures; Length subtracts the first stamp, so the 1.4-s start does not count.
    EXPECT_NEAR(Length(rig.InSaveFolder(kFinished)), 6.0, 0.5);
    EXPECT_EQ(rig.server.RequestsFor("/brtn.cn/hls/missing.m3u8"), 0) << "the lower variant is not fetched";
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
}

// Many hosts splice a clip from sections made apart (an intro, the parts a
// site cuts a film into): a VOD playlist with a discontinuity between them,
// each section's time stamps starting afresh. The joined download plays and
// converts whole; its length is that of both sections.
TEST(HlsEndToEndTest, aPlaylistOfTwoSectionsWhoseTimeStampsRestartBecomesOneFinishedFile)
{
    E2eRig rig;
    const QString folder = rig.scratch.filePath(QStringLiteral("spliced"));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Section {
        QString prefix;
        double seconds;
    };
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    // Section a lasts 12 s and b 4 s, each cut into 2-s segments with its own file prefix and
    // playlist.
    for (const Section& section : {Section{QStringLiteral("a"), 12}, Section{QStringLiteral("b"), 4}}) {
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(folder);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=10"),
                      QStringLiteral("-t"), QString::number(section.seconds), QStringLiteral("-c:v"),
                      QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("20"), QStringLiteral("-f"),
                      QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("2"),
                      QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                      QStringLiteral("-hls_segment_filename"), section.prefix + QStringLiteral("%d.ts"),
                      section.prefix + QStringLiteral(".m3u8")});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
        QFile made(QDir(folder).filePath(section.prefix + QStringLiteral(".m3u8")));
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        // A discontinuity tag goes before every section but the first.
        if (section.prefix != QStringLiteral("a"))
            playlist += "#EXT-X-DISCONTINUITY\n";
        for (const QByteArray& line : made.readAll().split('\n')) {
            // Only #EXTINF lines and segment addresses are copied; each section's own header and
            // end tag are dropped, so the combined playlist has one of each.
            if (line.startsWith("#EXTINF") || (!line.isEmpty() && !line.startsWith('#')))
                playlist += line + '\n';
        }
    }
    playlist += "#EXT-X-ENDLIST\n";
    QFile media(QDir(folder).filePath(QStringLiteral("media.m3u8")));
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    media.write(playlist);
    media.close();
    rig.server.ServeFolder("/brtn.cn/spliced", folder);
    rig.server.ParseAs(kPage, ParseReply(rig.server.ClipAddress("/brtn.cn/spliced/media.m3u8"), kTitle));
    rig.h.LoadQueue({kPage});

    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << RowsOf(rig);

    EXPECT_TRUE(rig.h.Rows().contains(kTitle + kDoneSuffix)) << RowsOf(rig);
    // b0.ts opens the second section; one request shows the joined conversion was not thrown away
    // and fetched again.
    EXPECT_EQ(rig.server.RequestsFor("/brtn.cn/spliced/b0.ts"), 1) << "a good conversion was thrown away";
    ASSERT_EQ(rig.SaveFolderFiles(), QStringList{kFinished}) << RowsOf(rig);
    // 12 + 4 = 16 s: both sections, despite their stamps restarting.
    EXPECT_NEAR(Length(rig.InSaveFolder(kFinished)), 16.0, 0.5);
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
}

}  // namespace
}  // namespace quenda
