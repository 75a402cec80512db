#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/crop_tools.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/parse_replies.h"

// Whole queues from the start click to finished files: the real HTTP client,
// download component, interpreter runner, ffmpeg and ffprobe, with the
// parsing service and the clip server on loopback.
namespace quenda {
namespace {

using testing::CollapseWaitRows;
using testing::E2eRig;
using testing::kDoneSuffix;
using testing::kDownloadingRow;
using testing::kPausedRow;
using testing::kRefusedRow;
using testing::kStallRow;
using testing::kStartedRow;
using testing::kWaitRow;
using testing::ParseReply;
using testing::ProbeVideoSize;
using testing::ReadProgressLine;
using testing::SkippedRow;
using Kind = testing::ObservedDownloader::Kind;

constexpr int kQueueRunMs = 60000;  // generous: machines are shared; it only bounds a failure

QString Page(int n)
{
    return QStringLiteral("http://www.page.test/play/%1.html").arg(n);
}

std::vector<std::string> Pages(int count)
{
    std::vector<std::string> pages;
    for (int n = 1; n <= count; ++n)
        pages.push_back(Page(n).toStdString());
    return pages;
}

std::string Lines(const QStringList& rows)
{
    return rows.join(QLatin1Char('\n')).toStdString();
}

// The rows with each run of heartbeat rows shown once.
std::string Rows(const E2eRig& rig)
{
    return Lines(CollapseWaitRows(rig.h.Rows()));
}

// Each conversion shows at least one heartbeat row: a conversion's rows
// begin with one, collapsed or not.
void ExpectRows(const E2eRig& rig, const QStringList& expected)
{
    EXPECT_TRUE(CollapseWaitRows(rig.h.Rows()) == expected) << "rows:\n" << Rows(rig) << "\n\nexpected:\n"
                                                            << Lines(expected);
}

void ExpectNothingLeftBehind(E2eRig& rig, const QStringList& finishedFiles)
{
    EXPECT_EQ(rig.SaveFolderFiles(), finishedFiles) << "no work file is left";
    EXPECT_TRUE(rig.interpreters.running().isEmpty()) << "no interpreter still runs";
    EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
    EXPECT_EQ(rig.h.view.told.size(), 1);
    EXPECT_EQ(rig.h.manualTimers.armedCount(), 0) << "no tick, no wait";
}

TEST(QueueEndToEndTest, threeClipsBecomeThreeFilesCroppedForTheirSitesAndNamedAfterTheirTitles)
{
    E2eRig rig;
    const QByteArray clip = rig.MakeClip(QSize(320, 240));
    ASSERT_FALSE(clip.isEmpty());
    struct Entry {
        std::string clipPath;
        QString title;
        int croppedHeight;
    };
    const std::vector<Entry> entries = {
        {"/brtn.cn/evening.flv", QStringLiteral("北京晚间新闻"), 160},
        {"/v1.cn/music.flv", QStringLiteral("第一音乐"), 140},
        {"/clips/other.flv", QStringLiteral("普通片段"), 190},
    };
    // The first clip takes about a second and a half, so the label shows it arriving.
    rig.server.ServeClip(entries[0].clipPath, clip, int(clip.size()) * 2 / 3);
    for (std::size_t i = 1; i < entries.size(); ++i)
        rig.server.ServeClip(entries[i].clipPath, clip);
    for (std::size_t i = 0; i < entries.size(); ++i)
        rig.server.ParseAs(Page(int(i) + 1), ParseReply(rig.server.ClipAddress(entries[i].clipPath), entries[i].title));
    rig.h.LoadQueue({Page(1), Page(2), Page(3)});

    ASSERT_TRUE(rig.RunQueue(kQueueRunMs)) << Rows(rig);

    QStringList expectedRows{kStartedRow};
    QStringList finished;
    for (const Entry& entry : entries) {
        expectedRows << kDownloadingRow << kWaitRow << entry.title + kDoneSuffix;
        finished << entry.title + QStringLiteral(".flv");
    }
    expectedRows << rig.h.BatchSummary(3, 0) << kPausedRow;
    ExpectRows(rig, expectedRows);
    finished.sort();
    ExpectNothingLeftBehind(rig, finished);
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.title.toStdString());
        EXPECT_EQ(ProbeVideoSize(rig.InSaveFolder(entry.title + QStringLiteral(".flv"))),
                  QSize(320, entry.croppedHeight));
    }
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{1, 1, 1}));
    bool labelShowedTransfer = false;
    for (const QString& label : rig.pump.progressLines) {
        const auto line = ReadProgressLine(label);
        labelShowedTransfer |= line && line->speedKb > 0 && line->percent > 0 && line->percent < 100;
    }
    EXPECT_TRUE(labelShowedTransfer) << Lines(rig.pump.progressLines);
    EXPECT_EQ(rig.server.ParsedPages(), Pages(3));
    EXPECT_EQ(rig.download.Count(Kind::BrokeOff), 0);
}

TEST(QueueEndToEndTest, faultsOnTheWayEndEachEntryFinishedOrSkippedAndLoseNothingElse)
{
    E2eRig rig;
    const QByteArray clip = rig.MakeClip(QSize(320, 240));
    ASSERT_FALSE(clip.isEmpty());
    const QString broken = QStringLiteral("坏视频");
    const QString good = QStringLiteral("好视频");
    // 1: the page is gone; the parsing service answers 404.
    // 2: the clip server sends its headers and then nothing.
    rig.server.ServeStall("/stall/clip.flv", 400000);
    rig.server.ParseAs(Page(2), ParseReply(rig.server.ClipAddress("/stall/clip.flv"), QStringLiteral("卡住")));
    // 3: the clip is no video: nothing can be cut from it.
    rig.server.ServeClip("/zol.com.cn/broken.flv", QByteArray(8192, 'x'));
    rig.server.ParseAs(Page(3), ParseReply(rig.server.ClipAddress("/zol.com.cn/broken.flv"), broken));
    // 4: the reply names the clip but no title.
    const QByteArray untitled =
        "<script>var clipurl = \"" + rig.server.ClipAddress("/clips/4.flv").toUtf8() + "\";</script>";
    rig.server.ParseAs(Page(4), {untitled, QByteArrayLiteral("text/html")});
    // 5: all is well.
    rig.server.ServeClip("/v1.cn/good.flv", clip);
    rig.server.ParseAs(Page(5), ParseReply(rig.server.ClipAddress("/v1.cn/good.flv"), good));
    rig.h.LoadQueue({Page(1), Page(2), Page(3), Page(4), Page(5)});

    ASSERT_TRUE(rig.RunQueue(kQueueRunMs)) << Rows(rig);

    const QString noVideo = broken + QStringLiteral(" 视频转换失败（下载的文件不是视频）！");
    ExpectRows(rig, {
                        kStartedRow,
                        kRefusedRow, SkippedRow(Page(1)),
                        kDownloadingRow, kStallRow, SkippedRow(Page(2), QStringLiteral("卡住")),
                        // One more download after the first, then the entry is given up.
                        kDownloadingRow, noVideo,
                        kDownloadingRow, noVideo,
                        broken + QStringLiteral(" 视频转换失败，已跳过该视频！"), SkippedRow(Page(3), broken),
                        kRefusedRow, SkippedRow(Page(4)),
                        kDownloadingRow, kWaitRow, good + kDoneSuffix,
                        rig.h.BatchSummary(1, 4), kPausedRow,
                    });
    ExpectNothingLeftBehind(rig, {good + QStringLiteral(".flv")});
    EXPECT_EQ(ProbeVideoSize(rig.InSaveFolder(good + QStringLiteral(".flv"))), QSize(320, 140));
    // Only the entry whose finished file is in place carries the mark.
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_EQ(rig.server.ParsedPages(), Pages(5)) << "each entry is resolved once";
    EXPECT_EQ(rig.server.RequestsFor("/stall/clip.flv"), 1);
    EXPECT_EQ(rig.server.RequestsFor("/zol.com.cn/broken.flv"), 2);
    EXPECT_EQ(rig.server.RequestsFor("/clips/4.flv"), 0);
    EXPECT_EQ(rig.server.RequestsFor("/v1.cn/good.flv"), 1);
}

// A run closed after its third finished file and started again in the same
// workspace goes on with the two entries still to do.
TEST(QueueRestartEndToEndTest, aRunClosedAfterItsThirdFinishedFileGoesOnWithTheRemainingTwo)
{
    QTemporaryDir workspace;
    ASSERT_TRUE(workspace.isValid());
    const QStringList titles = {QStringLiteral("第一集"), QStringLiteral("第二集"), QStringLiteral("第三集"),
                                QStringLiteral("第四集"), QStringLiteral("第五集")};
    const auto clipPath = [](int n) { return "/clips/" + std::to_string(n) + ".flv"; };
    const auto finishedFile = [&titles](int n) { return titles[n - 1] + QStringLiteral(".flv"); };
    QByteArray clip;
    // Per clip, how often it was fetched in each run.
    std::vector<int> firstRunFetches;
    std::vector<int> secondRunFetches;

    const auto serve = [&](E2eRig& rig) {
        for (int n = 1; n <= 5; ++n) {
            rig.server.ServeClip(clipPath(n), clip);
            rig.server.ParseAs(Page(n), ParseReply(rig.server.ClipAddress(clipPath(n)), titles[n - 1]));
        }
    };
    const auto fetches = [&](const E2eRig& rig) {
        std::vector<int> counts;
        for (int n = 1; n <= 5; ++n)
            counts.push_back(rig.server.RequestsFor(clipPath(n)));
        return counts;
    };

    {
        E2eRig first(workspace.path());
        clip = first.MakeClip(QSize(320, 240));
        ASSERT_FALSE(clip.isEmpty());
        serve(first);
        first.h.LoadQueue({Page(1), Page(2), Page(3), Page(4), Page(5)});
        first.h.Click();
        ASSERT_TRUE(first.pump.Until([&] { return FileExists(first.InSaveFolder(finishedFile(3))); }, kQueueRunMs))
            << Rows(first);
        // What the close button does before the program ends.
        first.h.queue.close();
        first.h.engine.close();

        QStringList firstFiles{finishedFile(1), finishedFile(2), finishedFile(3)};
        firstFiles.sort();
        EXPECT_EQ(first.SaveFolderFiles(), firstFiles);
        EXPECT_EQ(first.h.Marks(), (std::vector<int>{1, 1, 1, 0, 0}));
        firstRunFetches = fetches(first);
        EXPECT_EQ(first.server.ParsedPages(), Pages(3));
    }

    E2eRig second(workspace.path());
    serve(second);
    ASSERT_EQ(second.h.queue.load(second.h.Path(QStringLiteral("max.edb"))), VideoQueue::LoadResult::Loaded);
    EXPECT_EQ(second.h.QueueAddresses(), (QStringList{Page(4), Page(5)}));
    EXPECT_EQ(second.h.queue.count(), 2);

    ASSERT_TRUE(second.RunQueue(kQueueRunMs)) << Rows(second);

    ExpectRows(second, {kStartedRow, kDownloadingRow, kWaitRow, titles[3] + kDoneSuffix, kDownloadingRow, kWaitRow,
                        titles[4] + kDoneSuffix, second.h.BatchSummary(2, 0), kPausedRow});
    QStringList allFiles;
    for (int n = 1; n <= 5; ++n)
        allFiles << finishedFile(n);
    allFiles.sort();
    EXPECT_EQ(second.SaveFolderFiles(), allFiles) << "no second copy, no work file";
    EXPECT_EQ(second.h.Marks(), (std::vector<int>{1, 1, 1, 1, 1}));
    secondRunFetches = fetches(second);
    EXPECT_EQ(firstRunFetches, (std::vector<int>{1, 1, 1, 0, 0}));
    EXPECT_EQ(secondRunFetches, (std::vector<int>{0, 0, 0, 1, 1}));
    EXPECT_EQ(second.server.ParsedPages(), (std::vector<std::string>{Page(4).toStdString(), Page(5).toStdString()}));
}

}  // namespace
}  // namespace quenda
