#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "postproc/work_files.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/parse_replies.h"

// One queue entry at a time over real HTTP on loopback, with the real
// download component and, where a download completes, the real converter.
namespace quenda {
namespace {

using testing::CollapseWaitRows;
using testing::E2eRig;
using testing::kDoneSuffix;
using testing::kDownloadingRow;
using testing::kPausedRow;
using testing::kStallRow;
using testing::kStartedRow;
using testing::kWaitRow;
using testing::ParseReply;
using testing::ReadProgressLine;
using testing::SkippedRow;
using Kind = testing::ObservedDownloader::Kind;

constexpr int kWaitMs = 30000;  // generous: machines are shared; it only bounds a failure
const QString kPage1 = QStringLiteral("http://www.page.test/play/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/play/2.html");

// The file's inode number, 0 when there is no such file.
ino_t FileId(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

class EngineEndToEndTest : public ::testing::Test {
protected:
    // The monitor's ticks, played by the test.
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            rig.h.manualTimers.advance(1000);
    }

    QString DownloadFile() const { return rig.InSaveFolder(kDownloadFile); }
    std::string Rows() const { return rig.h.Rows().join(QLatin1Char('\n')).toStdString(); }
    void ExpectRows(const QStringList& expected) const
    {
        EXPECT_TRUE(rig.h.Rows() == expected) << "rows:\n" << Rows() << "\n\nexpected:\n"
                                              << expected.join(QLatin1Char('\n')).toStdString();
    }

    E2eRig rig;
};

TEST_F(EngineEndToEndTest, aClipArrivesWithALiveLabelAndItsEntryIsCompleted)
{
    const QByteArray clip = rig.MakeClip(QSize(320, 240));
    ASSERT_FALSE(clip.isEmpty());
    // About one and a half seconds on the wire, so the label shows the transfer.
    rig.server.ServeClip("/brtn.cn/news.flv", clip, int(clip.size()) * 2 / 3);
    const QString title = QStringLiteral("晚间新闻");
    rig.server.ParseAs(kPage1, ParseReply(rig.server.ClipAddress("/brtn.cn/news.flv"), title));
    rig.h.LoadQueue({kPage1});

    ASSERT_TRUE(rig.RunQueue(kWaitMs)) << Rows();

    ASSERT_EQ(rig.download.Kinds(), (QList<Kind>{Kind::SizeKnown, Kind::Finished}));
    EXPECT_EQ(rig.download.notices[0].value, clip.size());

    const QStringList& labels = rig.pump.progressLines;  // as each tick left the label
    ASSERT_FALSE(labels.isEmpty());
    bool sawTransferUnderWay = false;
    qint64 lastAmountKb = 0;
    for (const QString& label : labels) {
        SCOPED_TRACE(label.toStdString());
        const auto line = ReadProgressLine(label);
        ASSERT_TRUE(line.has_value());
        EXPECT_GE(line->amountKb, lastAmountKb);
        EXPECT_LE(line->amountKb, clip.size() / 1024);
        lastAmountKb = line->amountKb;
        if (line->percent > 0) {
            // The percentage and the amount are two views of the same count.
            const double received = line->percent / 100 * double(clip.size());
            EXPECT_NEAR(received, double(line->amountKb * 1024) + 512, 513);
        }
        sawTransferUnderWay |= line->speedKb > 0 && line->percent > 0 && line->percent < 100;
    }
    EXPECT_TRUE(sawTransferUnderWay) << labels.join(QLatin1Char('\n')).toStdString();

    const QString gap(11, QLatin1Char(' '));
    EXPECT_EQ(rig.h.view.progress, QStringLiteral("下载速度：0KB") + gap + QStringLiteral("已经下载：") +
                                       QString::number(clip.size() / 1024) + QStringLiteral("KB") + gap +
                                       QStringLiteral("进度：100%"));
    EXPECT_EQ(CollapseWaitRows(rig.h.Rows()),
              (QStringList{kStartedRow, kDownloadingRow, kWaitRow, title + kDoneSuffix, rig.h.BatchSummary(1, 0),
                           kPausedRow}));
    EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
    EXPECT_EQ(rig.SaveFolderFiles(), QStringList{title + QStringLiteral(".flv")});
}

// A pause and a start while the clip is still arriving: the transfer runs on
// and the entry is not asked for again.
TEST_F(EngineEndToEndTest, aPauseAndAStartDuringTheTransferLetItRunOn)
{
    const QByteArray clip = rig.MakeClip(QSize(320, 240));
    ASSERT_FALSE(clip.isEmpty());
    rig.server.ServeClip("/clips/slow.flv", clip, int(clip.size()));
    const QString title = QStringLiteral("慢片");
    rig.server.ParseAs(kPage1, ParseReply(rig.server.ClipAddress("/clips/slow.flv"), title));
    rig.h.LoadQueue({kPage1});

    rig.h.Click();
    ASSERT_TRUE(rig.pump.Until([&] { return rig.download.received() > 0; }, kWaitMs)) << Rows();
    rig.h.Click();
    EXPECT_FALSE(rig.h.view.running);
    rig.h.Click();
    EXPECT_TRUE(rig.h.view.running);
    ASSERT_TRUE(rig.pump.Until([&] { return rig.QueueRanDry(); }, kWaitMs)) << Rows();

    EXPECT_EQ(CollapseWaitRows(rig.h.Rows()),
              (QStringList{kStartedRow, kDownloadingRow, kPausedRow, kStartedRow, kWaitRow,
                           title + kDoneSuffix, rig.h.BatchSummary(1, 0), kPausedRow}));
    EXPECT_EQ(rig.server.ParsedPages(), std::vector<std::string>{kPage1.toStdString()});
    EXPECT_EQ(rig.server.RequestsFor("/clips/slow.flv"), 1);
    EXPECT_EQ(rig.download.Kinds(), (QList<Kind>{Kind::SizeKnown, Kind::Finished}));
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{1});
    EXPECT_EQ(rig.SaveFolderFiles(), QStringList{title + QStringLiteral(".flv")});
}

// Clips that never deliver a byte: the entry is given up at the monitor's
// 20th tick, and the next entry is asked for at once.
struct SilentClipCase {
    const char* name;
    std::function<void(testing::E2eClipServer&, const std::string&)> serve;
    QList<Kind> notices;
    bool holdsPartialFile;  // an open transfer writes into it
};

void PrintTo(const SilentClipCase& c, std::ostream* out)
{
    *out << c.name;
}

class SilentClipTest : public EngineEndToEndTest, public ::testing::WithParamInterface<SilentClipCase> {};

TEST_P(SilentClipTest, isSkippedAtTheTwentiethTickAndTheNextEntryResolved)
{
    const SilentClipCase& row = GetParam();
    rig.pump.pace.tickEveryMs = 0;
    row.serve(rig.server, "/silent/clip.flv");
    rig.server.ServeStall("/held/next.flv", 500000);
    const QString silentClip = rig.server.ClipAddress("/silent/clip.flv");
    rig.server.ParseAs(kPage1, ParseReply(silentClip, QStringLiteral("无声")));
    rig.server.ParseAs(kPage2, ParseReply(rig.server.ClipAddress("/held/next.flv"), QStringLiteral("下一个")));
    rig.h.LoadQueue({kPage1, kPage2});

    rig.h.Click();
    // Whatever the component has to say about the clip arrives first.
    ASSERT_TRUE(rig.pump.Until([&] { return rig.download.KindsFrom(silentClip) == row.notices; }, kWaitMs))
        << Rows();
    EXPECT_EQ(rig.server.RequestsFor("/silent/clip.flv"), 1);

    Ticks(19);
    ExpectRows({kStartedRow, kDownloadingRow});
    // The next download writes under the same name; a second link keeps the
    // skipped clip's file apart, so the two cannot be confused.
    const QString skippedFile = rig.scratch.filePath(QStringLiteral("skipped-partial"));
    const bool hadPartialFile = ::link(QFile::encodeName(DownloadFile()).constData(),
                                       QFile::encodeName(skippedFile).constData()) == 0;
    if (row.holdsPartialFile) {
        EXPECT_TRUE(hadPartialFile);
    }
    const auto line = ReadProgressLine(rig.h.view.progress);
    ASSERT_TRUE(line.has_value()) << rig.h.view.progress.toStdString();
    EXPECT_EQ(line->speedKb, 0);

    Ticks(1);
    const QString skippedFirst = SkippedRow(kPage1, QStringLiteral("无声"));
    ASSERT_TRUE(rig.pump.Until([&] { return rig.server.RequestsFor("/held/next.flv") == 1; }, kWaitMs))
        << Rows();
    ExpectRows({kStartedRow, kDownloadingRow, kStallRow, skippedFirst, kDownloadingRow});
    if (hadPartialFile) {
        EXPECT_NE(FileId(DownloadFile()), FileId(skippedFile)) << "the skipped clip's partial file is removed";
    }
    EXPECT_EQ(rig.h.QueueAddresses(), QStringList{kPage2});
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0}));
    EXPECT_EQ(rig.server.ParsedPages(), (std::vector<std::string>{kPage1.toStdString(), kPage2.toStdString()}));

    // The last entry stalls as well: its skip empties the list and the engine
    // pauses for good.
    Ticks(20);
    const QStringList allRows{kStartedRow, kDownloadingRow, kStallRow, skippedFirst, kDownloadingRow, kStallRow,
                              SkippedRow(kPage2, QStringLiteral("下一个")), rig.h.BatchSummary(0, 2), kPausedRow};
    ExpectRows(allRows);
    EXPECT_TRUE(rig.QueueRanDry());
    rig.pump.For(500);
    ExpectRows(allRows);
    EXPECT_EQ(rig.h.manualTimers.armedCount(), 0) << "no tick, and no retry of a dropped transfer";
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0}));
    EXPECT_FALSE(FileExists(DownloadFile()));
    EXPECT_EQ(rig.download.KindsFrom(silentClip), row.notices) << "nothing of the skipped clip arrives later";
}

INSTANTIATE_TEST_SUITE_P(
    Clips, SilentClipTest,
    ::testing::Values(SilentClipCase{"headersThenNothing",
                                     [](testing::E2eClipServer& server, const std::string& path) {
                                         server.ServeStall(path, 300000);
                                     },
                                     {Kind::SizeKnown}, true}),
    [](const ::testing::TestParamInfo<SilentClipCase>& info) { return std::string(info.param.name); });

TEST_F(EngineEndToEndTest, aBodyThatBreaksOffIsRetriedThreeTimesInARowThenSkippedAtOnce)
{
    // The test ends each wait itself, to see it armed first.
    rig.pump.pace = {.jumpWaits = false, .tickEveryMs = 0};
    rig.server.ServeBreakingOff("/flaky/clip.flv", 1024 * 1024, 16 * 1024);
    rig.server.ParseAs(kPage1, ParseReply(rig.server.ClipAddress("/flaky/clip.flv"), QStringLiteral("断线")));
    rig.h.LoadQueue({kPage1});
    const auto breaks = [&](int count) { return rig.download.Count(Kind::BrokeOff) == count; };

    rig.h.Click();
    for (int count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(rig.pump.Until(
            [&] { return breaks(count) && rig.h.engine.phase() == Phase::WaitingToRetry; }, kWaitMs))
            << Rows();
        EXPECT_EQ(rig.h.manualTimers.nextDueInMs(), 5000);
        EXPECT_EQ(rig.h.manualTimers.armedCount(), 1) << "the monitor rests while the retry waits";
        EXPECT_EQ(rig.server.ParsedPages().size(), std::size_t(count)) << "no retry before the wait ends";
        rig.h.manualTimers.advance(5000);
    }

    // The fourth break in a row ends the entry at once: no retry is armed.
    ASSERT_TRUE(rig.pump.Until([&] { return rig.QueueRanDry(); }, kWaitMs)) << Rows();
    EXPECT_EQ(rig.download.Kinds(), (QList<Kind>{Kind::SizeKnown, Kind::BrokeOff, Kind::SizeKnown, Kind::BrokeOff,
                                                 Kind::SizeKnown, Kind::BrokeOff, Kind::SizeKnown, Kind::BrokeOff}));
    EXPECT_EQ(rig.h.manualTimers.armedCount(), 0);
    EXPECT_EQ(rig.server.ParsedPages(), std::vector<std::string>(4, kPage1.toStdString()))
        << "every retry resolves the same head entry again";
    EXPECT_EQ(rig.download.starts.size(), 4);
    EXPECT_EQ(rig.server.RequestsFor("/flaky/clip.flv"), 4);
    EXPECT_EQ(rig.server.BreaksServed(), 4);
    // No tick was played: the notice itself ends the entry.
    ExpectRows({kStartedRow, kDownloadingRow, kDownloadingRow, kDownloadingRow, kDownloadingRow,
                QStringLiteral("下载连接多次中断，已跳过该视频！"), SkippedRow(kPage1, QStringLiteral("断线")),
                rig.h.BatchSummary(0, 1), kPausedRow});
    EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
    EXPECT_FALSE(FileExists(DownloadFile()));
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{0});
}

// A folder nobody may write into. The superuser passes the permission bits,
// so as root the folder is made immutable instead, which ends a file's
// creation with another cause; a filesystem without that flag refuses it.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& folder) : folder_(folder), asRoot_(::geteuid() == 0)
    {
        made_ = asRoot_ ? Chattr(QStringLiteral("+i")) : ::chmod(QFile::encodeName(folder_).constData(), 0555) == 0;
    }
    ~UnwritableFolder() { Release(); }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool made() const { return made_; }
    int creationError() const { return asRoot_ ? EPERM : EACCES; }
    void Release()
    {
        if (!made_)
            return;
        made_ = false;
        if (asRoot_)
            Chattr(QStringLiteral("-i"));
        else
            ::chmod(QFile::encodeName(folder_).constData(), 0755);
    }

private:
    bool Chattr(const QString& flag) const
    {
        QProcess chattr;
        chattr.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        chattr.start(QStringLiteral("chattr"), {flag, QStringLiteral("--"), folder_});
        return chattr.waitForFinished(30000) && chattr.exitStatus() == QProcess::NormalExit &&
               chattr.exitCode() == 0;
    }

    QString folder_;
    bool asRoot_;
    bool made_ = false;
};

// Transfers that fail for good: the component says why, and the engine
// decides with that notice. A cause of the clip's own skips the entry; a save
// folder that cannot be written pauses the engine with the entry kept.
struct FailureCase {
    const char* name;
    std::function<void(testing::E2eClipServer&, const std::string&)> serve;
    QString skipRow;  // empty: the engine pauses
    int systemError;  // for a pause: the cause named in its row
    enum class Folder { Kept, RemovedMidway, ReadOnly } folder;
    int starts = 1;  // of the transfer, by the engine
    int breakOffs = 0;
    QString afterFirstStart = QString();  // a row between the first start and the next
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadFailureTest : public EngineEndToEndTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, isDecidedByItsCause)
{
    const FailureCase& row = GetParam();
    const std::string path = "/failing/clip.flv";
    row.serve(rig.server, path);
    const QString title = QStringLiteral("坏片");
    rig.server.ParseAs(kPage1, ParseReply(rig.server.ClipAddress(path), title));
    rig.h.LoadQueue({kPage1});
    std::optional<UnwritableFolder> unwritable;
    int systemError = row.systemError;

    rig.h.Click();
    // Unwritable once the start has claimed the folder (a start into a
    // folder that refuses the claim pauses at once): the transfer finds it so.
    if (row.folder == FailureCase::Folder::ReadOnly) {
        unwritable.emplace(rig.saveFolder);
        if (!unwritable->made())
            GTEST_SKIP() << "this filesystem cannot make a folder the superuser cannot write";
        systemError = unwritable->creationError();
    }
    if (row.folder == FailureCase::Folder::RemovedMidway) {
        ASSERT_TRUE(rig.pump.Until([&] { return rig.download.received() > 0; }, kWaitMs)) << Rows();
        ASSERT_TRUE(QDir(rig.saveFolder).removeRecursively());
    }
    // The retries' five seconds are jumped by the pump.
    ASSERT_TRUE(rig.pump.Until([&] { return !rig.h.engine.running() && rig.h.engine.phase() == Phase::Idle; },
                               kWaitMs))
        << Rows();
    rig.pump.For(300);

    if (unwritable)
        unwritable->Release();
    EXPECT_EQ(rig.download.starts.size(), row.starts);
    EXPECT_EQ(rig.download.Count(Kind::BrokeOff), row.breakOffs);
    QStringList expected{kStartedRow};
    for (int start = 0; start < row.starts; ++start) {
        expected << kDownloadingRow;
        if (start == 0 && !row.afterFirstStart.isEmpty())
            expected << row.afterFirstStart;
    }
    if (row.skipRow.isEmpty()) {
        expected << QStringLiteral("无法写入保存目录“") + rig.saveFolder + QStringLiteral("”（") +
                        SystemErrorText(systemError) + QStringLiteral("），已暂停下载！");
        ExpectRows(expected);
        EXPECT_EQ(rig.h.QueueAddresses(), QStringList{kPage1}) << "the entry waits at the head";
        EXPECT_FALSE(rig.h.view.running);
        EXPECT_FALSE(rig.QueueRanDry());
    } else {
        expected << row.skipRow << SkippedRow(kPage1, title) << rig.h.BatchSummary(0, 1) << kPausedRow;
        ExpectRows(expected);
        EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
        EXPECT_TRUE(rig.QueueRanDry());
        EXPECT_FALSE(FileExists(DownloadFile()));
    }
    EXPECT_EQ(rig.h.manualTimers.armedCount(), 0) << "no tick, no retry";
    EXPECT_EQ(rig.h.Marks(), std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"notFound",
                    [](testing::E2eClipServer& server, const std::string& path) { server.ServeStatus(path, 404); },
                    QStringLiteral("下载失败（HTTP 404），已跳过该视频！"), 0, FailureCase::Folder::Kept},
        // Taken for an expired address first: the service is asked anew, once.
        FailureCase{"forbidden",
                    [](testing::E2eClipServer& server, const std::string& path) { server.ServeStatus(path, 403); },
                    QStringLiteral("下载失败（HTTP 403），已跳过该视频！"), 0, FailureCase::Folder::Kept, 2, 0,
                    QStringLiteral("坏片 视频地址已失效（HTTP 403），正在重新获取视频地址！")},
        FailureCase{"serverErrorOnEveryTry",
                    [](testing::E2eClipServer& server, const std::string& path) { server.ServeStatus(path, 500); },
                    QStringLiteral("下载多次失败（HTTP 500），已跳过该视频！"), 0, FailureCase::Folder::Kept, 4, 4},
        FailureCase{"resetOnEveryTry",
                    [](testing::E2eClipServer& server, const std::string& path) {
                        server.ServeBreakingOff(path, 1024 * 1024, 16 * 1024);
                    },
                    QStringLiteral("下载连接多次中断，已跳过该视频！"), 0, FailureCase::Folder::Kept, 4, 4},
        FailureCase{"folderRemovedDuringTheDownload",
                    [](testing::E2eClipServer& server, const std::string& path) {
                        server.ServeClip(path, QByteArray(4 * 1024 * 1024, 'v'), 256 * 1024);
                    },
                    QString(), ENOENT, FailureCase::Folder::RemovedMidway},
        FailureCase{"folderReadOnly",
                    [](testing::E2eClipServer& server, const std::string& path) {
                        server.ServeClip(path, QByteArray(64 * 1024, 'v'));
                    },
                    QString(), EACCES, FailureCase::Folder::ReadOnly}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenda
