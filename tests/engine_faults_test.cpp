#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_system.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// Faults of the engine as it was, each kept here so that it stays mended:
// an entry lost to an outage during a retry, a reply too large to keep taken
// for silence, and the engine left in a phase that no longer held.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kOutage = QStringLiteral("无法连接视频解析服务（parse.test.invalid），已暂停下载！");

class EngineFaultsTest : public ::testing::Test {
protected:
    EngineFaultsTest()
    {
        h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        folder = h.ChooseSaveFolder();
        h.fakeHttp.answer = [this](const QByteArray& address) {
            if (serviceDown)
                return HttpReply::NoAnswer();
            const QString n = QString::fromLatin1(address.mid(address.indexOf("page/") + 5, 1));
            return testing::ParseReply(QStringLiteral("http://clips/%1.flv").arg(n), QStringLiteral("标题") + n);
        };
    }
    int RequestsFor(const char* page) const
    {
        int count = 0;
        for (const QByteArray& request : h.fakeHttp.requests)
            count += request.contains(page) ? 1 : 0;
        return count;
    }

    EngineHarness h;
    QString folder;
    bool serviceDown = false;
};

// The broken transfer's monitor used to tick on while the service was asked
// again, and its 20th tick skipped the entry although the host had seen one
// request.
TEST_F(EngineFaultsTest, anOutageWhileABrokenTransferWaitsForItsRetryDoesNotCostTheEntry)
{
    h.Click();
    h.manualTimers.settle();
    h.fakeDownloader.breakOff();
    serviceDown = true;
    h.manualTimers.advance(5000 + 5000 + 15000);  // the retry, then 5 s and 15 of the 30 s
    EXPECT_EQ(RequestsFor("page/1"), 3);
    serviceDown = false;
    h.manualTimers.advance(15000);  // the last retry gets an answer

    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kDownloadingRow}));
    EXPECT_EQ(h.QueueAddresses().size(), 2);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    EXPECT_EQ(h.fakeDownloader.starts[1].sourceAddress, QStringLiteral("http://clips/1.flv"));
}

// The count of unanswered requests used to run on across entries, so the
// entry after an outage paused the engine at its first failed request.
TEST_F(EngineFaultsTest, everyEntryGetsItsOwnRetriesOfASilentService)
{
    h.Click();
    h.manualTimers.settle();
    h.fakeDownloader.breakOff();
    serviceDown = true;
    h.manualTimers.advance(5000 + 5000);  // two requests unanswered for page/1
    serviceDown = false;
    h.manualTimers.advance(30000);  // answered: page/1's download goes on...
    h.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);  // ...and is refused: on to page/2
    ASSERT_EQ(RequestsFor("page/2"), 1);
    h.manualTimers.settle();
    h.fakeDownloader.breakOff();
    serviceDown = true;
    h.manualTimers.advance(5000);
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 5000) << "page/2's first unanswered request is retried";
    EXPECT_TRUE(h.engine.running());
    h.manualTimers.advance(5000 + 30000);

    EXPECT_EQ(RequestsFor("page/2"), 4) << "its first request, then three for the retry of its transfer";
    EXPECT_EQ(h.Rows().last(), kOutage);
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")}) << "the entry waits at the head";
    EXPECT_FALSE(h.engine.running());

    // A start asks afresh, with its own retries again.
    h.Click();
    h.manualTimers.advance(5000 + 30000);
    EXPECT_EQ(RequestsFor("page/2"), 7);
    EXPECT_EQ(h.Rows().last(), kOutage);
}

// An answer too large to keep used to count as no answer at all: the engine
// paused on it, and every new start stopped at the same entry.
TEST_F(EngineFaultsTest, anAnswerTooLargeToKeepSkipsTheEntryLikeAnyReplyWithoutAClip)
{
    h.fakeHttp.answer = [](const QByteArray& address) {
        if (address.contains("page/1"))
            return HttpReply{{}, QByteArrayLiteral("text/html"), 200, true};
        return testing::ParseReply(QStringLiteral("http://clips/2.flv"), QStringLiteral("标题2"));
    };
    h.Click();
    h.manualTimers.settle();
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, QStringLiteral("该链接不符合规则，已跳过！"),
                                     QStringLiteral("已跳过的视频：http://page/1"), kDownloadingRow}));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/2")});
    EXPECT_TRUE(h.engine.running());
}

// A repeated download given up used to leave the engine "downloading": the
// next start neither cleared leftovers nor took the next entry.
TEST_F(EngineFaultsTest, aStartAfterARepeatedDownloadWasGivenUpTakesTheNextEntry)
{
    h.Click();
    h.manualTimers.settle();
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "clip");
    h.fakeDownloader.finish();  // no converter output: the clip once more
    h.manualTimers.settle();
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    h.fakeDownloader.fail(DownloadFailure::TargetUnwritable, ENOSPC);
    ASSERT_FALSE(h.engine.running());
    WriteWholeFile(WorkFilePath(folder, kConvertedFile), "leftover");

    h.Click();
    h.manualTimers.settle();

    EXPECT_FALSE(FileExists(WorkFilePath(folder, kConvertedFile))) << "the leftovers were cleared";
    ASSERT_EQ(h.fakeDownloader.starts.size(), 3);
    EXPECT_EQ(h.fakeDownloader.starts[2].sourceAddress, QStringLiteral("http://clips/2.flv"));
}

// A transfer retried after a break-off that then finds its folder unwritable
// used to leave the engine waiting for a retry through the pause.
TEST_F(EngineFaultsTest, aPauseOnAnUnwritableFolderDuringARetryLeavesNothingPending)
{
    h.Click();
    h.manualTimers.settle();
    h.fakeDownloader.breakOff();
    h.manualTimers.advance(5000);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    h.fakeDownloader.fail(DownloadFailure::TargetUnwritable, EACCES);

    EXPECT_FALSE(h.engine.running());
    EXPECT_EQ(h.manualTimers.armedCount(), 0);
    h.manualTimers.advance(60000);
    EXPECT_EQ(h.fakeHttp.requests.size(), 2) << "nothing is asked for while paused";

    h.Click();
    h.manualTimers.settle();
    ASSERT_EQ(h.fakeDownloader.starts.size(), 3);
    EXPECT_EQ(h.fakeDownloader.starts[2].sourceAddress, QStringLiteral("http://clips/1.flv"))
        << "the entry waited at the head";
}

}  // namespace
}  // namespace quenda
