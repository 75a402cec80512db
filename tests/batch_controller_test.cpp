/*
 * Drives the engine's start/pause button, loop timer and save-folder actions through an
 * EngineHarness, which supplies a scripted HTTP service, a fake download, recorded message boxes
 * and a log. Each test chooses a save folder when it needs one, scripts the parse reply and calls
 * ToggleEngine, LoopTimerTick, OpenSaveFolder or EnsureSaveFolder directly. It then checks the log
 * rows, the button caption, the running flag and the files left on disk. Some tests set
 * state.running and the caption by hand so that they begin in the middle of a run.
 */
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "engine/batch_controller.h"
#include "postproc/work_files.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

namespace quenda {
namespace {

using testing::EngineHarness;

// Caption the start button shows while the engine is stopped; kRunning is the one it shows while
// running, and the tests read the engine's state from these two texts.
const QString kStopped = QStringLiteral("配置完成开始下载修改");
const QString kRunning = QStringLiteral("暂   停");

class BatchControllerTest : public ::testing::Test {
protected:
    // Creates the folder and writes a stub into each of the three work files, so a test can see
    // whether a click removes them.
    void PlantWorkFiles(const QString& folder)
    {
        CreateFolder(folder);
        for (const QString& name : {kTransitionFile, kDownloadFile, kConvertedFile})
            WriteWholeFile(WorkFilePath(folder, name), "old");
    }
    // True while any of the three work files that PlantWorkFiles writes is still in the folder.
    bool AnyWorkFile(const QString& folder) const
    {
        for (const QString& name : {kTransitionFile, kDownloadFile, kConvertedFile}) {
            if (FileExists(WorkFilePath(folder, name)))
                return true;
        }
        return false;
    }

    // gtest builds a fresh fixture for each test, so every test starts with its own harness, queue
    // and empty log.
    EngineHarness h;
};

// With no save folder chosen, a click only shows the prompt box: nothing is logged, the caption
// stays at kStopped and mulu.dll is not written.
TEST_F(BatchControllerTest, withoutAChosenFolderTheClickOnlyAsksForOne)
{
    ToggleEngine(h.engine);
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("请选择视频保存路劲.."));
    EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
    EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
    EXPECT_TRUE(h.LogMessages().isEmpty());
    EXPECT_EQ(h.window.startButton->text(), kStopped);
    EXPECT_FALSE(FileExists(h.Path(QStringLiteral("mulu.dll"))));
}

TEST_F(BatchControllerTest, aFolderThatCannotBeCreatedIsReportedAndNothingStarts)
{
    // A plain file named plainfile makes plainfile/video impossible to create as a folder.
    WriteWholeFile(h.Path(QStringLiteral("plainfile")), "x");
    h.ChooseSaveFolder(h.Path(QStringLiteral("plainfile/video")));
    ToggleEngine(h.engine);
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("无法创建保存目录，请确认目录的正确性..."));
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_TRUE(h.LogMessages().isEmpty());
}

TEST_F(BatchControllerTest, startingOnAnEmptyQueuePausesAgainWithItsMessage)
{
    // With an empty queue the engine starts, finds no address, pauses and shows its notice, so the
    // log holds the start row and then the pause row.
    h.LoadQueue({});
    const QString folder = h.ChooseSaveFolder(h.Path(QStringLiteral("视频 文件夹")));
    ToggleEngine(h.engine);

    EXPECT_TRUE(FileExists(folder)) << "the missing folder was created";
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("引擎已启动！"), QStringLiteral("暂停！")}));
    EXPECT_EQ(h.window.startButton->text(), kStopped);
    EXPECT_FALSE(h.engine.state.running);
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("检测到视频地址为空，无法继续进行！"));
    EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
    // No parse request goes out when the queue is empty.
    EXPECT_TRUE(h.scriptedHttp.requests.isEmpty());
    // mulu.dll holds the folder text in GBK, nothing more.
    EXPECT_EQ(ReadWholeFile(h.Path(QStringLiteral("mulu.dll"))), EncodeGbk(folder));
}

TEST_F(BatchControllerTest, startClearsLeftoverWorkFilesAndResolvesTheHead)
{
    h.LoadQueue({QStringLiteral("http://page/1")});
    const QString folder = h.ChooseSaveFolder();
    // Work files left in the folder by an earlier run, which the start must remove before it
    // resolves the head entry.
    PlantWorkFiles(folder);
    // Any request gets a reply naming clip 1, so the head entry resolves and exactly one download
    // starts.
    h.scriptedHttp.answer = [](const QByteArray&) {
        return testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一"));
    };
    ToggleEngine(h.engine);

    EXPECT_FALSE(AnyWorkFile(folder));
    EXPECT_EQ(h.window.startButton->text(), kRunning);
    EXPECT_TRUE(h.engine.state.running);
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("引擎已启动！"), QStringLiteral("正在建立下载！")}));
    ASSERT_EQ(h.fakeDownload.starts.size(), 1);
}

TEST_F(BatchControllerTest, aPausingClickClearsTheWorkFilesOfAnEarlierItem)
{
    const QString folder = h.ChooseSaveFolder();
    PlantWorkFiles(folder);
    // Running between two items: the loop timer is about to take the next one.
    h.engine.state.running = true;
    h.window.startButton->setText(kRunning);
    // The loop timer is set with a 2 s interval, as it is between items; the pause must clear the
    // work files yet leave this timer active.
    h.window.loopTimer->setIntervalMs(2000);

    ToggleEngine(h.engine);

    EXPECT_FALSE(AnyWorkFile(folder));
    EXPECT_EQ(h.LogMessages(), QStringList{QStringLiteral("暂停！")});
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(h.window.startButton->text(), kStopped);
    EXPECT_TRUE(h.window.loopTimer->isActive()) << "a pause stops nothing that is under way";
}

TEST_F(BatchControllerTest, aPauseDuringADownloadLeavesItsFileAndTransferAlone)
{
    h.LoadQueue({QStringLiteral("http://page/1")});
    const QString folder = h.ChooseSaveFolder();
    h.scriptedHttp.answer = [](const QByteArray&) {
        return testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一"));
    };
    ToggleEngine(h.engine);
    // A partial download file written while the download is under way, so the test can show that a
    // pause leaves it untouched.
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "partial");

    ToggleEngine(h.engine);

    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kDownloadFile)), QByteArray("partial"));
    // No stop call reaches the fake download, and the progress timer keeps running.
    EXPECT_TRUE(h.fakeDownload.stopModes.isEmpty());
    EXPECT_TRUE(h.window.progressTimer->isActive());
}

TEST_F(BatchControllerTest, aSecondClickDuringTheFolderWaitStartsAndTheFirstThenPauses)
{
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder(h.Path(QStringLiteral("new-folder")));
    h.scriptedHttp.answer = [](const QByteArray&) {
        return testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一"));
    };
    // This click fires 100 ms later and can only run if the first ToggleEngine spins the event
    // loop while it makes the new folder; the log then holds one start and one pause, so the two
    // clicks together end stopped.
    QTimer::singleShot(100, [this] { ToggleEngine(h.engine); });

    ToggleEngine(h.engine);

    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("引擎已启动！"), QStringLiteral("正在建立下载！"),
                                            QStringLiteral("暂停！")}));
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(h.window.startButton->text(), kStopped);
}

TEST_F(BatchControllerTest, aWorkFileThatWillNotGoAwayHoldsBackAStartButNeverAPause)
{
    // One row for each starting state: the same stuck work file is met once by a start click and
    // once by a pause click.
    struct Row {
        const char* name;
        bool runningBefore;
        QStringList rowsAfterTheStuckFile;
        bool runningAfter;
        QString captionAfter;
    };
    const Row rows[] = {
        {"aStartIsHeldBack", false, {}, false, kStopped},
        {"aPausePauses", true, {QStringLiteral("暂停！")}, false, kStopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own harness, since the fixture's h would carry one row's log and
        // folder into the next.
        EngineHarness fresh;
        const QString folder = fresh.ChooseSaveFolder();
        CreateFolder(folder);
        // A folder in place of the file: deleting it as a file never succeeds.
        CreateFolder(WorkFilePath(folder, kDownloadFile));
        fresh.engine.state.running = row.runningBefore;
        fresh.window.startButton->setText(row.runningBefore ? kRunning : kStopped);

        ToggleEngine(fresh.engine);

        // Either way, the first log row names the stuck file by its full path; a start adds
        // nothing after it and stays stopped, while a pause still adds its pause row.
        const QStringList expected =
            QStringList{QStringLiteral("无法删除工作文件“") + WorkFilePath(folder, kDownloadFile) +
                        QStringLiteral("”，请关闭占用它的程序后重试！")} +
            row.rowsAfterTheStuckFile;
        EXPECT_EQ(fresh.LogMessages(), expected);
        EXPECT_EQ(fresh.engine.state.running, row.runningAfter);
        EXPECT_EQ(fresh.window.startButton->text(), row.captionAfter);
        EXPECT_TRUE(fresh.scriptedHttp.requests.isEmpty()) << "no entry was resolved";
    }
}

// A tick stops the loop timer before it resolves the next entry, so one tick starts exactly one
// download.
TEST_F(BatchControllerTest, loopTimerTickSwitchesItselfOffAndTakesTheNextEntry)
{
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.window.loopTimer->setIntervalMs(5000);
    h.scriptedHttp.answer = [](const QByteArray&) {
        return testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一"));
    };
    LoopTimerTick(h.engine);
    EXPECT_FALSE(h.window.loopTimer->isActive());
    EXPECT_EQ(h.fakeDownload.starts.size(), 1);
}

TEST_F(BatchControllerTest, saveFolderButtonAndChoiceCreateTheFolder)
{
    // Without a folder, opening it only shows the choose-folder prompt and hands nothing to the
    // shell.
    OpenSaveFolder(h.engine);
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("请选择保存目录"));
    EXPECT_TRUE(h.shell.folders.isEmpty());

    // Once a folder is chosen, opening it creates the folder if it is missing and hands it to the
    // shell.
    const QString opened = h.ChooseSaveFolder(h.Path(QStringLiteral("opened")));
    OpenSaveFolder(h.engine);
    EXPECT_TRUE(FileExists(opened));
    EXPECT_EQ(h.shell.folders, QStringList{opened});

    const QString chosen = h.ChooseSaveFolder(h.Path(QStringLiteral("chosen")));
    // EnsureSaveFolder creates the chosen folder without another message box, so the count stays
    // at the first prompt's one.
    EnsureSaveFolder(h.engine);
    EXPECT_TRUE(FileExists(chosen));
    EXPECT_EQ(h.messages.shown.size(), 1);
}

}  // namespace
}  // namespace quenda
