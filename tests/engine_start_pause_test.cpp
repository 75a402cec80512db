/*
 * Exercises the start/pause button through the same harness. It checks the folder prompt and the
 * creation error, the GBK record of the chosen folder, the clearing of leftover work files on
 * start, and what a pause and a later start do to a running transfer, an outstanding request or a
 * pending wait for the next entry. The helpers plant stale work files, answer each page with a
 * clip named after its page number, and drive the first entry to being given up, so that a wait
 * for the next entry is pending.
 */
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// The start button: the folder it needs, the leftovers it clears, and what
// a start and a pause do to the entry in hand.
namespace quenda {
namespace {

using namespace quenda::testing;


// Writes all three work files with stale content so a start can be seen clearing them. The folder
// is created first so the writes have somewhere to go.
void PlantWorkFiles(const QString& folder)
{
    CreateFolder(folder);
    for (const QString& name : {kTransitionFile, kDownloadFile, kConvertedFile})
        WriteWholeFile(WorkFilePath(folder, name), "old");
}

bool AnyWorkFile(const QString& folder)
{
    for (const QString& name : {kTransitionFile, kDownloadFile, kConvertedFile}) {
        if (FileExists(WorkFilePath(folder, name)))
            return true;
    }
    return false;
}

void AnswerEveryPage(EngineHarness& h)
{
    h.fakeHttp.answer = [](const QByteArray& address) {
        const QByteArray n = address.mid(address.indexOf("page/") + 5, 1);
        return testing::ParseReply(QStringLiteral("http://clips/%1.flv").arg(QString::fromLatin1(n)),
                                   QStringLiteral("标题") + QString::fromLatin1(n));
    };
}

TEST(EngineStartTest, withoutAChosenFolderTheClickOnlyAsksForOne)
{
    EngineHarness h;
    h.Click();
    // Without a folder the click only asks for one: no rows, no running state and no mulu.dll
    // written.
    EXPECT_EQ(h.view.told, QStringList{QStringLiteral("请选择视频保存路劲..")});
    EXPECT_TRUE(h.Rows().isEmpty());
    EXPECT_FALSE(h.view.running);
    EXPECT_FALSE(h.engine.running());
    EXPECT_FALSE(FileExists(h.Path(QStringLiteral("mulu.dll"))));
}

TEST(EngineStartTest, aFolderThatCannotBeCreatedIsReportedAndNothingStarts)
{
    EngineHarness h;
    WriteWholeFile(h.Path(QStringLiteral("plainfile")), "x");
    // A plain file stands where a parent folder is needed, so creating the save folder fails.
    h.view.folder = h.Path(QStringLiteral("plainfile/video"));
    h.Click();
    EXPECT_EQ(h.view.told, QStringList{QStringLiteral("无法创建保存目录，请确认目录的正确性...")});
    EXPECT_FALSE(h.engine.running());
    EXPECT_TRUE(h.Rows().isEmpty());
}

TEST(EngineStartTest, startingOnAnEmptyQueuePausesAgainWithItsMessage)
{
    EngineHarness h;
    h.LoadQueue({});
    // Missing until the click makes it.
    h.view.folder = h.Path(QStringLiteral("视频 文件夹"));
    // The click creates the folder and records it. Because the queue is empty, it starts and
    // pauses again at once without sending any request.
    h.Click();
    h.manualTimers.settle();

    EXPECT_TRUE(FileExists(h.view.folder));
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kPausedRow}));
    EXPECT_FALSE(h.view.running);
    EXPECT_FALSE(h.engine.running());
    EXPECT_EQ(h.view.told, QStringList{QStringLiteral("检测到视频地址为空，无法继续进行！")});
    EXPECT_TRUE(h.fakeHttp.requests.isEmpty());
    // mulu.dll holds the folder text in GBK, nothing more.
    EXPECT_EQ(ReadWholeFile(h.Path(QStringLiteral("mulu.dll"))), EncodeGbk(h.view.folder));
}

TEST(EngineStartTest, startClearsLeftoverWorkFilesAndResolvesTheHead)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    const QString folder = h.ChooseSaveFolder();
    PlantWorkFiles(folder);
    AnswerEveryPage(h);
    h.Click();
    h.manualTimers.settle();

    // The stale work files are gone by the time the head's download starts.
    EXPECT_FALSE(AnyWorkFile(folder));
    EXPECT_TRUE(h.view.running);
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow}));
    ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_EQ(h.fakeDownloader.starts[0].sourceAddress, QStringLiteral("http://clips/1.flv"));
}

TEST(EngineStartTest, aPauseLeavesTheTransferAndItsFileAloneAndAStartLetsItGoOn)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
    const QString folder = h.ChooseSaveFolder();
    AnswerEveryPage(h);
    h.Click();
    h.manualTimers.settle();
    // Partial bytes are put into the download file so the pause can be shown to leave it
    // untouched.
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "partial");

    h.Click();  // pause
    EXPECT_FALSE(h.engine.running());
    EXPECT_FALSE(h.view.running);
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kDownloadFile)), QByteArray("partial"));
    EXPECT_EQ(h.fakeDownloader.stops, 0);
    EXPECT_TRUE(h.fakeDownloader.transferring());
    // The monitor goes on while paused.
    h.fakeDownloader.currentSpeed = 2048;
    // With a speed set, one second of timers fills view.progress even though the engine is paused.
    h.manualTimers.advance(1000);
    EXPECT_FALSE(h.view.progress.isEmpty());

    h.Click();  // start again: the transfer in hand runs on, no second request
    h.manualTimers.settle();
    // The restart adds only the started row, with no new downloading row, because the transfer
    // never stopped.
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kPausedRow, kStartedRow}));
    EXPECT_EQ(h.fakeHttp.requests.size(), 1);
    EXPECT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_TRUE(h.fakeDownloader.transferring());
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kDownloadFile)), QByteArray("partial"));
}

TEST(EngineStartTest, aPauseWhileTheNextEntryIsDueLetsTheWaitEndWithoutTakingIt)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
    const QString folder = h.ChooseSaveFolder();
    AnswerEveryPage(h);
    // A first entry the service had nothing for: given up, the next asked for at once.
    h.fakeHttp.answer = [](const QByteArray&) { return HttpReply{}; };
    h.Click();
    // The pause lands before settle delivers the empty reply, so the entry is neither refused nor
    // dropped and no skip row appears.
    h.Click();  // paused while the request is out
    h.manualTimers.settle();

    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kPausedRow}));
    EXPECT_EQ(h.fakeHttp.requests.size(), 1);
    EXPECT_EQ(h.QueueAddresses(), (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}))
        << "the entry waits at the head for the next start";
    // A full minute passes with no request, so nothing that was pending outlives the pause.
    h.manualTimers.advance(60000);
    EXPECT_EQ(h.fakeHttp.requests.size(), 1) << "nothing is asked for while paused";
}

// An entry given up after two conversions without output: the engine runs
// and waits to take the next one, with no entry in hand.
void GiveUpFirstEntry(EngineHarness& h)
{
    AnswerEveryPage(h);
    h.Click();
    h.manualTimers.settle();
    // Each pass writes a download file and finishes the transfer, and settle lets the step that
    // follows run; after the second pass the entry has been given up.
    for (int conversion = 0; conversion < 2; ++conversion) {
        WriteWholeFile(WorkFilePath(h.view.folder, kDownloadFile), "clip");
        h.fakeDownloader.finish();
        h.manualTimers.settle();
    }
    // 2000 ms remain until the next entry is taken. An ASSERT in a void helper returns only from
    // the helper, so the calling test goes on after a failure here.
    ASSERT_EQ(h.manualTimers.nextDueInMs(), 2000) << "the next entry is due";
}

TEST(EngineStartTest, aWorkFileThatWillNotGoAwayHoldsBackAStartButNeverAPause)
{
    // runningBefore chooses between an engine never started (the start case) and one running while
    // it waits for its next entry (the pause case).
    struct Row {
        const char* name;
        bool runningBefore;
        QString rowAfterTheStuckFile;  // empty: none
        bool runningAfter;
    };
    const Row rows[] = {
        {"aStartIsHeldBack", false, QString(), false},
        {"aPausePauses", true, kPausedRow, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        const QString folder = h.ChooseSaveFolder();
        if (row.runningBefore)
            GiveUpFirstEntry(h);
        const QStringList rowsBefore = h.Rows();
        const int requestsBefore = int(h.fakeHttp.requests.size());
        // A folder in place of the file: deleting it as a file never succeeds.
        CreateFolder(WorkFilePath(folder, kDownloadFile));

        h.Click();
        h.manualTimers.settle();

        // The stuck-file row is added after the existing rows. In the pause case the paused row
        // follows it; in the start case nothing does.
        QStringList expected = rowsBefore;
        expected << QStringLiteral("无法删除工作文件“") + WorkFilePath(folder, kDownloadFile) +
                        QStringLiteral("”，请关闭占用它的程序后重试！");
        if (!row.rowAfterTheStuckFile.isEmpty())
            expected << row.rowAfterTheStuckFile;
        EXPECT_EQ(h.Rows(), expected);
        EXPECT_EQ(h.engine.running(), row.runningAfter);
        EXPECT_EQ(h.view.running, row.runningAfter);
        // requestsBefore was taken before the click, so neither case asked the service about an
        // entry.
        EXPECT_EQ(h.fakeHttp.requests.size(), requestsBefore) << "no entry was resolved";
    }
}

TEST(EngineStartTest, aStartDuringTheWaitForTheNextEntryTakesItAtOnce)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
    h.ChooseSaveFolder();
    GiveUpFirstEntry(h);
    h.Click();  // pause
    h.Click();  // start: the wait is over
    h.manualTimers.settle();
    // The first entry accounts for two starts, so page 2's start is the third.
    ASSERT_EQ(h.fakeDownloader.starts.size(), 3);
    EXPECT_EQ(h.fakeDownloader.starts[2].sourceAddress, QStringLiteral("http://clips/2.flv"));
    // The wait's own timer takes nothing more.
    h.manualTimers.advance(5000);
    EXPECT_EQ(h.fakeHttp.requests.size(), 2);
}

}  // namespace
}  // namespace quenda
