#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "engine/batch_controller.h"
#include "engine/download_monitor.h"
#include "postproc/work_files.h"
#include "platform/file_system.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/parse_replies.h"

// One queue entry at a time over real HTTP on loopback, with the real
// download component and, where a download completes, the real converter.
namespace quenda {
namespace {

using testing::E2eRig;
using testing::ParseReply;
using testing::PumpFor;
using testing::PumpUntil;
using testing::ReadProgressLine;

constexpr int kWaitMs = 30000;        // generous: machines are shared
constexpr int kQueueRunMs = 120000;
const QString kStarted = QStringLiteral("引擎已启动！");
const QString kDownloading = QStringLiteral("正在建立下载！");
const QString kSkipped = QStringLiteral("下载重连超过20次，已跳过该视频！");
const QString kPaused = QStringLiteral("暂停！");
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
    EngineEndToEndTest() { rig.UseFragmentsOf(QString::fromUtf8(QUENDA_BUILD_DIR)); }

    // Without the monitor's timer wired, the test plays its ticks.
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            ProgressTick(rig.h.engine);
            PumpFor(20);
        }
    }

    QString DownloadFile() const { return rig.InSaveFolder(kDownloadFile); }
    QList<int> CodesFrom(const QString& source) const
    {
        QList<int> codes;
        for (const auto& notice : rig.download.notices) {
            if (notice.source == source)
                codes << notice.code;
        }
        return codes;
    }
    QString Rows() const { return rig.h.LogMessages().join(QLatin1Char('\n')); }
    void ExpectRows(const QStringList& expected) const
    {
        EXPECT_TRUE(rig.h.LogMessages() == expected)
            << "rows:\n" << Rows().toStdString() << "\n\nexpected:\n"
            << expected.join(QLatin1Char('\n')).toStdString();
    }

    E2eRig rig;
};

TEST_F(EngineEndToEndTest, aClipArrivesWithALiveLabelAndItsEntryIsCompleted)
{
    const QByteArray clip = rig.MakeClip(QSize(320, 240));
    ASSERT_FALSE(clip.isEmpty());
    // About two and a half seconds on the wire, so the label shows the transfer.
    rig.server.ServeClip("/brtn.cn/news.flv", clip, int(clip.size()) * 2 / 5);
    const QString title = QStringLiteral("晚间新闻");
    rig.server.ParseAs(kPage1, ParseReply(rig.server.ClipAddress("/brtn.cn/news.flv"), title));
    rig.h.LoadQueue({kPage1});
    rig.WireLoopTimer();
    rig.WireProgressTimer();
    QStringList labels;  // as each tick left it
    QObject::connect(rig.h.window.progressTimer, &QTimer::timeout, &rig.h.window,
                     [&] { labels << rig.h.window.progressLabel->text(); });

    ASSERT_TRUE(rig.RunQueue(kQueueRunMs)) << Rows().toStdString();

    ASSERT_EQ(rig.download.Codes(), (QList<int>{DownloadEvent::SizeKnown, DownloadEvent::Finished}));
    EXPECT_EQ(rig.download.notices[0].value2, clip.size());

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
    EXPECT_EQ(rig.h.window.progressLabel->text(),
              QStringLiteral("下载速度：0KB") + gap + QStringLiteral("已经下载：") +
                  QString::number(clip.size() / 1024) + QStringLiteral("KB") + gap +
                  QStringLiteral("进度：100%"));
    EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
    EXPECT_EQ(rig.StoreMark(1), 1);
    EXPECT_EQ(rig.SaveFolderFiles(), QStringList{title + QStringLiteral(".flv")});
}

// Clips that never deliver a byte: the entry is given up at the monitor's
// 20th tick, whether the server went silent or never had the clip.
struct SilentClipCase {
    const char* name;
    std::function<void(testing::E2eClipServer&, const std::string&)> serve;
    QList<int> notices;
    bool holdsPartialFile;  // an open transfer writes into it
};

class SilentClipTest : public EngineEndToEndTest,
                       public ::testing::WithParamInterface<SilentClipCase> {};

TEST_P(SilentClipTest, isSkippedAtTheTwentiethTickAndTheNextEntryResolved)
{
    const SilentClipCase& row = GetParam();
    row.serve(rig.server, "/silent/clip.flv");
    rig.server.ServeStall("/held/next.flv", 500000);
    const QString silentClip = rig.server.ClipAddress("/silent/clip.flv");
    rig.server.ParseAs(kPage1, ParseReply(silentClip, QStringLiteral("无声")));
    rig.server.ParseAs(kPage2,
                       ParseReply(rig.server.ClipAddress("/held/next.flv"), QStringLiteral("下一个")));
    rig.h.LoadQueue({kPage1, kPage2});

    ToggleEngine(rig.h.engine);
    ASSERT_TRUE(PumpUntil([&] { return rig.server.RequestsFor("/silent/clip.flv") == 1; }, kWaitMs));
    PumpFor(500);  // whatever the component has to say about it arrives

    Ticks(19);
    ExpectRows({kStarted, kDownloading});
    // The next download writes under the same name at once; a second link
    // keeps the skipped clip's file apart, so the two cannot be confused.
    const QString skippedFile = rig.scratch.filePath(QStringLiteral("skipped-partial"));
    const bool hadPartialFile = ::link(QFile::encodeName(DownloadFile()).constData(),
                                       QFile::encodeName(skippedFile).constData()) == 0;
    if (row.holdsPartialFile) {
        EXPECT_TRUE(hadPartialFile);
    }
    const auto line = ReadProgressLine(rig.h.window.progressLabel->text());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->speedKb, 0);

    Ticks(1);
    const QString skippedFirst = QStringLiteral("已跳过的视频：无声 ") + kPage1;
    ExpectRows({kStarted, kDownloading, kSkipped, skippedFirst, kDownloading});
    if (hadPartialFile) {
        EXPECT_NE(FileId(DownloadFile()), FileId(skippedFile))
            << "the skipped clip's partial file is removed";
    }
    EXPECT_EQ(rig.h.QueueAddresses(), QStringList{kPage2});
    EXPECT_EQ(rig.StoreMark(1), 0);
    EXPECT_EQ(rig.server.ParsedPages(),
              (std::vector<std::string>{kPage1.toStdString(), kPage2.toStdString()}));
    EXPECT_TRUE(PumpUntil([&] { return rig.server.RequestsFor("/held/next.flv") == 1; }, kWaitMs));

    // The last entry stalls as well: its skip empties the list and the engine
    // pauses for good.
    Ticks(20);
    ExpectRows({kStarted, kDownloading, kSkipped, skippedFirst, kDownloading, kSkipped,
                QStringLiteral("已跳过的视频：下一个 ") + kPage2, kPaused});
    EXPECT_TRUE(rig.QueueRanDry());
    PumpFor(1500);
    EXPECT_EQ(rig.h.LogMessages().size(), 8) << "no further rows: " << Rows().toStdString();
    EXPECT_FALSE(rig.h.window.progressTimer->isActive());
    EXPECT_FALSE(rig.h.window.loopTimer->isActive()) << "no late break-off of a dropped transfer retries";
    EXPECT_EQ(rig.StoreMark(2), 0);
    EXPECT_FALSE(FileExists(DownloadFile()));
    EXPECT_EQ(CodesFrom(silentClip), row.notices) << "nothing of the skipped clip arrives later";
}

INSTANTIATE_TEST_SUITE_P(
    Clips, SilentClipTest,
    ::testing::Values(
        SilentClipCase{"headersThenNothing",
                       [](testing::E2eClipServer& server, const std::string& path) {
                           server.ServeStall(path, 300000);
                       },
                       {DownloadEvent::SizeKnown}, true}),
    [](const ::testing::TestParamInfo<SilentClipCase>& info) { return std::string(info.param.name); });

TEST_F(EngineEndToEndTest, aBodyThatBreaksOffIsRetriedThreeTimesInARowThenSkippedAtOnce)
{
    rig.server.ServeBreakingOff("/flaky/clip.flv", 1024 * 1024, 16 * 1024);
    rig.server.ParseAs(kPage1,
                       ParseReply(rig.server.ClipAddress("/flaky/clip.flv"), QStringLiteral("断线")));
    rig.h.LoadQueue({kPage1});
    rig.WireLoopTimer();
    const auto breaks = [&](int count) { return rig.download.Count(DownloadEvent::BrokeOff) == count; };

    ToggleEngine(rig.h.engine);
    ASSERT_TRUE(PumpUntil([&] { return breaks(1); }, kWaitMs));
    EXPECT_EQ(rig.h.window.loopTimer->intervalMs(), 5000);
    EXPECT_EQ(rig.server.ParsedPages().size(), 1u) << "no retry before the loop timer fires";
    // The first retry waits for the real timer.
    ASSERT_TRUE(PumpUntil([&] { return rig.server.ParsedPages().size() == 2; }, kWaitMs));

    // The next two are fired by hand as soon as the timer is armed.
    for (int count = 2; count <= 3; ++count) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(PumpUntil([&] { return breaks(count); }, kWaitMs));
        EXPECT_EQ(rig.h.window.loopTimer->intervalMs(), 5000);
        LoopTimerTick(rig.h.engine);
    }

    // The fourth break in a row comes as code 19, the tries used up: no retry is armed.
    ASSERT_TRUE(PumpUntil([&] { return rig.server.BreaksServed() == 4; }, kWaitMs));
    PumpFor(1500);
    EXPECT_EQ(rig.download.Codes(),
              (QList<int>{DownloadEvent::SizeKnown, DownloadEvent::BrokeOff, DownloadEvent::SizeKnown,
                          DownloadEvent::BrokeOff, DownloadEvent::SizeKnown, DownloadEvent::BrokeOff,
                          DownloadEvent::SizeKnown, DownloadEvent::Failed}));
    EXPECT_FALSE(rig.h.window.loopTimer->isActive());
    EXPECT_EQ(rig.server.ParsedPages(), std::vector<std::string>(4, kPage1.toStdString()))
        << "every retry resolves the same head entry again";
    EXPECT_EQ(rig.server.RequestsFor("/flaky/clip.flv"), 4);
    // No tick was played: the notice itself ends the entry.
    ExpectRows({kStarted, kDownloading, kDownloading, kDownloading, kDownloading,
                QStringLiteral("下载连接多次中断，已跳过该视频！"), QStringLiteral("已跳过的视频：断线 ") + kPage1,
                kPaused});
    EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
    EXPECT_TRUE(rig.QueueRanDry());
    EXPECT_FALSE(FileExists(DownloadFile()));
    EXPECT_EQ(rig.StoreMark(1), 0);
}

// Transfers that fail for good: the component says why, and the engine
// decides with that notice, not after 20 silent ticks (the monitor's timer
// is not wired here, so no tick can decide). A cause of the clip's own skips
// the entry; a save folder that cannot be written pauses the engine with the
// entry kept.
struct FailureCase {
    const char* name;
    std::function<void(testing::E2eClipServer&, const std::string&)> serve;
    QString skipRow;    // empty: the engine pauses
    int systemError;    // for a pause: the cause named in its row
    enum class Folder { Kept, RemovedMidway, ReadOnly } folder;
};

// A folder nobody may write into. The superuser passes the permission bits,
// so as root the folder is made immutable instead, which ends a file's
// creation with another cause; a filesystem without that flag refuses it.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& folder) : folder_(folder), asRoot_(::geteuid() == 0)
    {
        made_ = asRoot_ ? Chattr(QStringLiteral("+i"))
                        : ::chmod(QFile::encodeName(folder_).constData(), 0555) == 0;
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

class DownloadFailureTest : public EngineEndToEndTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, isDecidedByItsCauseWithoutWaitingForTheMonitor)
{
    const FailureCase& row = GetParam();
    const std::string path = "/failing/clip.flv";
    row.serve(rig.server, path);
    const QString title = QStringLiteral("坏片");
    rig.server.ParseAs(kPage1, ParseReply(rig.server.ClipAddress(path), title));
    rig.h.LoadQueue({kPage1});
    rig.WireLoopTimer();
    CreateFolder(rig.saveFolder);
    std::optional<UnwritableFolder> unwritable;
    int systemError = row.systemError;
    if (row.folder == FailureCase::Folder::ReadOnly) {
        unwritable.emplace(rig.saveFolder);
        if (!unwritable->made())
            GTEST_SKIP() << "this filesystem cannot make a folder the superuser cannot write";
        systemError = unwritable->creationError();
    }

    ToggleEngine(rig.h.engine);
    if (row.folder == FailureCase::Folder::RemovedMidway) {
        ASSERT_TRUE(PumpUntil([&] { return rig.download.received() > 0; }, kWaitMs));
        ASSERT_TRUE(QDir(rig.saveFolder).removeRecursively());
    }
    // The component's own retries come back through the loop timer; its five
    // seconds are not waited out.
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (rig.h.window.loopTimer->isActive())
                LoopTimerTick(rig.h.engine);
            return rig.download.Count(DownloadEvent::Failed) == 1 || !rig.h.engine.state.running;
        },
        kQueueRunMs))
        << Rows().toStdString();
    PumpFor(500);

    if (unwritable)
        unwritable->Release();
    const int retries = rig.download.Count(DownloadEvent::BrokeOff);
    EXPECT_LE(retries, 3) << "the retries are bounded";
    QStringList expected{kStarted};
    for (int start = 0; start <= retries; ++start)
        expected << kDownloading;
    if (row.skipRow.isEmpty()) {
        expected << QStringLiteral("无法写入保存目录“") + rig.saveFolder + QStringLiteral("”（") +
                        qt_error_string(systemError) + QStringLiteral("），已暂停下载！");
        ExpectRows(expected);
        EXPECT_EQ(rig.h.QueueAddresses(), QStringList{kPage1}) << "the entry waits at the head";
        EXPECT_FALSE(rig.h.engine.state.running);
        EXPECT_FALSE(rig.QueueRanDry());
    } else {
        expected << row.skipRow << QStringLiteral("已跳过的视频：") + title + QLatin1Char(' ') + kPage1
                 << kPaused;
        ExpectRows(expected);
        EXPECT_TRUE(rig.h.QueueAddresses().isEmpty());
        EXPECT_TRUE(rig.QueueRanDry());
        EXPECT_FALSE(FileExists(DownloadFile()));
    }
    EXPECT_FALSE(rig.h.window.progressTimer->isActive());
    EXPECT_FALSE(rig.h.window.loopTimer->isActive());
    EXPECT_EQ(rig.StoreMark(1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"notFound",
                    [](testing::E2eClipServer& server, const std::string& path) { server.ServeStatus(path, 404); },
                    QStringLiteral("下载失败（HTTP 404），已跳过该视频！"), 0, FailureCase::Folder::Kept},
        FailureCase{"forbidden",
                    [](testing::E2eClipServer& server, const std::string& path) { server.ServeStatus(path, 403); },
                    QStringLiteral("下载失败（HTTP 403），已跳过该视频！"), 0, FailureCase::Folder::Kept},
        FailureCase{"serverErrorOnEveryTry",
                    [](testing::E2eClipServer& server, const std::string& path) { server.ServeStatus(path, 500); },
                    QStringLiteral("下载多次失败（HTTP 500），已跳过该视频！"), 0, FailureCase::Folder::Kept},
        FailureCase{"resetOnEveryTry",
                    [](testing::E2eClipServer& server, const std::string& path) {
                        server.ServeBreakingOff(path, 1024 * 1024, 16 * 1024);
                    },
                    QStringLiteral("下载连接多次中断，已跳过该视频！"), 0, FailureCase::Folder::Kept},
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
