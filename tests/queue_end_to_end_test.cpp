#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/batch_controller.h"
#include "engine/download_monitor.h"
#include "download/downloader.h"
#include "platform/file_system.h"
#include "queue/video_queue.h"
#include "tests/support/crop_tools.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/parse_replies.h"

// Whole queues from the start click to finished files: the real window,
// timers, HTTP client, download component, interpreter runner and ffmpeg,
// with the parsing service and the clip server on loopback.
namespace quenda {
namespace {

using testing::CollapseWaitRows;
using testing::E2eRig;
using testing::kDoneSuffix;
using testing::kWaitRow;
using testing::PumpUntil;
using testing::ParseReply;
using testing::ProbeVideoSize;
using testing::ReadProgressLine;

constexpr int kQueueRunMs = 180000;  // generous: machines are shared
const QString kStarted = QStringLiteral("引擎已启动！");
const QString kDownloading = QStringLiteral("正在建立下载！");
const QString kSkipped = QStringLiteral("下载重连超过20次，已跳过该视频！");
const QString kRefused = QStringLiteral("该链接不符合规则，已跳过！");
const QString kPaused = QStringLiteral("暂停！");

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

class QueueEndToEndTest : public ::testing::Test {
protected:
    QueueEndToEndTest()
    {
        rig.UseFragmentsOf(QString::fromUtf8(QUENDA_BUILD_DIR));
        rig.WireLoopTimer();
        rig.WireProgressTimer();
    }

    // The rows with each run of wait rows shown once, one row a line.
    std::string Rows() const { return Lines(CollapseWaitRows(rig.h.LogMessages())); }
    static std::string Lines(const QStringList& rows) { return rows.join(QLatin1Char('\n')).toStdString(); }

    void ExpectRows(const QStringList& expected) const
    {
        EXPECT_TRUE(CollapseWaitRows(rig.h.LogMessages()) == expected)
            << "rows:\n" << Rows() << "\n\nexpected:\n" << Lines(expected);
    }

    void ExpectNothingLeftBehind(const QStringList& finishedFiles)
    {
        EXPECT_EQ(rig.SaveFolderFiles(), finishedFiles) << "no work file is left";
        EXPECT_TRUE(rig.interpreters.running().isEmpty()) << "no interpreter still runs";
        EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
        EXPECT_EQ(rig.h.messages.shown.size(), 1);
        EXPECT_FALSE(rig.h.window.progressTimer->isActive());
        EXPECT_FALSE(rig.h.window.loopTimer->isActive());
    }

    E2eRig rig;
};

TEST_F(QueueEndToEndTest, threeClipsBecomeThreeFilesCroppedForTheirSitesAndNamedAfterTheirTitles)
{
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
    // The first clip takes a few seconds, so the label shows it arriving.
    rig.server.ServeClip(entries[0].clipPath, clip, int(clip.size()) * 2 / 5);
    for (std::size_t i = 1; i < entries.size(); ++i)
        rig.server.ServeClip(entries[i].clipPath, clip);
    for (std::size_t i = 0; i < entries.size(); ++i)
        rig.server.ParseAs(Page(int(i) + 1),
                           ParseReply(rig.server.ClipAddress(entries[i].clipPath), entries[i].title));
    rig.h.LoadQueue({Page(1), Page(2), Page(3)});
    bool labelShowedTransfer = false;
    QObject::connect(rig.h.window.progressTimer, &QTimer::timeout, &rig.h.window, [&] {
        const auto line = ReadProgressLine(rig.h.window.progressLabel->text());
        labelShowedTransfer |= line && line->speedKb > 0 && line->percent > 0 && line->percent < 100;
    });

    ASSERT_TRUE(rig.RunQueue(kQueueRunMs)) << Rows();

    QStringList expectedRows{kStarted};
    QStringList finished;
    for (const Entry& entry : entries) {
        expectedRows << kDownloading << kWaitRow << entry.title + kDoneSuffix;
        finished << entry.title + QStringLiteral(".flv");
    }
    expectedRows << kPaused;
    ExpectRows(expectedRows);
    finished.sort();
    ExpectNothingLeftBehind(finished);
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.title.toStdString());
        EXPECT_EQ(ProbeVideoSize(rig.InSaveFolder(entry.title + QStringLiteral(".flv"))),
                  QSize(320, entry.croppedHeight));
    }
    for (int record = 1; record <= 3; ++record)
        EXPECT_EQ(rig.StoreMark(record), 1) << "record " << record;
    EXPECT_TRUE(labelShowedTransfer);
    EXPECT_EQ(rig.server.ParsedPages(), Pages(3));
    EXPECT_EQ(rig.download.Count(DownloadEvent::BrokeOff), 0);
}

TEST_F(QueueEndToEndTest, faultsOnTheWayEndEachEntryFinishedOrSkippedAndLoseNothingElse)
{
    const QByteArray clip = rig.MakeClip(QSize(320, 240));
    ASSERT_FALSE(clip.isEmpty());
    const QString broken = QStringLiteral("坏视频");
    const QString good = QStringLiteral("好视频");
    // 1: the page is gone; the parsing service answers 404.
    // 2: the clip server sends its headers and then nothing.
    rig.server.ServeStall("/stall/clip.flv", 400000);
    rig.server.ParseAs(Page(2),
                       ParseReply(rig.server.ClipAddress("/stall/clip.flv"), QStringLiteral("卡住")));
    // 3: the clip is no video, so the converter makes nothing of it.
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

    ASSERT_TRUE(rig.RunQueue(kQueueRunMs)) << Rows();

    const QString skippedEntry = QStringLiteral("已跳过的视频：");
    const QStringList expectedRows{
        kStarted,
        kRefused, skippedEntry + Page(1),
        kDownloading, kSkipped, skippedEntry + QStringLiteral("卡住 ") + Page(2),
        // One more download after the first failed conversion, then the entry is given up.
        kDownloading, kWaitRow, broken + QStringLiteral(" 视频转换失败（没有生成转换文件）！"),
        kDownloading, kWaitRow, broken + QStringLiteral(" 视频转换失败（没有生成转换文件）！"),
        broken + QStringLiteral(" 视频转换失败，已跳过该视频！"), skippedEntry + broken + QLatin1Char(' ') + Page(3),
        kRefused, skippedEntry + Page(4),
        kDownloading, kWaitRow, good + kDoneSuffix,
        kPaused,
    };
    ExpectRows(expectedRows);
    ExpectNothingLeftBehind({good + QStringLiteral(".flv")});
    EXPECT_EQ(ProbeVideoSize(rig.InSaveFolder(good + QStringLiteral(".flv"))), QSize(320, 140));
    // Only the entry whose finished file is in place carries the mark.
    const std::vector<int> expectedMarks = {0, 0, 0, 0, 1};
    for (int record = 1; record <= 5; ++record)
        EXPECT_EQ(rig.StoreMark(record), expectedMarks[std::size_t(record) - 1]) << "record " << record;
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
        rig.UseFragmentsOf(QString::fromUtf8(QUENDA_BUILD_DIR));
        rig.WireLoopTimer();
        rig.WireProgressTimer();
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
        ToggleEngine(first.h.engine);
        ASSERT_TRUE(PumpUntil([&] { return FileExists(first.InSaveFolder(finishedFile(3))); }, kQueueRunMs))
            << CollapseWaitRows(first.h.LogMessages()).join(QLatin1Char('\n')).toStdString();
        // What the close button does before the program ends.
        first.h.queue.close();
        StopDownload(first.h.engine);

        QStringList firstFiles{finishedFile(1), finishedFile(2), finishedFile(3)};
        firstFiles.sort();
        EXPECT_EQ(first.SaveFolderFiles(), firstFiles);
        for (int record = 1; record <= 5; ++record)
            EXPECT_EQ(first.StoreMark(record), record <= 3 ? 1 : 0) << "record " << record;
        firstRunFetches = fetches(first);
        EXPECT_EQ(first.server.ParsedPages(), Pages(3));
    }

    E2eRig second(workspace.path());
    serve(second);
    ASSERT_TRUE(second.h.queue.load());
    EXPECT_EQ(second.h.QueueAddresses(), (QStringList{Page(4), Page(5)}));
    EXPECT_EQ(second.h.window.queueGroup->title(), QStringLiteral("视频地址（剩余2个）"));

    ASSERT_TRUE(second.RunQueue(kQueueRunMs));

    EXPECT_EQ(CollapseWaitRows(second.h.LogMessages()),
              (QStringList{kStarted, kDownloading, kWaitRow, titles[3] + kDoneSuffix, kDownloading, kWaitRow,
                           titles[4] + kDoneSuffix, kPaused}));
    QStringList allFiles;
    for (int n = 1; n <= 5; ++n)
        allFiles << finishedFile(n);
    allFiles.sort();
    EXPECT_EQ(second.SaveFolderFiles(), allFiles) << "no second copy, no work file";
    for (int record = 1; record <= 5; ++record)
        EXPECT_EQ(second.StoreMark(record), 1) << "record " << record;
    secondRunFetches = fetches(second);
    EXPECT_EQ(firstRunFetches, (std::vector<int>{1, 1, 1, 0, 0}));
    EXPECT_EQ(secondRunFetches, (std::vector<int>{0, 0, 0, 1, 1}));
    EXPECT_EQ(second.server.ParsedPages(), (std::vector<std::string>{Page(4).toStdString(),
                                                                      Page(5).toStdString()}));
}

}  // namespace
}  // namespace quenda
