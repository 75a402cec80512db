/*
 * Checks what a start click requires before it requests anything: the converter and checker
 * programs must be found, and the save folder must be claimed with a FolderLock no other copy
 * holds. Two harnesses stand for two copies sharing one folder. The first is put into several
 * states, and the second's start is checked for a refusal or a normal start. Further tests move
 * the save folder between entries, make the lock impossible to create, and hide programs through
 * settings.programFound. Each refusal pauses with a row naming its cause.
 */
#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/system_error.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"
#include "tests/support/unwritable_folder.h"

// What the start click makes sure of before it touches anything: a
// converter and a checker to finish the clips with, and a save folder no
// other copy of the program works in.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kPage1 = QStringLiteral("http://page/1");
const QString kPage2 = QStringLiteral("http://page/2");

QString InUseRow(const QString& folder)
{
    return QStringLiteral("保存目录“") + folder + QStringLiteral("”正由另一个正在运行的Quenda使用，已暂停下载！");
}

void AnswerEveryPage(EngineHarness& h)
{
    h.fakeHttp.answer = [](const QByteArray& address) {
        // Only the one character after "page/" is taken: kPage2 gives "2", so its clip address
        // ends in "2.flv" and its title ends in 2.
        const QString n = QString::fromLatin1(address.mid(address.indexOf("page/") + 5, 1));
        return ParseReply(QStringLiteral("http://clips/%1.flv").arg(n), QStringLiteral("标题") + n);
    };
}

// A copy whose first entry is downloading into `folder`, with part of its
// clip there.
void DownloadInto(EngineHarness& h, const QString& folder, const QStringList& pages)
{
    h.LoadQueue(pages);
    h.ChooseSaveFolder(folder);
    AnswerEveryPage(h);
    h.Start();
    // The rows are printed if no transfer started, so a refusal shows its cause.
    ASSERT_TRUE(h.fakeDownloader.transferring()) << h.Rows().join(QLatin1Char('\n')).toStdString();
    // A partial work file that later checks read back, to see whether another copy touched it.
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "first copy's part");
}

struct SecondCopyCase {
    const char* name;
    // Puts the first copy into the state under test before the second starts.
    std::function<void(EngineHarness& first)> meanwhile;
    // Whether the second copy must be refused the folder.
    bool keptOut;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const SecondCopyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SecondCopyTest : public ::testing::TestWithParam<SecondCopyCase> {};

// The work files have fixed names: a second copy that cleared or wrote them
// in the first one's folder would give one entry's video another's title.
TEST_P(SecondCopyTest, isKeptOutOfTheFolderWhileTheFirstHasWorkThere)
{
    EngineHarness first;
    // The shared folder lies under the first harness's path; the second harness is pointed at the
    // same folder.
    const QString folder = first.Path(QStringLiteral("shared"));
    QDir().mkpath(folder);
    DownloadInto(first, folder, {kPage1});
    GetParam().meanwhile(first);

    EngineHarness second;
    second.LoadQueue({kPage2});
    second.ChooseSaveFolder(folder);
    AnswerEveryPage(second);
    second.Start();

    if (GetParam().keptOut) {
        EXPECT_EQ(second.Rows(), QStringList{InUseRow(folder)});
        EXPECT_FALSE(second.engine.running());
        EXPECT_FALSE(second.view.running);
        EXPECT_TRUE(second.fakeHttp.requests.isEmpty());
        // A refused start removes nothing from the queue, so the entry is still there for a later
        // start.
        EXPECT_EQ(second.QueueAddresses(), QStringList{kPage2}) << "the entry waits at the head";
        EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kDownloadFile)), QByteArray("first copy's part"))
            << "the first copy's work file was touched";
        EXPECT_FALSE(FileExists(second.Path(QStringLiteral("mulu.dll"))));
    } else {
        // When the first copy holds no claim, the second starts as usual and downloads into the
        // same work file path.
        EXPECT_EQ(second.Rows(), (QStringList{kStartedRow, kDownloadingRow}));
        EXPECT_TRUE(second.engine.running());
        ASSERT_EQ(second.fakeDownloader.starts.size(), 1);
        EXPECT_EQ(second.fakeDownloader.starts[0].targetFile, WorkFilePath(folder, kDownloadFile));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstCopy, SecondCopyTest,
    ::testing::Values(
        SecondCopyCase{"downloading", [](EngineHarness&) {}, true},
        // A pause lets the entry in hand run to its end: its files stay.
        SecondCopyCase{"pausedWithItsEntryInHand", [](EngineHarness& first) { first.Click(); }, true},
        SecondCopyCase{"pausedAndItsEntryEnded",
                       [](EngineHarness& first) {
                           first.Click();
                           // The 404 ends the paused copy's entry, and with no entry in hand it
                           // holds no claim.
                           first.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);
                           first.manualTimers.settle();
                       },
                       false},
        SecondCopyCase{"outOfEntries",
                       [](EngineHarness& first) {
                           first.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);
                           first.manualTimers.settle();
                           // With no entry left the first copy stops, which also lets the folder
                           // go.
                           ASSERT_FALSE(first.engine.running());
                       },
                       false},
        SecondCopyCase{"closed", [](EngineHarness& first) { first.engine.close(); }, false}),
    [](const ::testing::TestParamInfo<SecondCopyCase>& info) { return std::string(info.param.name); });

// The lock follows the folder an entry's work happens in: a folder chosen
// between entries is claimed at the next download, and the one before is
// let go.
TEST(EngineFolderClaimTest, aFolderChosenBetweenEntriesIsClaimedAtTheNextDownload)
{
    for (const bool heldByAnother : {true, false}) {
        SCOPED_TRACE(heldByAnother ? "the new folder is another copy's" : "the new folder is free");
        EngineHarness h;
        const QString before = h.ChooseSaveFolder(h.Path(QStringLiteral("before")));
        const QString after = h.Path(QStringLiteral("after"));
        QDir().mkpath(after);
        // A FolderLock taken in this process stands for another running copy holding the new
        // folder.
        FolderLock other;
        if (heldByAnother) {
            ASSERT_EQ(other.take(after), FolderLock::Outcome::Taken);
        }
        DownloadInto(h, before, {kPage1, kPage2});

        // The folder is changed while the first entry downloads; the 404 then ends that entry, so
        // the second entry's download wants the new folder.
        h.view.folder = after;
        h.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);
        h.manualTimers.settle();

        // A fresh lock checks which folders are claimed: Taken means no one held the folder, and
        // HeldElsewhere means the engine still holds it.
        FolderLock probe;
        if (heldByAnother) {
            EXPECT_EQ(h.Rows().last(), InUseRow(after));
            EXPECT_FALSE(h.engine.running());
            EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2}) << "the entry waits at the head";
            EXPECT_EQ(h.fakeDownloader.starts.size(), 1) << "nothing was downloaded into the other's folder";
            EXPECT_EQ(probe.take(before), FolderLock::Outcome::Taken) << "a paused engine with no entry holds nothing";
        } else {
            EXPECT_EQ(h.Rows().last(), kDownloadingRow);
            ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
            EXPECT_EQ(h.fakeDownloader.starts[1].targetFile, WorkFilePath(after, kDownloadFile));
            EXPECT_EQ(probe.take(after), FolderLock::Outcome::HeldElsewhere);
            EXPECT_EQ(probe.take(before), FolderLock::Outcome::Taken) << "the folder before was let go";
        }
    }
}

TEST(EngineFolderClaimTest, aFolderWhereTheLockCannotBeMadePausesWithTheCause)
{
    EngineHarness h;
    h.LoadQueue({kPage1});
    const QString folder = h.ChooseSaveFolder();
    AnswerEveryPage(h);
    // Makes the folder refuse new files; if that cannot be done here, the test is skipped.
    const NoNewFilesIn refused(folder);
    if (!refused.made())
        GTEST_SKIP() << "this filesystem cannot refuse the superuser a new file";
    h.Start();

    // The expected error depends on the effective user: the superuser is refused with EPERM,
    // anyone else with EACCES.
    const int cause = ::geteuid() == 0 ? EPERM : EACCES;
    EXPECT_EQ(h.Rows(), QStringList{QStringLiteral("无法写入保存目录“") + folder + QStringLiteral("”（") +
                                    SystemErrorText(cause) + QStringLiteral("），已暂停下载！")});
    EXPECT_FALSE(h.engine.running());
    EXPECT_TRUE(h.fakeHttp.requests.isEmpty());
}

struct MissingProgramCase {
    const char* name;
    QStringList missing;
    QString row;
};

const QString kInstallHint = QStringLiteral("（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！");

class MissingProgramTest : public ::testing::TestWithParam<MissingProgramCase> {};

// Every clip would be downloaded for nothing: the start click pauses before
// any request, and touches neither the folder nor the queue.
TEST_P(MissingProgramTest, pausesTheStartBeforeAnyRequest)
{
    EngineHarness h;
    h.LoadQueue({kPage1, kPage2});
    const QString folder = h.ChooseSaveFolder();
    AnswerEveryPage(h);
    // A leftover work file that a refused start must leave as it is.
    WriteWholeFile(WorkFilePath(folder, kDownloadFile), "leftover");
    QStringList missing = GetParam().missing;
    QStringList asked;
    // Records every name asked about and reports a program missing while its name is in missing,
    // which is captured by reference so clearing it below changes the answer.
    h.settings.programFound = [&](const QString& name) {
        asked << name;
        return !missing.contains(name);
    };
    h.Start();

    EXPECT_EQ(h.Rows(), QStringList{GetParam().row});
    EXPECT_FALSE(h.engine.running());
    EXPECT_FALSE(h.view.running);
    EXPECT_TRUE(h.fakeHttp.requests.isEmpty());
    EXPECT_TRUE(h.fakeDownloader.starts.isEmpty());
    EXPECT_EQ(h.QueueAddresses(), (QStringList{kPage1, kPage2}));
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kDownloadFile)), QByteArray("leftover"));
    // No lock file exists, so the folder was never claimed.
    EXPECT_FALSE(FileExists(QDir(folder).filePath(kFolderLockFile))) << "the folder was claimed";

    // Installed meanwhile: the next click starts.
    missing.clear();
    h.Start();
    EXPECT_EQ(h.Rows(), (QStringList{GetParam().row, kStartedRow, kDownloadingRow}));
    // The later start asks about both programs.
    EXPECT_TRUE(asked.contains(QStringLiteral("ffmpeg")) && asked.contains(QStringLiteral("ffprobe")));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, MissingProgramTest,
    ::testing::Values(
        MissingProgramCase{"converter", {QStringLiteral("ffmpeg")}, QStringLiteral("找不到视频转换程序ffmpeg") + kInstallHint},
        MissingProgramCase{"checker", {QStringLiteral("ffprobe")}, QStringLiteral("找不到视频检查程序ffprobe") + kInstallHint},
        // One row: the package that brings the converter brings the checker.
        MissingProgramCase{"both",
                           {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")},
                           QStringLiteral("找不到视频转换程序ffmpeg") + kInstallHint}),
    [](const ::testing::TestParamInfo<MissingProgramCase>& info) { return std::string(info.param.name); });

TEST(EngineFolderClaimTest, aStartRefusedForAMissingConverterLetsThePausedEntryRunOn)
{
    EngineHarness h;
    DownloadInto(h, h.Path(QStringLiteral("video")), {kPage1, kPage2});
    // The click pauses, while the download in hand goes on.
    h.Click();  // paused, the download in hand goes on
    h.settings.programFound = [](const QString& name) { return name != QStringLiteral("ffmpeg"); };
    h.Start();

    EXPECT_EQ(h.Rows().last(), QStringLiteral("找不到视频转换程序ffmpeg") + kInstallHint);
    EXPECT_FALSE(h.engine.running());
    // The refused start neither stops nor restarts the paused entry's transfer, and asks for no
    // page.
    EXPECT_TRUE(h.fakeDownloader.transferring());
    EXPECT_EQ(h.fakeDownloader.stops, 0);
    EXPECT_EQ(h.fakeHttp.requests.size(), 1);
}

}  // namespace
}  // namespace quenda
