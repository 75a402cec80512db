/*
 * Drives the engine's download monitor through a harness whose fake downloader records each start
 * and stop mode, and whose scripted HTTP answers parse requests. Ticks calls ProgressTick directly
 * instead of waiting for the progress timer. Most tests begin with StartWithEntries, which queues
 * the pages, creates the save folder and resolves the first entry into one download. Tests then
 * set the fake's speed and received bytes or send it notices, and check the log, the queue, the
 * progress label and the timers. A download starts its stall counter at 1, and the twentieth tick
 * without data skips its entry.
 */
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/batch_controller.h"
#include "engine/clip_resolution.h"
#include "engine/download_monitor.h"
#include "postproc/work_files.h"
#include "platform/file_system.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

namespace quenda {
namespace {

using testing::EngineHarness;

// The two log rows a skip of page/1 writes, in this order.
const QString kSkipRow = QStringLiteral("下载重连超过20次，已跳过该视频！");
const QString kSkipped1 = QStringLiteral("已跳过的视频：标题1 http://page/1");

// Builds the expected progress text: speed and amount in whole kilobytes, the percentage as given,
// and 11 spaces between the parts. For example, Label(1, 512, "50") is what 1500 B/s with 512 KiB
// of 1 MiB shows.
QString Label(qint64 speedKb, qint64 amountKb, const QString& percent)
{
    const QString gap(11, QLatin1Char(' '));
    return QStringLiteral(" 下载速度：") + QString::number(speedKb) + QStringLiteral("KB") + gap +
           QStringLiteral("已经下载：") + QString::number(amountKb) + QStringLiteral("KB") + gap +
           QStringLiteral("进度：") + percent + QStringLiteral("%");
}

class DownloadMonitorTest : public ::testing::Test {
protected:
    // Queue "page/1".."page/n"; each resolves to clip N.
    void StartWithEntries(int entries)
    {
        QStringList pages;
        for (int i = 1; i <= entries; ++i)
            pages << QStringLiteral("http://page/%1").arg(i);
        h.LoadQueue(pages);
        folder = h.ChooseSaveFolder();
        CreateFolder(folder);
        h.scriptedHttp.answer = [](const QByteArray& address) {
            const QByteArray n = address.mid(address.indexOf("page/") + 5, 1);
            return testing::ParseReply(QStringLiteral("http://clips/%1.flv").arg(QString::fromLatin1(n)),
                                       QStringLiteral("标题") + QString::fromLatin1(n));
        };
        // running must be true before resolving, because a start while paused does nothing.
        h.engine.state.running = true;
        ResolveNextItem(h.engine);
    }
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            ProgressTick(h.engine);
    }

    EngineHarness h;
    QString folder;
};

TEST_F(DownloadMonitorTest, startFillsTheRecordLogsAndArmsTheMonitor)
{
    StartWithEntries(1);
    ASSERT_EQ(h.fakeDownload.starts.size(), 1);
    const DownloadParams& p = h.fakeDownload.starts[0];
    EXPECT_EQ(p.field1, 1);
    EXPECT_EQ(p.sourceAddress, QStringLiteral("http://clips/1.flv"));
    EXPECT_EQ(p.targetFile, folder + QStringLiteral("/原视频.flv"));
    EXPECT_EQ(p.userName, QStringLiteral("anonymous"));
    EXPECT_TRUE(p.password.contains(QLatin1Char('@')));
    const int numbers[] = {p.field6, p.field7, p.field8, p.field9, p.field10, p.field11,
                           p.field12, p.field13, p.field14, p.field17};
    const int expected[] = {5, 0, 5000, 5001, 10000, 1000, 10240, 1024, 0, 4096};
    for (size_t i = 0; i < std::size(numbers); ++i)
        EXPECT_EQ(numbers[i], expected[i]) << "field " << i;
    EXPECT_TRUE(bool(p.notifyHandler));
    EXPECT_EQ(p.fileTypes, QStringLiteral(".exe|.rar|.zip|.gif|.jpg|.mp3|.rm"));
    EXPECT_TRUE(p.field16.isEmpty() && p.field19.isEmpty() && p.field20.isEmpty());
    // A fresh start sets the stall counter to 1, not 0.
    EXPECT_EQ(h.engine.state.reconnectCount, 1);
    EXPECT_FALSE(h.engine.state.skipFlag);
    EXPECT_EQ(h.window.progressTimer->intervalMs(), 1000);
    EXPECT_EQ(h.LogMessages(), QStringList{QStringLiteral("正在建立下载！")});
}

TEST_F(DownloadMonitorTest, startWhilePausedDoesNothing)
{
    h.ChooseSaveFolder();
    // running was never set, so this start leaves no start, no log row and no armed timer.
    StartDownload(h.engine, DownloadItem{QStringLiteral("http://clips/1.flv"), QStringLiteral("t"), {}, false, 0, {}});
    EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
    EXPECT_TRUE(h.LogMessages().isEmpty());
    EXPECT_FALSE(h.window.progressTimer->isActive());
}

TEST_F(DownloadMonitorTest, aStallIsGivenUpAtItsTwentiethTickAndTheNextEntryResolved)
{
    StartWithEntries(2);
    // A partial work file is written so the skip can be seen deleting it.
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "partial");
    // The counter goes from 1 to 20 over 19 dataless ticks without a skip. The label shows zeros
    // because the fake reports no bytes.
    Ticks(19);
    EXPECT_EQ(h.engine.state.reconnectCount, 20);
    EXPECT_FALSE(h.LogMessages().contains(kSkipRow));
    EXPECT_EQ(h.window.progressLabel->text(), Label(0, 0, QStringLiteral("0")));

    // The twentieth dataless tick skips page/1, ends its transfer, deletes the work file and
    // resolves page/2. That gives a new start with the counter back at 1.
    Ticks(1);
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("正在建立下载！"), kSkipRow, kSkipped1,
                                            QStringLiteral("正在建立下载！")}));
    EXPECT_FALSE(FileExists(WorkFilePath(folder, kDownloadFile)));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    ASSERT_EQ(h.fakeDownload.starts.size(), 2);
    EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
    EXPECT_EQ(h.engine.state.reconnectCount, 1);
    EXPECT_EQ(h.window.progressTimer->intervalMs(), 1000) << "the next start armed the monitor again";
    // The abandoned transfer was ended before the next one began.
    EXPECT_EQ(h.fakeDownload.stopModes, QList<int>{2});
}

TEST_F(DownloadMonitorTest, dataAtLeastOnceInNineteenTicksIsNeverSkipped)
{
    StartWithEntries(1);
    for (int round = 0; round < 5; ++round) {
        // Each round's 18 dataless ticks bring the counter to 19, one short. The tick at 512 B/s
        // then resets it to 1, so 95 ticks never skip.
        h.fakeDownload.currentSpeed = 0;
        Ticks(18);
        h.fakeDownload.currentSpeed = 512;  // below a kilobyte still counts as data
        Ticks(1);
        EXPECT_EQ(h.engine.state.reconnectCount, 1);
    }
    EXPECT_FALSE(h.LogMessages().contains(kSkipRow));
}

TEST_F(DownloadMonitorTest, labelShowsWholeKilobytesAndTheDefaultFormOfThePercentage)
{
    StartWithEntries(1);
    struct Row {
        qint64 size;
        qint64 received;
        qint64 speed;
        QString expected;
    };
    // Row by row: 1500 B/s gives 1 KB by whole division, and 512 KiB of 1 MiB gives 50. Then 125
    // of 1000 bytes gives "12.5" with 0 KB, and a size of 0 shows "0" rather than dividing. Next,
    // 3 GiB shows 3145728 KB at 50. Finally, 4096 over 1024 stops at 100.
    const Row rows[] = {
        {1024 * 1024, 512 * 1024, 1500, Label(1, 512, QStringLiteral("50"))},
        {1000, 125, 0, Label(0, 0, QStringLiteral("12.5"))},
        {0, 4096, 2048, Label(2, 4, QStringLiteral("0"))},
        // Sizes beyond 32 bits keep their value.
        {6LL << 30, 3LL << 30, 1 << 20, Label(1024, 3LL << 20, QStringLiteral("50"))},
        // A size notice smaller than what arrived never shows more than the whole.
        {1024, 4096, 0, Label(0, 4, QStringLiteral("100"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected.toStdString());
        h.engine.state.clipSize = row.size;
        h.fakeDownload.receivedBytes = row.received;
        h.fakeDownload.currentSpeed = row.speed;
        ProgressTick(h.engine);
        EXPECT_EQ(h.window.progressLabel->text(), row.expected);
    }
}

TEST_F(DownloadMonitorTest, aNewDownloadShowsNoPercentageUntilItsOwnSizeIsKnown)
{
    StartWithEntries(2);
    // The first clip's size notice came; the second download begins.
    h.engine.state.clipSize = 1024;
    // Restarting resets the size, so 8192 bytes show "0" rather than a share of the old 1024.
    // After the 16384 notice, 8192 / 16384 gives 50.
    StartDownload(h.engine, h.engine.state.currentItem);
    h.fakeDownload.receivedBytes = 8192;
    h.fakeDownload.currentSpeed = 2048;
    ProgressTick(h.engine);
    EXPECT_EQ(h.window.progressLabel->text(), Label(2, 8, QStringLiteral("0")));
    h.fakeDownload.notify(DownloadEvent::SizeKnown, 16384);
    ProgressTick(h.engine);
    EXPECT_EQ(h.window.progressLabel->text(), Label(2, 8, QStringLiteral("50")));
}

TEST_F(DownloadMonitorTest, aSkipThatEmptiesTheListPausesAndTheMonitorStaysOff)
{
    StartWithEntries(1);
    // The only entry is skipped and the queue empties. The engine then pauses with a message box,
    // and the progress timer stays off.
    Ticks(20);
    EXPECT_EQ(h.LogMessages(),
              (QStringList{QStringLiteral("正在建立下载！"), kSkipRow, kSkipped1, QStringLiteral("暂停！")}));
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("检测到视频地址为空，无法继续进行！"));
    EXPECT_FALSE(h.window.progressTimer->isActive());
}

TEST_F(DownloadMonitorTest, aStalledRepeatedDownloadDoesNotTakeTheNextEntryWithIt)
{
    StartWithEntries(2);
    // After the head is dropped, the restart is flagged rowDropped. The skip must then resolve
    // page/2 as the third start and keep it queued.
    h.queue.dropHead();  // the first item's row left when it completed
    StartDownload(h.engine, DownloadItem{QStringLiteral("http://clips/1.flv"), QStringLiteral("标题1"), {},
                                         /*rowDropped=*/true, 1, QStringLiteral("http://page/1")});
    Ticks(20);
    EXPECT_TRUE(h.LogMessages().contains(kSkipRow));
    // page/2 was never tried: it is resolved now, not dropped.
    ASSERT_EQ(h.fakeDownload.starts.size(), 3);
    EXPECT_EQ(h.fakeDownload.starts[2].sourceAddress, QStringLiteral("http://clips/2.flv"));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
}

TEST_F(DownloadMonitorTest, aSkipAfterABreakOffTakesTheNextEntryOnlyOnce)
{
    StartWithEntries(3);
    // 16 ticks bring the counter to 17 before the break-off arms the loop timer. The 4 ticks after
    // it still make 20 dataless ticks in all.
    Ticks(16);
    // The connection resets late in the stall: a re-entry is due in 5 s.
    h.fakeDownload.notify(DownloadEvent::BrokeOff);
    Ticks(4);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2);
    EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
    EXPECT_FALSE(h.window.loopTimer->isActive()) << "the pending re-entry would resolve page/2 again";
}

TEST_F(DownloadMonitorTest, aSkipLeavesAnEntryAloneThatIsNotItsOwn)
{
    // The engine was paused and started again while the service was down:
    // the entry in flight was dropped, and a new one was added since.
    StartWithEntries(1);
    h.queue.dropHead();
    h.queue.append(QStringLiteral("http://page/9"));
    // The queue now holds only page/9, and the engine is paused when the skip comes.
    h.engine.state.running = false;
    Ticks(20);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/9")});
}

TEST_F(DownloadMonitorTest, aSkipWhilePausedLeavesTheNextEntryAlone)
{
    StartWithEntries(2);
    h.engine.state.running = false;
    // Skipping while paused starts nothing, turns the timer off and adds no pause row.
    Ticks(20);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_EQ(h.fakeDownload.starts.size(), 1);
    EXPECT_FALSE(h.window.progressTimer->isActive());
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("正在建立下载！"), kSkipRow, kSkipped1}));
}

// A pause and a start while a transfer runs resolve its entry again; the
// transfer is given up while that request is out. The answer then belongs to
// an entry that is gone, and the next one is resolved in its place.
TEST_F(DownloadMonitorTest, aStallSkipDuringTheParseRequestOfARestartTakesTheNextEntry)
{
    StartWithEntries(2);
    // Set so that the first ToggleEngine takes its pause branch.
    h.window.startButton->setText(QStringLiteral("暂   停"));
    ToggleEngine(h.engine);  // pause
    const auto answer = h.scriptedHttp.answer;
    // Each parse answer now sleeps 300 ms before replying.
    h.scriptedHttp.answer = [answer](const QByteArray& address) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return answer(address);
    };
    // Fires 50 ms in, while the restart's parse request is still waiting. Nothing pumps events
    // after ToggleEngine, so the 20 ticks can only run inside its wait.
    QTimer::singleShot(50, h.window.progressTimer, [this] { Ticks(20); });

    ToggleEngine(h.engine);  // start again

    EXPECT_EQ(h.LogMessages(),
              (QStringList{QStringLiteral("正在建立下载！"), QStringLiteral("暂停！"), QStringLiteral("引擎已启动！"),
                           kSkipRow, kSkipped1, QStringLiteral("正在建立下载！")}));
    ASSERT_EQ(h.fakeDownload.starts.size(), 2);
    EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_EQ(h.engine.state.phase, ItemPhase::Downloading);
}

// A break-off's retry found the parsing service silent, and the retry of
// that waits on the loop timer while the broken transfer is given up: the
// next entry is still taken, not left waiting for a timer the skip disarmed.
struct GiveUpCase {
    const char* name;
    std::function<void(EngineHarness&)> giveUp;
    QString reason;
};

void PrintTo(const GiveUpCase& row, std::ostream* out)
{
    *out << row.name;
}

class GiveUpDuringRetryTest : public DownloadMonitorTest,
                              public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(GiveUpDuringRetryTest, goesOnWithTheNextEntry)
{
    StartWithEntries(2);
    h.fakeDownload.notify(DownloadEvent::BrokeOff);
    const auto answer = h.scriptedHttp.answer;
    // The retry's parse request now gets no answer, so one loop tick leaves the item awaiting
    // another retry.
    h.scriptedHttp.answer = [](const QByteArray&) { return HttpReply::NoAnswer(); };
    LoopTimerTick(h.engine);
    ASSERT_EQ(h.engine.state.phase, ItemPhase::AwaitingRetry);

    GetParam().giveUp(h);

    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    const QStringList rows = h.LogMessages();
    // mid(1, 2) skips the opening row: the give-up's reason must come right before the
    // skipped-entry row.
    EXPECT_EQ(rows.mid(1, 2), (QStringList{GetParam().reason, kSkipped1}));
    EXPECT_TRUE(h.engine.state.running);
    // The service answers again: the next entry's download starts on the
    // engine's own, with no click.
    h.scriptedHttp.answer = answer;
    // Ticks the loop timer only when armed, so a give-up that started the next resolution at once
    // also passes.
    if (h.window.loopTimer->isActive())
        LoopTimerTick(h.engine);
    ASSERT_EQ(h.fakeDownload.starts.size(), 2) << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress, QStringLiteral("http://clips/2.flv"));
    EXPECT_EQ(h.engine.state.phase, ItemPhase::Downloading);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, GiveUpDuringRetryTest,
    ::testing::Values(GiveUpCase{"stall",
                                 [](EngineHarness& h) {
                                     for (int i = 0; i < kStallTicks; ++i)
                                         ProgressTick(h.engine);
                                 },
                                 kSkipRow},
                      GiveUpCase{"httpFailure",
                                 [](EngineHarness& h) { h.fakeDownload.fail(DownloadFailure::HttpStatus, 404); },
                                 QStringLiteral("下载失败（HTTP 404），已跳过该视频！")}),
    [](const ::testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadMonitorTest, aSaveFolderRemovedDuringTheDownloadPausesAtTheNextTickKeepingTheEntry)
{
    StartWithEntries(2);
    h.window.startButton->setText(QStringLiteral("暂   停"));
    // Three ticks run while the folder still exists. The fourth tick then finds it gone and logs
    // the system's text for ENOENT. It pauses with both entries kept and the button reset, ends
    // the transfer with mode 2, and starts nothing.
    Ticks(3);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Ticks(1);
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("正在建立下载！"),
                                            QStringLiteral("无法写入保存目录“") + folder +
                                                QStringLiteral("”（No such file or directory），已暂停下载！")}));
    EXPECT_EQ(h.QueueAddresses(), (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}));
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(h.window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
    EXPECT_FALSE(h.window.progressTimer->isActive());
    EXPECT_EQ(h.fakeDownload.stopModes, QList<int>{2}) << "the transfer into nowhere is ended";
    EXPECT_EQ(h.fakeDownload.starts.size(), 1);
}

}  // namespace
}  // namespace quenda
