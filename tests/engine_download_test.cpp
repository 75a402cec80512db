#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "platform/file_system.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// The transfer of the entry's clip: the progress monitor once a second, a
// stall, a break-off, a refusal, a folder that goes away, and the end.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kSkipped1 = QStringLiteral("已跳过的视频：标题1 http://page/1");

QString Label(qint64 speedKb, qint64 amountKb, const QString& percent)
{
    const QString gap(11, QLatin1Char(' '));
    return QStringLiteral(" 下载速度：") + QString::number(speedKb) + QStringLiteral("KB") + gap +
           QStringLiteral("已经下载：") + QString::number(amountKb) + QStringLiteral("KB") + gap +
           QStringLiteral("进度：") + percent + QStringLiteral("%");
}

QString Completed(qint64 amountKb)
{
    const QString gap(11, QLatin1Char(' '));
    return QStringLiteral("下载速度：0KB") + gap + QStringLiteral("已经下载：") + QString::number(amountKb) +
           QStringLiteral("KB") + gap + QStringLiteral("进度：100%");
}

class EngineDownloadTest : public ::testing::Test {
protected:
    // Queue "page/1".."page/n"; each resolves to clip N with the title 标题N.
    void StartWithEntries(int entries)
    {
        QStringList pages;
        for (int i = 1; i <= entries; ++i)
            pages << QStringLiteral("http://page/%1").arg(i);
        h.LoadQueue(pages);
        folder = h.ChooseSaveFolder();
        h.fakeHttp.answer = [](const QByteArray& address) {
            const QString n = QString::fromLatin1(address.mid(address.indexOf("page/") + 5, 1));
            return testing::ParseReply(QStringLiteral("http://clips/%1.flv").arg(n), QStringLiteral("标题") + n);
        };
        h.Click();
        h.manualTimers.settle();
        h.view.rows.removeFirst();  // the start's own row
    }
    void Ticks(int count) { h.manualTimers.advance(1000LL * count); }
    QString DownloadFile() const { return WorkFilePath(folder, kDownloadFile); }

    EngineHarness h;
    QString folder;
};

TEST_F(EngineDownloadTest, startAsksForTheClipIntoTheWorkFileAndArmsTheMonitor)
{
    StartWithEntries(1);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    const DownloadRequest& request = h.fakeDownloader.starts[0];
    EXPECT_EQ(request.sourceAddress, QStringLiteral("http://clips/1.flv"));
    EXPECT_EQ(request.targetFile, folder + QStringLiteral("/原视频.flv"));
    EXPECT_EQ(request.maxConnections, 5);
    EXPECT_EQ(request.ftpLogin.user, QStringLiteral("anonymous"));
    EXPECT_TRUE(request.ftpLogin.password.contains(QLatin1Char('@')));
    EXPECT_EQ(h.Rows(), QStringList{kDownloadingRow});
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 1000) << "the monitor ticks once a second";
}

TEST_F(EngineDownloadTest, aStallIsGivenUpAtItsTwentiethTickAndTheNextEntryResolved)
{
    StartWithEntries(2);
    WriteWholeFile(DownloadFile(), "partial");
    Ticks(19);
    EXPECT_EQ(h.Rows(), QStringList{kDownloadingRow});
    EXPECT_EQ(h.view.progress, Label(0, 0, QStringLiteral("0")));

    Ticks(1);
    EXPECT_EQ(h.Rows(), (QStringList{kDownloadingRow, kStallRow, kSkipped1, kDownloadingRow}));
    EXPECT_FALSE(FileExists(DownloadFile()));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    EXPECT_EQ(h.fakeDownloader.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
    EXPECT_EQ(h.fakeDownloader.stops, 1) << "the abandoned transfer was ended before the next began";
    // The next transfer's own stall is counted from its start.
    Ticks(19);
    EXPECT_EQ(h.Rows().size(), 4);
}

TEST_F(EngineDownloadTest, dataAtLeastOnceInNineteenTicksIsNeverSkipped)
{
    StartWithEntries(1);
    for (int round = 0; round < 5; ++round) {
        h.fakeDownloader.currentSpeed = 0;
        Ticks(18);
        h.fakeDownloader.currentSpeed = 512;  // below a kilobyte still counts as data
        Ticks(1);
    }
    EXPECT_EQ(h.Rows(), QStringList{kDownloadingRow});
}

TEST_F(EngineDownloadTest, labelShowsWholeKilobytesAndTheDefaultFormOfThePercentage)
{
    StartWithEntries(1);
    const struct {
        qint64 size;  // the transfer's size notice; 0 for none
        qint64 received;
        qint64 speed;
        QString expected;
    } rows[] = {
        {1024 * 1024, 512 * 1024, 1500, Label(1, 512, QStringLiteral("50"))},
        {1000, 125, 0, Label(0, 0, QStringLiteral("12.5"))},
        // Sizes beyond 32 bits keep their value.
        {6LL << 30, 3LL << 30, 1 << 20, Label(1024, 3LL << 20, QStringLiteral("50"))},
        // A size notice smaller than what arrived never shows more than the whole.
        {1024, 4096, 0, Label(0, 4, QStringLiteral("100"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected.toStdString());
        h.fakeDownloader.sizeKnown(row.size);
        h.fakeDownloader.receivedBytes = row.received;
        h.fakeDownloader.currentSpeed = row.speed;
        Ticks(1);
        EXPECT_EQ(h.view.progress, row.expected);
    }
}

TEST_F(EngineDownloadTest, aNewDownloadShowsNoPercentageUntilItsOwnSizeIsKnown)
{
    StartWithEntries(2);
    // The first clip's size came; it stalls and the second download begins.
    h.fakeDownloader.sizeKnown(1024);
    Ticks(20);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    h.fakeDownloader.receivedBytes = 8192;
    h.fakeDownloader.currentSpeed = 2048;
    Ticks(1);
    EXPECT_EQ(h.view.progress, Label(2, 8, QStringLiteral("0")));
    h.fakeDownloader.sizeKnown(16384);
    Ticks(1);
    EXPECT_EQ(h.view.progress, Label(2, 8, QStringLiteral("50")));
}

TEST_F(EngineDownloadTest, aSkipThatEmptiesTheListPausesAndTheMonitorStaysOff)
{
    StartWithEntries(1);
    Ticks(20);
    EXPECT_EQ(h.Rows(), (QStringList{kDownloadingRow, kStallRow, kSkipped1, h.BatchSummary(0, 1), kPausedRow}));
    EXPECT_EQ(h.view.told, QStringList{QStringLiteral("检测到视频地址为空，无法继续进行！")});
    EXPECT_EQ(h.manualTimers.armedCount(), 0);
}

TEST_F(EngineDownloadTest, aSkipWhilePausedLeavesTheNextEntryAlone)
{
    StartWithEntries(2);
    h.Click();  // pause
    Ticks(20);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_EQ(h.manualTimers.armedCount(), 0);
    EXPECT_EQ(h.Rows(), (QStringList{kDownloadingRow, kPausedRow, kStallRow, kSkipped1}));
}

TEST_F(EngineDownloadTest, aBreakOffIsRetriedAfterFiveSecondsByAskingForTheSameEntryAgain)
{
    StartWithEntries(2);
    Ticks(3);
    h.fakeDownloader.breakOff();
    // The monitor rests while the retry waits: no stall is counted meanwhile.
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 5000);
    EXPECT_EQ(h.fakeHttp.requests.size(), 1);
    // Another folder chosen meanwhile is for the next entry; this one goes on where it began.
    h.ChooseSaveFolder(h.Path(QStringLiteral("other")));
    h.manualTimers.advance(5000);
    ASSERT_EQ(h.fakeHttp.requests.size(), 2);
    EXPECT_TRUE(h.fakeHttp.requests[1].contains("page/1"));
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    EXPECT_EQ(h.fakeDownloader.starts[1].sourceAddress, QStringLiteral("http://clips/1.flv"));
    EXPECT_EQ(h.fakeDownloader.starts[1].targetFile, DownloadFile()) << "into the same file, to go on there";
    EXPECT_EQ(h.Rows(), (QStringList{kDownloadingRow, kDownloadingRow}));
    EXPECT_EQ(h.QueueAddresses().size(), 2);
}

TEST_F(EngineDownloadTest, theFourthBreakOffInARowGivesTheEntryUpWithTheLastCause)
{
    const struct {
        const char* name;
        int lastStatus;
        QString row;
    } rows[] = {
        {"resets", 0, QStringLiteral("下载连接多次中断，已跳过该视频！")},
        {"serverErrors", 500, QStringLiteral("下载多次失败（HTTP 500），已跳过该视频！")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness fresh;
        fresh.LoadQueue({QStringLiteral("http://page/1")});
        const QString saveFolder = fresh.ChooseSaveFolder();
        fresh.AnswerEveryPageWith(QStringLiteral("http://clips/1.flv"), QStringLiteral("断线"));
        fresh.Start();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            fresh.fakeDownloader.breakOff(row.lastStatus);
            fresh.manualTimers.advance(5000);
        }
        WriteWholeFile(WorkFilePath(saveFolder, kDownloadFile), "partial");
        fresh.fakeDownloader.breakOff(row.lastStatus);
        fresh.manualTimers.settle();

        EXPECT_EQ(fresh.Rows(), (QStringList{kStartedRow, kDownloadingRow, kDownloadingRow, kDownloadingRow, kDownloadingRow,
                                             row.row, QStringLiteral("已跳过的视频：断线 http://page/1"),
                                             fresh.BatchSummary(0, 1), kPausedRow}));
        EXPECT_EQ(fresh.fakeHttp.requests.size(), 4) << "every retry resolves the entry again";
        EXPECT_FALSE(FileExists(WorkFilePath(saveFolder, kDownloadFile)));
        EXPECT_TRUE(fresh.QueueAddresses().isEmpty());
        EXPECT_EQ(fresh.manualTimers.armedCount(), 0);
    }
}

TEST_F(EngineDownloadTest, breakOffsCountInARowOnlyForTheSameEntry)
{
    StartWithEntries(2);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        h.fakeDownloader.breakOff();
        h.manualTimers.advance(5000);
    }
    Ticks(20);  // page/1 stalls for good
    ASSERT_EQ(h.fakeDownloader.starts.last().sourceAddress, QStringLiteral("http://clips/2.flv"));
    h.fakeDownloader.breakOff();
    h.manualTimers.advance(5000);
    EXPECT_EQ(h.fakeDownloader.starts.last().sourceAddress, QStringLiteral("http://clips/2.flv"))
        << "the next entry's first break-off is retried";
}

// The component gave the transfer up for good: the decision comes with the
// notice, without any tick of the monitor.
TEST_F(EngineDownloadTest, aFailedTransferIsDecidedAtOnceByItsCause)
{
    const struct {
        const char* name;
        DownloadFailure failure;
        qint64 detail;
        QString reason;  // the skip row, or the cause named in the pause row
        bool pauses;
    } rows[] = {
        {"notFound", DownloadFailure::HttpStatus, 404, QStringLiteral("下载失败（HTTP 404），已跳过该视频！"), false},
        // 403 and 410 are first taken for an expired address (engine_clip_kinds_test).
        {"unauthorized", DownloadFailure::HttpStatus, 401, QStringLiteral("下载失败（HTTP 401），已跳过该视频！"), false},
        {"folderGone", DownloadFailure::TargetUnwritable, ENOENT, QStringLiteral("No such file or directory"), true},
        {"noPermission", DownloadFailure::TargetUnwritable, EACCES, QStringLiteral("Permission denied"), true},
        {"diskFull", DownloadFailure::TargetUnwritable, ENOSPC, QStringLiteral("No space left on device"), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness g;
        g.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        const QString saveFolder = g.ChooseSaveFolder();
        g.fakeHttp.answer = [](const QByteArray& address) {
            return address.contains("page/1") ? testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一号"))
                                              : testing::ParseReply(QStringLiteral("http://clips/2.flv"), QStringLiteral("二号"));
        };
        g.Click();
        g.manualTimers.settle();
        WriteWholeFile(WorkFilePath(saveFolder, kDownloadFile), "partial");

        g.fakeDownloader.fail(row.failure, row.detail);
        g.manualTimers.settle();

        if (row.pauses) {
            EXPECT_EQ(g.Rows(), (QStringList{kStartedRow, kDownloadingRow,
                                             QStringLiteral("无法写入保存目录“") + saveFolder + QStringLiteral("”（") +
                                                 row.reason + QStringLiteral("），已暂停下载！")}));
            EXPECT_EQ(g.QueueAddresses(), (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}));
            EXPECT_FALSE(g.engine.running());
            EXPECT_FALSE(g.view.running);
            EXPECT_EQ(g.fakeDownloader.starts.size(), 1);
            EXPECT_EQ(g.manualTimers.armedCount(), 0);
        } else {
            EXPECT_EQ(g.Rows(), (QStringList{kStartedRow, kDownloadingRow, row.reason,
                                             QStringLiteral("已跳过的视频：一号 http://page/1"), kDownloadingRow}));
            EXPECT_EQ(g.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
            EXPECT_TRUE(g.engine.running());
            ASSERT_EQ(g.fakeDownloader.starts.size(), 2);
            EXPECT_EQ(g.fakeDownloader.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
            EXPECT_FALSE(FileExists(WorkFilePath(saveFolder, kDownloadFile)));
        }
        EXPECT_EQ(g.Marks(), (std::vector<int>{0, 0}));
        EXPECT_TRUE(g.fakeInterpreters.scripts.isEmpty());
    }
}

TEST_F(EngineDownloadTest, aStartAfterAnUnwritableFolderTakesTheSameEntryAgain)
{
    StartWithEntries(2);
    h.fakeDownloader.fail(DownloadFailure::TargetUnwritable, ENOENT);
    ASSERT_FALSE(h.engine.running());
    h.Click();
    h.manualTimers.settle();
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    EXPECT_EQ(h.fakeDownloader.starts[1].sourceAddress, QStringLiteral("http://clips/1.flv"));
    EXPECT_EQ(h.QueueAddresses().size(), 2);
}

TEST_F(EngineDownloadTest, aSaveFolderRemovedDuringTheDownloadPausesAtTheNextTickKeepingTheEntry)
{
    StartWithEntries(2);
    Ticks(3);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Ticks(1);
    EXPECT_EQ(h.Rows(), (QStringList{kDownloadingRow, QStringLiteral("无法写入保存目录“") + folder +
                                                       QStringLiteral("”（No such file or directory），已暂停下载！")}));
    EXPECT_EQ(h.QueueAddresses(), (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}));
    EXPECT_FALSE(h.engine.running());
    EXPECT_EQ(h.manualTimers.armedCount(), 0);
    EXPECT_EQ(h.fakeDownloader.stops, 1) << "the transfer into nowhere is ended";
    EXPECT_EQ(h.fakeDownloader.starts.size(), 1);
}

// The save folder went away under the transfer: the open file was written to
// the end but has no name any more.
TEST_F(EngineDownloadTest, aCompletedDownloadWhoseFolderIsGonePausesKeepingTheEntry)
{
    StartWithEntries(2);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    h.fakeDownloader.finish();
    h.manualTimers.settle();
    EXPECT_EQ(h.Rows().last(), QStringLiteral("无法写入保存目录“") + folder +
                                   QStringLiteral("”（No such file or directory），已暂停下载！"));
    EXPECT_EQ(h.QueueAddresses().size(), 2);
    EXPECT_EQ(h.Marks(), (std::vector<int>{0, 0}));
    EXPECT_FALSE(h.engine.running());
    EXPECT_TRUE(h.fakeInterpreters.scripts.isEmpty());
}

TEST_F(EngineDownloadTest, theCompletedLabelShowsThisClipsSize)
{
    const struct {
        const char* name;
        std::optional<qint64> sizeNotice;
        qint64 received;
        QString expected;
    } rows[] = {
        {"underOneKilobyteShowsZero", 1023, 1023, Completed(0)},
        {"theNoticeDecides", 3 * 1024 * 1024, 1024, Completed(3072)},
        {"withoutANoticeTheReceivedAmount", std::nullopt, 2048 + 100, Completed(2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness fresh;
        fresh.LoadQueue({QStringLiteral("http://page/1")});
        const QString saveFolder = fresh.ChooseSaveFolder();
        fresh.AnswerEveryPageWith(QStringLiteral("http://clips/1.flv"), QStringLiteral("一号"));
        fresh.Start();
        if (row.sizeNotice)
            fresh.fakeDownloader.sizeKnown(*row.sizeNotice);
        fresh.fakeDownloader.receivedBytes = row.received;
        WriteWholeFile(WorkFilePath(saveFolder, kDownloadFile), "clip");
        fresh.fakeDownloader.finish();
        EXPECT_EQ(fresh.view.progress, row.expected);
    }
}

}  // namespace
}  // namespace quenda
