/*
 * Drives the download engine through an EngineHarness whose HTTP service, downloader, external
 * programs, script interpreter and video probe are all doubles. ClipKindsRig loads a two-entry
 * queue and scripts every double, so each test follows the same order: Start clicks and settles
 * the manual timers, the test then fails, breaks off or finishes the download double, and settles
 * again. The checks then read the rows, the parse requests, the download starts, the files left in
 * the save folder and the store's marks. The cases cover expired addresses, repeated downloads
 * that expire, refused playlists, clips in parts and downloads cut short.
 */
#include <QDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// The clips that are not one plain body: parts, playlists the component
// refuses, addresses that expire, downloads shorter than their header says.
// The outside world is doubles here; engine_clip_kinds_end_to_end_test runs
// the real component, ffmpeg and ffprobe.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kTitle = QStringLiteral("一号");
const QString kPage1 = QStringLiteral("http://www.page.test/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/2.html");
const QString kClip = QStringLiteral("http://cdn.example.com/1.flv");
const QString kFresh = QStringLiteral("http://cdn.example.com/1.flv?token=fresh");
// The row that closes an entry whose finished file is in place; tests look for it to tell that the
// first entry ended well.
const QString kFinishedRow = kTitle + kDoneSuffix;
// The row shown when the first entry is skipped; the marks stay zero whenever it appears.
const QString kSkipped1 = SkippedRow(kPage1, kTitle);

// A queue of two entries; the first page answers `clips` in turn (the last
// one again and again), the second a plain clip. Conversions and probes
// succeed unless a test says otherwise.
class ClipKindsRig {
public:
    // The answer for the first page walks through `clips`, and the second page always answers with
    // one fixed clip. Tests may replace any of these handlers after construction.
    explicit ClipKindsRig(QStringList clips) : clips_(std::move(clips))
    {
        h.LoadQueue({kPage1, kPage2});
        folder = h.ChooseSaveFolder();
        h.fakeHttp.answer = [this](const QByteArray& address) {
            if (!address.contains("1.html"))
                return ParseReply(QStringLiteral("http://cdn.example.com/2.flv"), QStringLiteral("二号"));
            // The index is clamped to the last clip. For example, with {kClip, kFresh} the first
            // request gets kClip and the second and third both get kFresh.
            const QString clip = clips_.at(std::min(answered_++, int(clips_.size()) - 1));
            return ParseReply(clip, kTitle);
        };
        // The download file exists from the moment a transfer starts, so a test that fails the
        // transfer still leaves a file for the engine to clean up.
        h.fakeDownloader.onStart = [](const DownloadRequest& request) {
            WriteWholeFile(request.targetFile, "bytes of " + request.sourceAddress.toUtf8());
        };
        // A program run, such as the ffmpeg join, writes its output to its last argument.
        h.fakePrograms.onRun = [this](const QString&, const QStringList& arguments) {
            WriteWholeFile(arguments.last(), "joined");
        };
        // A conversion always writes the converted work file into the first save folder, whatever
        // script it is given.
        h.fakeInterpreters.onRun = [this](const QString&) {
            WriteWholeFile(WorkFilePath(folder, kConvertedFile), "converted");
        };
        // The converted file probes as 190 high, and every other path goes through `download`.
        // Both use `length`, so by default a download and its conversion agree on duration.
        h.fakeProbe.facts = [this](const QString& path) {
            if (path.endsWith(kConvertedFile))
                return Video(190, length);
            return download(path);
        };
    }

    // Settling lets the parse reply arrive and the first download start before the test goes on.
    void Start()
    {
        h.Click();
        h.manualTimers.settle();
    }
    void Finish()
    {
        h.fakeDownloader.finish();
        h.manualTimers.settle();
    }
    QStringList Files() const
    {
        // Hidden and system files are listed too, so a leftover work file cannot slip past the
        // check.
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        files.removeAll(QStringLiteral(".quenda-folder.lock"));  // held while the engine runs
        files.sort();
        return files;
    }
    // Wait rows are collapsed here, so a message does not depend on how many heartbeats ran.
    std::string Rows() const { return CollapseWaitRows(h.Rows()).join(QLatin1Char('\n')).toStdString(); }

    EngineHarness h;
    QString folder;
    double length = 6;
    // What ffprobe finds in a download or a part.
    std::function<VideoFacts(const QString& path)> download = [this](const QString&) { return Video(240, length); };

private:
    // The clips the first page answers with, in order.
    QStringList clips_;
    // Counts the requests for the first page; it indexes `clips_`.
    int answered_ = 0;
};

struct ExpiryCase {
    const char* name;
    int firstStatus;
    int secondStatus;  // 0: the fresh address works; -1: there is no second download
    QStringList rows;  // after the download's first row
    // Counts every parse request, including the one for the second entry after the first ends.
    int parseRequests;
};

class ExpiredAddressTest : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(ExpiredAddressTest, isAskedForAnewOnceAndTheDownloadGoesOnIntoTheSameFile)
{
    const ExpiryCase& c = GetParam();
    // The first request gets kClip, and asking anew gets kFresh.
    ClipKindsRig rig({kClip, kFresh});
    rig.Start();
    rig.h.fakeDownloader.fail(DownloadFailure::HttpStatus, c.firstStatus);
    rig.h.manualTimers.settle();
    // A status of 0 finishes the fresh download, a positive status fails it, and -1 leaves it
    // alone.
    if (c.secondStatus == 0) {
        rig.Finish();
    } else if (c.secondStatus > 0) {
        rig.h.fakeDownloader.fail(DownloadFailure::HttpStatus, c.secondStatus);
        rig.h.manualTimers.settle();
    }

    QStringList expected = {kStartedRow, kDownloadingRow};
    expected << c.rows;
    // Only the leading rows are compared, so the next entry's later rows do not matter.
    EXPECT_EQ(CollapseWaitRows(rig.h.Rows()).mid(0, expected.size()), expected) << rig.Rows();
    EXPECT_EQ(rig.h.fakeHttp.requests.size(), c.parseRequests) << rig.Rows();
    // Three requests mean the address was asked anew and the next entry was asked too. The second
    // start must then write the fresh address into the first download's file.
    if (c.parseRequests == 3) {
        ASSERT_GE(rig.h.fakeDownloader.starts.size(), 2);
        EXPECT_EQ(rig.h.fakeDownloader.starts[1].sourceAddress, kFresh);
        EXPECT_EQ(rig.h.fakeDownloader.starts[1].targetFile, rig.h.fakeDownloader.starts[0].targetFile);
    }
    const bool finished = c.secondStatus == 0;
    // The first entry is marked only when its finished file is in place; the second entry is never
    // marked here.
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{finished ? 1 : 0, 0}));
    EXPECT_EQ(rig.Files().contains(kTitle + QStringLiteral(".flv")), finished);
}

const QString kAskedAnew403 = kTitle + QStringLiteral(" 视频地址已失效（HTTP 403），正在重新获取视频地址！");

INSTANTIATE_TEST_SUITE_P(
    Expiry, ExpiredAddressTest,
    ::testing::Values(
        // The third request is the next entry's.
        ExpiryCase{"refusedThenTheFreshAddressWorks", 403, 0,
                   {kAskedAnew403, kDownloadingRow, kWaitRow, kFinishedRow}, 2},
        ExpiryCase{"goneThenTheFreshAddressWorks", 410, 0,
                   {kTitle + QStringLiteral(" 视频地址已失效（HTTP 410），正在重新获取视频地址！"), kDownloadingRow,
                    kWaitRow, kFinishedRow},
                   2},
        ExpiryCase{"refusedTwice", 403, 403,
                   {kAskedAnew403, kDownloadingRow, QStringLiteral("下载失败（HTTP 403），已跳过该视频！"), kSkipped1,
                    kDownloadingRow},
                   3},
        ExpiryCase{"notFoundIsNotAnExpiry", 404, -1,
                   {QStringLiteral("下载失败（HTTP 404），已跳过该视频！"), kSkipped1, kDownloadingRow}, 2}),
    [](const ::testing::TestParamInfo<ExpiryCase>& info) { return std::string(info.param.name); });

// A repeated download (its first conversion made nothing) has left the list
// already; when its address has expired, the entry lives only in the engine
// while the service is asked anew. However that request ends, the entry may
// not vanish without a row naming it, and its download goes with it.
struct RepeatExpiryCase {
    const char* name;
    bool pauseWhileWaiting;  // paused during the wait before the request is repeated
};

class RepeatedDownloadExpiryTest : public ::testing::TestWithParam<RepeatExpiryCase> {};

TEST_P(RepeatedDownloadExpiryTest, endsWithARowNamingTheEntryAndNoDownloadLeft)
{
    const RepeatExpiryCase& c = GetParam();
    ClipKindsRig rig({kClip});
    // The first conversion writes nothing, which makes the engine download the clip once more;
    // later conversions write the converted file.
    int conversions = 0;
    rig.h.fakeInterpreters.onRun = [&](const QString&) {
        if (++conversions > 1)
            WriteWholeFile(WorkFilePath(rig.folder, kConvertedFile), "converted");
    };
    rig.Start();
    rig.Finish();
    ASSERT_EQ(rig.h.fakeDownloader.starts.size(), 2) << "downloaded once more after a conversion that made nothing\n"
                                                     << rig.Rows();
    // After the first conversion the entry lives only in the engine, so losing it silently would
    // leave no trace.
    ASSERT_FALSE(rig.h.QueueAddresses().contains(kPage1)) << "its row left with the first conversion";

    // From here the service never answers, so asking anew after the 403 cannot end well.
    rig.h.fakeHttp.answer = [](const QByteArray&) { return HttpReply::NoAnswer(); };
    rig.h.fakeDownloader.fail(DownloadFailure::HttpStatus, 403);
    rig.h.manualTimers.settle();
    ASSERT_EQ(rig.h.engine.phase(), Phase::WaitingToRetry) << rig.Rows();
    // This click pauses while the engine waits to retry.
    if (c.pauseWhileWaiting)
        rig.h.Click();
    // The clock moves in two steps, through the wait and then well beyond it, so the repeated
    // request has time to end unanswered.
    rig.h.manualTimers.advance(5000);
    rig.h.manualTimers.advance(30000);

    EXPECT_EQ(rig.h.engine.phase(), Phase::Idle) << rig.Rows();
    EXPECT_TRUE(rig.h.Rows().contains(kSkipped1)) << "the entry is out of the list and the store's mark is not set: "
                                                     "only a row can tell the user of it\n"
                                                  << rig.Rows();
    EXPECT_FALSE(rig.Files().contains(kDownloadFile)) << rig.Files().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    RepeatedDownload, RepeatedDownloadExpiryTest,
    ::testing::Values(RepeatExpiryCase{"serviceStaysSilent", false}, RepeatExpiryCase{"pausedWhileWaiting", true}),
    [](const ::testing::TestParamInfo<RepeatExpiryCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    DownloadFailure cause;
    QString reason;
};

class RefusedPlaylistTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedPlaylistTest, skipsTheEntryAtOnceWithARowNamingWhy)
{
    const RefusalCase& c = GetParam();
    ClipKindsRig rig({kClip});
    rig.Start();
    // The refusal carries no HTTP status, so 0 is passed.
    rig.h.fakeDownloader.fail(c.cause, 0);
    rig.h.manualTimers.settle();

    // Nothing is retried: the reason row and the skip row come straight after the download row,
    // followed by the next entry's download.
    EXPECT_EQ(rig.h.Rows(), (QStringList{kStartedRow, kDownloadingRow, c.reason, kSkipped1, kDownloadingRow}));
    EXPECT_EQ(rig.h.fakeHttp.requests.size(), 2) << "the next entry is asked for at once";
    // The refused entry's download file is gone; the one file left belongs to the second entry.
    EXPECT_EQ(rig.Files(), QStringList{kDownloadFile}) << "only the next entry's download";
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, RefusedPlaylistTest,
    ::testing::Values(
        RefusalCase{"live", DownloadFailure::LivePlaylist,
                    QStringLiteral("视频地址是直播流（HLS播放列表没有结束标记），无法下载，已跳过该视频！")},
        RefusalCase{"sampleAesOrDrm", DownloadFailure::ProtectedPlaylist,
                    QStringLiteral("视频受加密保护（SAMPLE-AES或DRM），无法下载，已跳过该视频！")},
        RefusalCase{"dash", DownloadFailure::DashManifest,
                    QStringLiteral("视频地址是DASH清单，暂不支持，已跳过该视频！")},
        RefusalCase{"unusable", DownloadFailure::UnusablePlaylist,
                    QStringLiteral("视频地址是无法使用的HLS播放列表（过大、为空或格式错误），已跳过该视频！")}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

const QString kPart1 = QStringLiteral("http://cdn.example.com/1-1.flv");
const QString kPart2 = QStringLiteral("https://cdn.example.com/1-2.flv");
const QString kPart3 = QStringLiteral("http://cdn2.example.com/1-3.flv");
// The parts are separated by '|' and mix schemes and hosts.
const QString kParts = kPart1 + QLatin1Char('|') + kPart2 + QLatin1Char('|') + kPart3;

TEST(ClipInPartsTest, eachPartIsFetchedInTurnShownInTheLabelThenJoinedAndNoPartFileOutlivesTheEntry)
{
    ClipKindsRig rig({kParts});
    // Each part probes as 3 s and the joined, converted clip as 9 s, which are the three parts
    // together.
    rig.h.fakeProbe.facts = [&rig](const QString& path) {
        return path.endsWith(kConvertedFile) ? Video(190, 9) : Video(240, 3);
    };
    rig.Start();
    for (int part = 0; part < 3; ++part) {
        ASSERT_EQ(rig.h.fakeDownloader.starts.size(), part + 1) << rig.Rows();
        // Each part reports 1024 KB and has 512 KB received. The label adds the finished parts, so
        // the second part shows 1024 + 512 = 1536 KB.
        rig.h.fakeDownloader.sizeKnown(1024 * 1024);
        rig.h.fakeDownloader.receivedBytes = 512 * 1024;
        rig.h.fakeDownloader.currentSpeed = 1024;
        rig.h.manualTimers.advance(1000);
        EXPECT_TRUE(rig.h.view.progress.contains(QStringLiteral("第%1/3段").arg(part + 1))) << rig.h.view.progress.toStdString();
        EXPECT_TRUE(rig.h.view.progress.contains(QStringLiteral("已经下载：%1KB").arg(part * 1024 + 512)))
            << "the label shows the whole clip: " << rig.h.view.progress.toStdString();
        rig.Finish();
    }

    const QList<DownloadRequest>& starts = rig.h.fakeDownloader.starts;
    ASSERT_EQ(starts.size(), 3);
    EXPECT_EQ(starts[0].sourceAddress, kPart1);
    EXPECT_EQ(starts[1].sourceAddress, kPart2);
    EXPECT_EQ(starts[2].sourceAddress, kPart3);
    EXPECT_NE(starts[0].targetFile, starts[1].targetFile);
    EXPECT_NE(starts[0].targetFile, WorkFilePath(rig.folder, kDownloadFile)) << "parts go to files of their own";
    ASSERT_EQ(rig.h.fakePrograms.runs.size(), 1);
    EXPECT_EQ(rig.h.fakePrograms.runs[0].program, QStringLiteral("ffmpeg"));
    // The join writes the whole clip into the usual download work file, where conversion picks it
    // up.
    EXPECT_EQ(rig.h.fakePrograms.runs[0].arguments.last(), WorkFilePath(rig.folder, kDownloadFile));
    EXPECT_TRUE(rig.h.Rows().contains(kFinishedRow)) << rig.Rows();
    EXPECT_EQ(rig.Files(), QStringList{kTitle + QStringLiteral(".flv")});
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{1, 0}));
}

TEST(ClipInPartsTest, aBreakOffInTheSecondPartResolvesAgainAndGoesOnWithThatPart)
{
    ClipKindsRig rig({kParts});
    rig.Start();
    rig.Finish();
    rig.h.fakeDownloader.breakOff();
    rig.h.manualTimers.settle();
    rig.h.manualTimers.advance(5000);

    // The second request re-resolves the first page; the next entry is not asked for yet.
    ASSERT_EQ(rig.h.fakeHttp.requests.size(), 2);
    ASSERT_EQ(rig.h.fakeDownloader.starts.size(), 3);
    EXPECT_EQ(rig.h.fakeDownloader.starts[2].sourceAddress, kPart2);
    // The third start retries the second part into that part's own file and does not start over
    // from the first part.
    EXPECT_EQ(rig.h.fakeDownloader.starts[2].targetFile, rig.h.fakeDownloader.starts[1].targetFile);
    EXPECT_TRUE(FileExists(rig.h.fakeDownloader.starts[0].targetFile)) << "the first part is kept";
}

TEST(ClipInPartsTest, aPieceThatIsNoWebAddressRefusesTheEntry)
{
    // The second piece uses ftp, so the whole entry is refused before any part is fetched.
    ClipKindsRig rig({kPart1 + QStringLiteral("|ftp://cdn.example.com/1-2.flv")});
    rig.Start();

    EXPECT_EQ(rig.h.Rows(), (QStringList{kStartedRow, kRefusedRow, kSkipped1, kDownloadingRow}));
    // The only start is the next entry's download.
    EXPECT_EQ(rig.h.fakeDownloader.starts.size(), 1);
}

TEST(ClipInPartsTest, aSkippedOrClosedEntryTakesItsPartFilesWithIt)
{
    {
        ClipKindsRig rig({kParts});
        rig.Start();
        rig.Finish();
        // A 404 in the second part skips the entry; the first part's file must go with it.
        rig.h.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);
        rig.h.manualTimers.settle();
        EXPECT_EQ(rig.Files(), QStringList{kDownloadFile}) << "only the next entry's download";
    }
    {
        ClipKindsRig rig({kParts});
        rig.Start();
        rig.Finish();
        // Closing the engine here must remove both part files.
        ASSERT_EQ(rig.Files().size(), 2) << "the first part and the second under way";
        rig.h.engine.close();
        EXPECT_EQ(rig.Files(), QStringList{});
    }
}

// A body cut short by a host that names no length ends like a whole one; the
// clip's header still says how long it is.
TEST(DownloadCheckTest, aDownloadShorterThanItsHeaderSaysIsABreakOffAndFetchedAgain)
{
    ClipKindsRig rig({kClip});
    int probes = 0;
    // The first probe finds 4.9 s against a stated 10 s, which counts as cut short. The second
    // probe finds the full 10 s.
    rig.download = [&probes](const QString&) {
        VideoFacts facts = Video(240, ++probes == 1 ? 4.9 : 10);
        facts.statedDuration = 10;
        return facts;
    };
    // The converted file then agrees with the full 10 s.
    rig.length = 10;
    rig.Start();
    rig.Finish();

    EXPECT_EQ(rig.h.engine.phase(), Phase::WaitingToRetry) << rig.Rows();
    // No script ran, so the cut file never reached conversion.
    EXPECT_TRUE(rig.h.fakeInterpreters.scripts.isEmpty()) << "a cut download is not converted";
    // After the wait the same clip is fetched again.
    rig.h.manualTimers.advance(5000);
    ASSERT_EQ(rig.h.fakeDownloader.starts.size(), 2);
    rig.Finish();

    EXPECT_TRUE(rig.h.Rows().contains(kFinishedRow)) << rig.Rows();
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace quenda
