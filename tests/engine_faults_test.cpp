#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/file_system.h"
#include "postproc/crop_script.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/immutable_file.h"
#include "tests/support/parse_replies.h"

// Faults of the engine as it was, each kept here so that it stays mended:
// an entry lost to an outage during a retry, a reply too large to keep taken
// for silence, the engine left in a phase that no longer held, and a file
// the program could not write taken for written.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kOutage = QStringLiteral("无法连接视频解析服务（parse.test.invalid），已暂停下载！");

bool AnyRowNames(const QStringList& rows, const QString& what)
{
    return std::any_of(rows.begin(), rows.end(), [&](const QString& row) { return row.contains(what); });
}

// Refuses the program's writes to a file it may already hold open, until it
// goes. The superuser passes every permission, so for it the file is made
// immutable; anyone else loses the right to write the file and its folder,
// so that no journal can be made beside it either.
class WritesRefused {
public:
    explicit WritesRefused(const QString& file) : file_(file), folder_(QFileInfo(file).absolutePath())
    {
        if (::geteuid() == 0) {
            immutable_ = std::make_unique<ImmutableFile>(file);
            made_ = immutable_->isSet();
            return;
        }
        fileMode_ = QFile::permissions(file_);
        folderMode_ = QFile::permissions(folder_);
        made_ = QFile::setPermissions(file_, QFile::ReadOwner) &&
                QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~WritesRefused()
    {
        if (immutable_)
            return;
        QFile::setPermissions(folder_, folderMode_);
        QFile::setPermissions(file_, fileMode_);
    }
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;

    bool made() const { return made_; }

private:
    QString file_;
    QString folder_;
    QFileDevice::Permissions fileMode_;
    QFileDevice::Permissions folderMode_;
    std::unique_ptr<ImmutableFile> immutable_;
    bool made_ = false;
};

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
        // Every download is a good video; what the converter makes of it is
        // each test's business.
        h.fakeProbe.facts = [](const QString& path) {
            return path.endsWith(kConvertedFile) ? VideoFacts{} : Video(240, 3.9);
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

// The converter's script goes through manage.bat in the working folder.
// When that file cannot be written it still holds an earlier clip's script,
// for another folder and another strip: run as this clip's, it converts that
// folder's download, and this clip fails for a reason no row tells.
TEST_F(EngineFaultsTest, aScriptFileThatCannotBeWrittenNeverRunsAnEarlierClipsScript)
{
    const QString script = h.Path(QStringLiteral("manage.bat"));
    WriteWholeFile(script, BuildCropScript(h.fragments, h.Path(QStringLiteral("earlier")), 80));
    const WritesRefused refused(script);
    if (!refused.made())
        GTEST_SKIP() << "this file system cannot keep this user from writing a file";
    const QByteArray thisClips = BuildCropScript(h.fragments, folder, 50);
    QList<QByteArray> ran;
    h.fakeInterpreters.onRun = [&](const QString& file) {
        ran << ReadWholeFile(file);
        // Like ffmpeg, the script writes where it says.
        if (ran.last() == thisClips)
            WriteWholeFile(WorkFilePath(folder, kConvertedFile), "converted");
    };
    h.fakeProbe.facts = [](const QString& path) {
        return path.endsWith(kConvertedFile) ? Video(190, 3.9) : Video(240, 3.9);
    };
    h.Click();
    h.manualTimers.settle();
    // The clip arrives, and once more should its conversion fail.
    for (int download = 0; download < 2 && h.fakeDownloader.transferring(); ++download) {
        WriteWholeFile(WorkFilePath(folder, kDownloadFile), "the clip");
        h.fakeDownloader.finish();
        h.manualTimers.settle();
    }

    for (const QByteArray& content : ran)
        EXPECT_EQ(content, thisClips) << "an earlier clip's script ran for this clip";
    // Every later entry would meet the same file: the engine pauses with a
    // row naming it, and the entry waits at the head.
    EXPECT_TRUE(ran.isEmpty());
    ASSERT_EQ(h.Rows().size(), 3) << h.Rows().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(h.Rows()[2].startsWith(QStringLiteral("无法写入转换脚本“") + script + QStringLiteral("”（")));
    EXPECT_TRUE(h.Rows()[2].endsWith(QStringLiteral("），已暂停下载！")));
    EXPECT_FALSE(h.engine.running());
    EXPECT_FALSE(h.view.running);
    EXPECT_EQ(h.QueueAddresses().first(), QStringLiteral("http://page/1"));
    EXPECT_EQ(h.manualTimers.armedCount(), 0);
}

// A converter's output that cannot be removed would be taken for this clip's
// result (ffmpeg does not write over it): the engine pauses naming it, and
// the entry waits at the head.
TEST_F(EngineFaultsTest, aLeftoverOutputThatCannotBeRemovedPausesBeforeTheScriptRuns)
{
    h.Click();
    h.manualTimers.settle();
    // A folder under the output's name: deleting it as a file never succeeds.
    const QString converted = WorkFilePath(folder, kConvertedFile);
    ASSERT_TRUE(CreateFolder(converted));
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "the clip");
    h.fakeDownloader.finish();
    h.manualTimers.settle();

    EXPECT_TRUE(h.fakeInterpreters.scripts.isEmpty());
    EXPECT_EQ(h.Rows().last(),
              QStringLiteral("无法删除工作文件“") + converted + QStringLiteral("”，请关闭占用它的程序后重试！已暂停下载！"));
    EXPECT_FALSE(h.engine.running());
    EXPECT_EQ(h.QueueAddresses().first(), QStringLiteral("http://page/1"));
}

// A mark the store refuses (a full disk, the store tool holding the file)
// leaves the finished file unmarked: the next run takes the entry again and
// saves its clip a second time. A row must name that entry, whether it came
// from the store tool or was typed into the box (which stores it too).
TEST(EngineMarkTest, aMarkTheStoreRefusesIsToldNamingTheEntry)
{
    const QString page = QStringLiteral("http://page/1");
    const struct {
        const char* name;
        bool typedIntoTheBox;
        bool told;
    } rows[] = {
        {"storedEntry", false, true},
        {"typedEntry", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        h.LoadQueue(row.typedIntoTheBox ? QStringList{} : QStringList{page});
        if (row.typedIntoTheBox)
            h.queue.appendTyped(page);
        const QString folder = h.ChooseSaveFolder();
        h.AnswerEveryPageWith(QStringLiteral("http://clips/1.flv"), QStringLiteral("标题1"));
        std::optional<WritesRefused> refused;
        h.fakeInterpreters.onRun = [&](const QString&) {
            WriteWholeFile(WorkFilePath(folder, kConvertedFile), "converted");
            // From the conversion on, the store takes no writes.
            refused.emplace(h.Path(QStringLiteral("max.edb")));
        };
        h.fakeProbe.facts = [](const QString& path) {
            return path.endsWith(kConvertedFile) ? Video(190, 3.9) : Video(240, 3.9);
        };
        h.Click();
        h.manualTimers.settle();
        WriteWholeFile(WorkFilePath(folder, kDownloadFile), "the clip");
        h.fakeDownloader.finish();
        h.manualTimers.settle();
        ASSERT_TRUE(refused.has_value());
        if (!refused->made())
            GTEST_SKIP() << "this file system cannot keep this user from writing a file";
        refused.reset();

        ASSERT_TRUE(FileExists(WorkFilePath(folder, QStringLiteral("标题1.flv"))));
        ASSERT_EQ(h.Marks(), std::vector<int>{0}) << "the store took the mark after all";
        EXPECT_EQ(AnyRowNames(h.Rows(), page), row.told) << h.Rows().join(QLatin1Char('\n')).toStdString();
        // A store that refuses marks would have every later entry done again:
        // the engine pauses after this one.
        EXPECT_EQ(h.engine.running(), !row.told);
        if (row.told) {
            EXPECT_TRUE(h.Rows().last().startsWith(QStringLiteral("标题1 已完成，但无法在max.edb中为“") + page +
                                                   QStringLiteral("”记下完成标记（")))
                << h.Rows().last().toStdString();
        }
    }
}

}  // namespace
}  // namespace quenda
