/*
 * Tests how the engine reacts to what the download component reports once an item's transfer is
 * under way: size notices, break-offs, finishes and failures by cause. Each ItemCompletionTest
 * starts with two queued pages, a scripted parse service, and a running engine that has resolved
 * page/1 and started one transfer, with the download file already in the save folder. The tests
 * then drive the fake download's notify and fail calls. They check the queue, the database mark,
 * the log rows, the loop and progress timers, the start button and the crop scripts the fake
 * interpreters ran. Several tests finish once first, so that the crop job, which produces no
 * output, asks for the clip again; they then examine how that repeated download ends.
 */
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "engine/batch_controller.h"
#include "engine/clip_resolution.h"
#include "engine/download_monitor.h"
#include "engine/item_completion.h"
#include "postproc/work_files.h"
#include "download/downloader.h"
#include "platform/file_system.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

namespace quenda {
namespace {

using testing::EngineHarness;

// Builds the label text the engine must show at completion, character for character: zero speed,
// the amount in kilobytes and 100 percent progress.
QString Completed(qint64 amountKb)
{
    // Eleven spaces separate the three parts, so any change to the engine's spacing fails every
    // label check.
    const QString gap(11, QLatin1Char(' '));
    return QStringLiteral("下载速度：0KB") + gap + QStringLiteral("已经下载：") +
           QString::number(amountKb) + QStringLiteral("KB") + gap + QStringLiteral("进度：100%");
}

// Reads the database file through a reader of its own and reports whether field 3 of the record
// holds 1. In these tests record 1 is page/1 and record 2 is page/2.
bool Marked(EngineHarness& h, int record)
{
    SqliteRecordDatabase reader;
    EXPECT_TRUE(reader.open(h.Path(QStringLiteral("max.edb"))));
    reader.goTo(record);
    return reader.readField(3).toInt() == 1;
}

class ItemCompletionTest : public ::testing::Test {
protected:
    // The order matters: the folder must exist and the parse answers must be scripted before
    // ResolveNextItem asks for page/1 and starts the transfer of clips/1.flv. The single start
    // asserted here is the transfer that later notices refer to.
    void SetUp() override
    {
        h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        folder = h.ChooseSaveFolder();
        CreateFolder(folder);
        // The clip name given here appears in the skip and failure rows checked below.
        h.scriptedHttp.answer = [](const QByteArray& address) {
            return address.contains("page/1")
                       ? testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一号"))
                       : testing::ParseReply(QStringLiteral("http://clips/2.flv"), QStringLiteral("二号"));
        };
        // Setting running directly, instead of calling ToggleEngine, logs no start row, so this
        // fixture's expected logs begin with the download row.
        h.engine.state.running = true;
        ResolveNextItem(h.engine);
        ASSERT_EQ(h.fakeDownload.starts.size(), 1);
        // What the transfer would have written.
        WriteWholeFile(WorkFilePath(folder, kDownloadFile), "clip");
    }

    EngineHarness h;
    QString folder;
};

TEST_F(ItemCompletionTest, eventTableInItsOrder)
{
    // skipFlag is preset before the notice, code and value2 go to notify, and the last two fields
    // are the expected clip size and whether the loop timer ends at 5000 ms.
    struct Row {
        const char* name;
        bool skipFlag;
        int code;
        qint64 value2;
        qint64 expectedSize;
        bool loopTimerArmed;
    };
    // 5 << 32 is 21474836480 bytes, so the first row shows the size is kept in 64 bits. The last
    // row shows that a code with no case changes neither the size nor the timer.
    const Row rows[] = {
        {"sizeStored", false, DownloadEvent::SizeKnown, 5LL << 32, 5LL << 32, false},
        {"sizeIgnoredAfterSkip", true, DownloadEvent::SizeKnown, 77, 0, false},
        {"brokeOffRetriesInFiveSeconds", false, DownloadEvent::BrokeOff, 0, 0, true},
        {"brokeOffRetriesEvenAfterSkip", true, DownloadEvent::BrokeOff, 0, 0, true},
        {"otherCodesChangeNothing", false, 7, 99, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row resets the size and the loop interval, so a value left by an earlier row cannot
        // pass for this row's result.
        h.engine.state.clipSize = 0;
        h.engine.state.skipFlag = row.skipFlag;
        h.window.loopTimer->setIntervalMs(0);
        // notify answers 1 for handled and unhandled codes alike, and the queue-size check shows
        // that none of these notices drops an entry.
        EXPECT_EQ(h.fakeDownload.notify(row.code, row.value2), 1);
        EXPECT_EQ(h.engine.state.clipSize, row.expectedSize);
        EXPECT_EQ(h.window.loopTimer->intervalMs(), row.loopTimerArmed ? 5000 : 0);
        EXPECT_EQ(h.QueueAddresses().size(), 2);
    }
}

TEST_F(ItemCompletionTest, finishedWhileSkippedChangesNothing)
{
    h.engine.state.skipFlag = true;
    EXPECT_EQ(h.fakeDownload.notify(DownloadEvent::Finished), 1);
    EXPECT_EQ(h.QueueAddresses().size(), 2);
    EXPECT_FALSE(Marked(h, 1));
    EXPECT_TRUE(h.fakeInterpreters.scripts.isEmpty());
}

const QString kDownloading = QStringLiteral("正在建立下载！");
const QString kWait = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");
// The fake runner converts nothing, so every crop job here ends without output.
const QString kNoOutput = QStringLiteral("一号 视频转换失败（没有生成转换文件）！");

TEST_F(ItemCompletionTest, finishedStopsShowsDropsAndCropsButMarksOnlyAFinishedFile)
{
    // Records the progress timer's state at the moment the crop script runs, which proves the
    // monitor is stopped before the job rather than after it.
    bool monitorOffDuringJob = false;
    h.fakeInterpreters.onRun = [&](const QString&) {
        monitorOffDuringJob = !h.window.progressTimer->isActive();
    };
    // 5 * 1024 * 1024 = 5242880 bytes, which is 5120 KB in the label checked below.
    h.fakeDownload.notify(DownloadEvent::SizeKnown, 5 * 1024 * 1024);
    EXPECT_EQ(h.fakeDownload.notify(DownloadEvent::Finished), 1);

    // The crop job leaves no output, so record 1 stays unmarked although its transfer finished;
    // the entry is still dropped from the queue.
    EXPECT_FALSE(Marked(h, 1)) << "no finished file, no mark";
    EXPECT_FALSE(Marked(h, 2));
    EXPECT_TRUE(monitorOffDuringJob);
    EXPECT_EQ(h.window.progressLabel->text(), Completed(5120));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    // The crop job ran for this item; without output the clip is downloaded
    // once more.
    EXPECT_EQ(h.fakeInterpreters.scripts.size(), 1);
    // The second download row belongs to the repeated download of clip 1 that the failed
    // conversion started, as starts[1] confirms.
    EXPECT_EQ(h.LogMessages(), (QStringList{kDownloading, kWait, kNoOutput, kDownloading}));
    ASSERT_EQ(h.fakeDownload.starts.size(), 2);
    EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/1.flv"));
}

TEST_F(ItemCompletionTest, theCompletedLabelShowsThisClipsSize)
{
    struct Row {
        const char* name;
        qint64 earlierSize;  // the size notice of the clip before
        std::optional<qint64> sizeNotice;
        qint64 received;
        QString expected;
    };
    // Integer division by 1024: 1023 bytes give 0 KB. A 3 MiB notice gives 3072 KB even though
    // only 1024 bytes arrived. Without a notice, 2148 received bytes give 2 KB, and the earlier
    // clip's 9 MiB is not used.
    const Row rows[] = {
        {"underOneKilobyteShowsZero", 0, 1023, 1023, Completed(0)},
        {"theNoticeDecides", 0, 3 * 1024 * 1024, 1024, Completed(3072)},
        {"withoutANoticeTheReceivedAmount", 9 * 1024 * 1024, std::nullopt, 2048 + 100, Completed(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh harness with one entry, so queue, size and log state cannot leak
        // between rows; only the parse answers are shared.
        EngineHarness fresh;
        fresh.LoadQueue({QStringLiteral("http://page/1")});
        CreateFolder(fresh.ChooseSaveFolder());
        fresh.scriptedHttp.answer = h.scriptedHttp.answer;
        fresh.engine.state.running = true;
        fresh.engine.state.clipSize = row.earlierSize;
        ResolveNextItem(fresh.engine);
        ASSERT_EQ(fresh.fakeDownload.starts.size(), 1);
        if (row.sizeNotice)
            fresh.fakeDownload.notify(DownloadEvent::SizeKnown, *row.sizeNotice);
        fresh.fakeDownload.receivedBytes = row.received;
        WriteWholeFile(WorkFilePath(fresh.engine.saveFolder(), kDownloadFile), "clip");
        fresh.fakeDownload.notify(DownloadEvent::Finished);
        EXPECT_EQ(fresh.window.progressLabel->text(), row.expected);
    }
}

TEST_F(ItemCompletionTest, aRepeatedDownloadLeavesTheNewHeadEntryAlone)
{
    // First finish: the crop fails, page/1 leaves the queue and clip 1 is downloaded again.
    h.fakeDownload.notify(DownloadEvent::Finished);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2) << "the crop job asked for the clip again";
    ASSERT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});

    // The repeated download completes: page/2 now stands at the head but is
    // not the item that finished.
    h.fakeDownload.notify(DownloadEvent::Finished);

    // The second finish does not drop or mark page/2, because it is not the item that finished.
    // The second failed crop gives clip 1 up with two rows, and the loop timer is set to 2000 ms
    // for page/2.
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_FALSE(Marked(h, 2));
    EXPECT_EQ(h.fakeInterpreters.scripts.size(), 2);
    EXPECT_EQ(h.LogMessages(),
              (QStringList{kDownloading, kWait, kNoOutput, kDownloading, kWait, kNoOutput,
                           QStringLiteral("一号 视频转换失败，已跳过该视频！"),
                           QStringLiteral("已跳过的视频：一号 http://page/1")}));
    EXPECT_EQ(h.window.loopTimer->intervalMs(), 2000) << "on to page/2";
}

TEST_F(ItemCompletionTest, aBreakOffOfARepeatedDownloadEndsThatItemWithARow)
{
    h.fakeDownload.notify(DownloadEvent::Finished);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2) << "the crop job asked for the clip again";
    // A break-off of the repeated download gives the item up instead of retrying it, while the
    // 5000 ms loop timer still moves on.
    h.fakeDownload.notify(DownloadEvent::BrokeOff);
    const QStringList rows = h.LogMessages();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.mid(rows.size() - 2),
              (QStringList{QStringLiteral("一号 重新下载中断，已跳过该视频！"),
                           QStringLiteral("已跳过的视频：一号 http://page/1")}));
    EXPECT_EQ(h.window.loopTimer->intervalMs(), 5000);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_FALSE(FileExists(WorkFilePath(folder, kDownloadFile))) << "the given-up item leaves no download";
}

// The repeated download of a clip whose conversion failed finds its save
// folder unwritable: the engine pauses, but the entry's row left already, so
// no start could take it up again; it is given up with the row naming it.
struct UnwritableCase {
    // name becomes the suffix of the test name and the printed parameter; fail makes the save
    // folder unwritable in one particular way.
    const char* name;
    std::function<void(EngineHarness&, const QString& folder)> fail;
};

// Lets gtest print a case by its name in failure messages instead of dumping the bytes of a struct
// that holds a std::function.
void PrintTo(const UnwritableCase& row, std::ostream* out)
{
    *out << row.name;
}

class RepeatedDownloadUnwritableTest : public ItemCompletionTest,
                                       public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(RepeatedDownloadUnwritableTest, pausesAndGivesTheEntryUpWithARowNamingIt)
{
    h.fakeDownload.notify(DownloadEvent::Finished);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2) << "the crop job asked for the clip again";

    GetParam().fail(h, folder);

    // The pause is visible as a stopped engine and the start button showing its start caption
    // again.
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(h.window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
    const QStringList rows = h.LogMessages();
    ASSERT_GE(rows.size(), 2);
    // Only the prefix is compared because the reason in parentheses differs by cause; on failure
    // all rows are printed, joined by '|'.
    EXPECT_TRUE(rows[rows.size() - 2].startsWith(QStringLiteral("无法写入保存目录“") + folder))
        << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rows.last(), QStringLiteral("已跳过的视频：一号 http://page/1"));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_FALSE(FileExists(WorkFilePath(folder, kDownloadFile))) << "the given-up item leaves no download";
    EXPECT_FALSE(Marked(h, 1));
}

// The three cases are a component failure with ENOSPC, a removed folder noticed at a progress
// tick, and a removed folder noticed when the transfer finishes.
INSTANTIATE_TEST_SUITE_P(
    Causes, RepeatedDownloadUnwritableTest,
    ::testing::Values(
        UnwritableCase{"diskFull",
                       [](EngineHarness& h, const QString&) {
                           h.fakeDownload.fail(DownloadFailure::TargetUnwritable, ENOSPC);
                       }},
        UnwritableCase{"folderRemovedSeenAtATick",
                       [](EngineHarness& h, const QString& folder) {
                           // An ASSERT inside this void lambda returns only from the lambda, so
                           // the test goes on to its checks after such a failure.
                           ASSERT_TRUE(QDir(folder).removeRecursively());
                           ProgressTick(h.engine);
                       }},
        UnwritableCase{"folderRemovedSeenAtTheEnd",
                       [](EngineHarness& h, const QString& folder) {
                           ASSERT_TRUE(QDir(folder).removeRecursively());
                           h.fakeDownload.notify(DownloadEvent::Finished);
                       }}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

TEST_F(ItemCompletionTest, aPendingReEntryCannotTakeTheNextEntryDuringTheCropJob)
{
    // A break-off armed the re-entry, which falls due during the completion's
    // wait; the download completed anyway.
    h.fakeDownload.notify(DownloadEvent::BrokeOff);
    // The break-off armed a 5000 ms re-entry. Shortening it to 100 ms makes it fall due during the
    // crop job's wait.
    h.window.loopTimer->setIntervalMs(100);
    h.fakeDownload.notify(DownloadEvent::Finished);
    // Only the request for page/1 was made, so the re-entry did not resolve page/2 while the job
    // ran.
    EXPECT_EQ(h.scriptedHttp.requests.size(), 1) << "no entry was resolved during the job";
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    // The crop job asked for its clip again; nothing else is pending.
    EXPECT_FALSE(h.window.loopTimer->isActive());
}

TEST_F(ItemCompletionTest, aPauseAndStartDuringARepeatedDownloadRestartsThatClip)
{
    h.fakeDownload.notify(DownloadEvent::Finished);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2) << "the crop job asked for the clip again";
    h.engine.state.running = false;
    // The start caption puts the window in the stopped state that ToggleEngine answers with a
    // start.
    h.window.startButton->setText(QStringLiteral("配置完成开始下载修改"));

    ToggleEngine(h.engine);

    // Not page/2, which was never tried: the clip in flight is downloaded afresh.
    ASSERT_EQ(h.fakeDownload.starts.size(), 3);
    EXPECT_EQ(h.fakeDownload.starts[2].sourceAddress, QStringLiteral("http://clips/1.flv"));
    // Still one parse request: the restart reuses the resolved clip address instead of asking the
    // service again.
    EXPECT_EQ(h.scriptedHttp.requests.size(), 1);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
}

TEST_F(ItemCompletionTest, aTransferWhoseEntryWasDroppedLeavesTheNewHeadAlone)
{
    // The entry in flight was dropped meanwhile (a start while the service
    // was down), and the user added another one.
    h.queue.dropHead();
    // Both original entries are gone, so the finishing transfer no longer matches any entry,
    // including the newly added page/1x.
    h.queue.dropHead();
    h.queue.append(QStringLiteral("http://page/1x"));
    h.fakeDownload.notify(DownloadEvent::Finished);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/1x")});
    EXPECT_FALSE(Marked(h, 1));
    EXPECT_EQ(h.fakeInterpreters.scripts.size(), 1) << "the clip itself is still cropped";
}

TEST_F(ItemCompletionTest, finishedWithAnEmptyListStillShowsAllAndCrops)
{
    h.queue.dropHead();
    h.queue.dropHead();
    h.fakeDownload.notify(DownloadEvent::Finished);
    // With no size notice in this test the label shows 0 KB, and the crop still runs although the
    // queue is empty.
    EXPECT_EQ(h.window.progressLabel->text(), Completed(0));
    EXPECT_EQ(h.fakeInterpreters.scripts.size(), 1);
    EXPECT_FALSE(Marked(h, 1));
}

// The component gave the transfer up for good: the decision comes with the
// notice, without any tick of the monitor.
TEST_F(ItemCompletionTest, aFailedTransferIsDecidedAtOnceByItsCause)
{
    // detail is the HTTP status or the errno, depending on the failure; pauses selects which
    // outcome is expected.
    struct Row {
        const char* name;
        DownloadFailure failure;
        qint64 detail;
        QString reason;  // expected row; for a pause the folder is put in below
        bool pauses;
    };
    // For unwritable targets the reason is the C library's message for the errno, which is put
    // between the folder name and the pause text.
    const Row rows[] = {
        {"notFound", DownloadFailure::HttpStatus, 404, QStringLiteral("下载失败（HTTP 404），已跳过该视频！"), false},
        {"forbidden", DownloadFailure::HttpStatus, 403, QStringLiteral("下载失败（HTTP 403），已跳过该视频！"), false},
        {"serverErrorsUsedUp", DownloadFailure::RetriesUsedUp, 500,
         QStringLiteral("下载多次失败（HTTP 500），已跳过该视频！"), false},
        {"breakOffsUsedUp", DownloadFailure::RetriesUsedUp, 0, QStringLiteral("下载连接多次中断，已跳过该视频！"),
         false},
        {"folderGone", DownloadFailure::TargetUnwritable, ENOENT, QStringLiteral("No such file or directory"), true},
        {"noPermission", DownloadFailure::TargetUnwritable, EACCES, QStringLiteral("Permission denied"), true},
        {"diskFull", DownloadFailure::TargetUnwritable, ENOSPC, QStringLiteral("No space left on device"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row uses its own harness started through ToggleEngine, so its log begins with the
        // engine-started row.
        EngineHarness g;
        g.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        const QString saveFolder = g.ChooseSaveFolder();
        CreateFolder(saveFolder);
        g.scriptedHttp.answer = h.scriptedHttp.answer;
        g.window.startButton->setText(QStringLiteral("配置完成开始下载修改"));
        ToggleEngine(g.engine);
        ASSERT_EQ(g.fakeDownload.starts.size(), 1);
        WriteWholeFile(WorkFilePath(saveFolder, kDownloadFile), "partial");
        // This interval stands for a retry pending from an earlier break-off; the failure must
        // cancel it, as checked next.
        g.window.loopTimer->setIntervalMs(5000);  // a retry from an earlier break-off

        EXPECT_EQ(g.fakeDownload.fail(row.failure, row.detail), 1);

        EXPECT_FALSE(g.window.loopTimer->isActive()) << "no stale retry is left";
        if (row.pauses) {
            EXPECT_EQ(g.LogMessages(),
                      (QStringList{QStringLiteral("引擎已启动！"), QStringLiteral("正在建立下载！"),
                                   QStringLiteral("无法写入保存目录“") + saveFolder + QStringLiteral("”（") +
                                       row.reason + QStringLiteral("），已暂停下载！")}));
            // A pause keeps both entries and starts nothing, so a later start takes page/1 again.
            EXPECT_EQ(g.QueueAddresses(),
                      (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}));
            EXPECT_FALSE(g.engine.state.running);
            EXPECT_EQ(g.window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
            EXPECT_EQ(g.fakeDownload.starts.size(), 1);
        } else {
            EXPECT_EQ(g.LogMessages(),
                      (QStringList{QStringLiteral("引擎已启动！"), QStringLiteral("正在建立下载！"), row.reason,
                                   QStringLiteral("已跳过的视频：一号 http://page/1"),
                                   QStringLiteral("正在建立下载！")}));
            // A skip drops page/1, removes the partial file and at once starts clip 2 of page/2.
            EXPECT_EQ(g.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
            EXPECT_TRUE(g.engine.state.running);
            ASSERT_EQ(g.fakeDownload.starts.size(), 2);
            EXPECT_EQ(g.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
            EXPECT_FALSE(FileExists(WorkFilePath(saveFolder, kDownloadFile)));
        }
        EXPECT_FALSE(Marked(g, 1));
        EXPECT_TRUE(g.fakeInterpreters.scripts.isEmpty());
    }
}

// The save folder went away under the transfer: the open file was written to
// the end but has no name any more.
TEST_F(ItemCompletionTest, aCompletedDownloadWhoseFolderIsGonePausesKeepingTheEntry)
{
    // The running caption is set before the failure, matching a started engine.
    h.window.startButton->setText(QStringLiteral("暂   停"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The file was written to its end but its folder is gone, so the engine pauses with the ENOENT
    // message, keeps both entries and runs no crop.
    h.fakeDownload.notify(DownloadEvent::Finished);
    EXPECT_EQ(h.LogMessages().last(), QStringLiteral("无法写入保存目录“") + folder +
                                          QStringLiteral("”（No such file or directory），已暂停下载！"));
    EXPECT_EQ(h.QueueAddresses().size(), 2);
    EXPECT_FALSE(Marked(h, 1));
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_TRUE(h.fakeInterpreters.scripts.isEmpty());
}

TEST_F(ItemCompletionTest, aStartAfterAnUnwritableTargetTakesTheSameEntryAgain)
{
    h.window.startButton->setText(QStringLiteral("暂   停"));
    h.fakeDownload.fail(DownloadFailure::TargetUnwritable, ENOENT);
    ASSERT_FALSE(h.engine.state.running);
    // Notices the transfer still had to give change nothing.
    h.fakeDownload.notify(DownloadEvent::Finished);
    EXPECT_TRUE(h.fakeInterpreters.scripts.isEmpty());

    // The start takes the same entry again: clip 1 restarts and the queue still holds two entries.
    ToggleEngine(h.engine);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2);
    EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/1.flv"));
    EXPECT_EQ(h.QueueAddresses().size(), 2);
}

}  // namespace
}  // namespace quenda
