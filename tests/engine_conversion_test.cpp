#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "postproc/crop_script.h"
#include "postproc/work_files.h"
#include "tests/support/crop_tools.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/parse_replies.h"

// From a completed download to the finished file over the real converter:
// the script run by the real interpreter runner, ffmpeg, ffprobe, and
// stand-in converters on the PATH for the faults a real ffmpeg will not
// produce on demand. The parse answer and the transfer are the harness's
// doubles; the clock moves only where a test moves it.
namespace quenda {
namespace {

using testing::EngineClockPump;
using testing::EngineHarness;
using testing::kDoneSuffix;
using testing::kDownloadingRow;
using testing::kPausedRow;
using testing::kStartedRow;
using testing::kWaitRow;
using testing::MakeTestClip;
using testing::ProbeVideoSize;
using testing::ScopedPath;
using testing::SkippedRow;
using testing::WriteExecutable;

constexpr int kWaitMs = 60000;  // generous: machines are shared; it only bounds a failure
const QString kPage1 = QStringLiteral("http://www.page.test/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/2.html");
const QString kOtherClip = QStringLiteral("http://cdn.example.com/1.flv");  // a 50-row strip

// One queue of two entries; the first one's clip is the test's, delivered
// by the transfer double and converted for real.
class ConversionRig {
public:
    ConversionRig()
    {
        h.LoadQueue({kPage1, kPage2});
        folder = h.ChooseSaveFolder();
        h.fragments = testing::ProgramFragments();
        pump.pace.tickEveryMs = 0;
        h.fakeHttp.answer = [this](const QByteArray& address) {
            return address.contains("1.html")
                       ? testing::ParseReply(clipAddress, title)
                       : testing::ParseReply(QStringLiteral("http://cdn.example.com/2.flv"), QStringLiteral("二号"));
        };
    }
    // Ends any converter a failed test may have left running.
    ~ConversionRig() { TerminateAll(interpreters); }

    void MakeClip(QSize size, double seconds = 1)
    {
        ASSERT_EQ(MakeTestClip(clipFile, size, seconds), QString());
    }
    // The start click, and the parse answer that starts the download.
    void Start()
    {
        h.Click();
        h.manualTimers.settle();
        ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    }
    // The component's part: the clip lands in the work file, the transfer
    // reports its size and its end; the conversion starts.
    void DeliverClip()
    {
        QFile::remove(Download());
        ASSERT_TRUE(QFile::copy(clipFile, Download()));
        h.fakeDownloader.sizeKnown(QFileInfo(Download()).size());
        h.fakeDownloader.finish();
    }
    // Until the converter has ended and its output has been judged.
    bool AwaitConversionEnd()
    {
        return pump.Until(
            [this] {
                const Phase phase = h.engine.phase();
                return phase != Phase::CheckingDownload && phase != Phase::Converting && phase != Phase::Checking;
            },
            kWaitMs);
    }

    QString Download() const { return WorkFilePath(folder, kDownloadFile); }
    QString InFolder(const QString& name) const { return WorkFilePath(folder, name); }
    QStringList Files(const QString& dir) const
    {
        QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // The running engine's claim on the folder is no file of the clip's.
        files.removeAll(kFolderLockFile);
        files.sort();
        return files;
    }
    std::string Rows() const { return h.Rows().join(QLatin1Char('\n')).toStdString(); }

    QTemporaryDir scratch;
    LinuxInterpreterProcesses interpreters{scratch.filePath(QStringLiteral("interpreters"))};
    std::unique_ptr<VideoProbe> probe = MakeFfprobeVideoProbe();
    EngineHarness h{EngineHarness::Options{.interpreters = &interpreters, .probe = probe.get()}};
    EngineClockPump pump{h};
    QString folder;
    QString clipFile = scratch.filePath(QStringLiteral("clip.flv"));
    QString clipAddress = kOtherClip;
    QString title = QStringLiteral("一号");
};

class EngineConversionTest : public ::testing::Test, public ConversionRig {};

struct StripCase {
    const char* name;
    QSize clip;
    const char* clipAddress;
    int stripHeight;
    int expectedHeight;
};

void PrintTo(const StripCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineConversionStripTest : public EngineConversionTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(EngineConversionStripTest, theClipLosesItsSitesStripAndIsNamedAfterItsTitle)
{
    const StripCase& row = GetParam();
    clipAddress = QString::fromLatin1(row.clipAddress);
    title = QStringLiteral("测试标题");
    MakeClip(row.clip);
    Start();
    DeliverClip();
    ASSERT_TRUE(AwaitConversionEnd()) << Rows();

    const QString result = InFolder(title + QStringLiteral(".flv"));
    EXPECT_EQ(ProbeVideoSize(result), QSize(row.clip.width(), row.expectedHeight));
    EXPECT_EQ(Files(folder), QStringList{title + QStringLiteral(".flv")}) << "no work file is left";
    // A quick conversion shows its one heartbeat all the same.
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kWaitRow, title + kDoneSuffix}));
    EXPECT_EQ(ReadWholeFile(h.Path(QStringLiteral("manage.bat"))),
              BuildCropScript(h.fragments, folder, row.stripHeight));
    EXPECT_EQ(h.Marks(), (std::vector<int>{1, 0}));
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 2000) << "the next entry is due";
    EXPECT_TRUE(interpreters.running().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Strips, EngineConversionStripTest,
    ::testing::Values(StripCase{"brtn240By80", QSize(320, 240), "http://vod.brtn.cn/flv/clip.flv", 80, 160},
                      // The flv encoder rounds an odd height down to an even one.
                      StripCase{"other241By50", QSize(320, 241), "http://cdn.example.com/clip.flv", 50, 190},
                      StripCase{"v1241By100", QSize(320, 241), "http://f.v1.cn/flv/clip.flv", 100, 140}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

struct TitleCase {
    const char* name;
    QString title;
};

void PrintTo(const TitleCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineConversionTitleTest : public EngineConversionTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(EngineConversionTitleTest, aHostileTitleGivesASafeNameInsideTheSaveFolder)
{
    clipAddress = QStringLiteral("http://vod.brtn.cn/flv/clip.flv");
    title = GetParam().title;
    MakeClip(QSize(320, 240));
    Start();
    DeliverClip();
    ASSERT_TRUE(AwaitConversionEnd()) << Rows();

    // Every clip below the harness's folder, the save folder included.
    QStringList clips;
    QDirIterator it(h.dir.path(), {QStringLiteral("*.flv")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        clips << it.next();
    ASSERT_EQ(clips.size(), 1) << clips.join(QLatin1Char(' ')).toStdString();
    const QFileInfo result(clips[0]);
    EXPECT_EQ(result.absolutePath(), folder);
    const QString name = result.fileName();
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".flv")));
    EXPECT_FALSE(name.startsWith(QLatin1Char('.')));
    EXPECT_NE(name, kDownloadFile);
    EXPECT_NE(name, kConvertedFile);
    for (const QChar c : name)
        EXPECT_GE(c.unicode(), 0x20);
    EXPECT_EQ(ProbeVideoSize(clips[0]), QSize(320, 160));
    EXPECT_TRUE(h.Rows().last().endsWith(kDoneSuffix)) << Rows();
    EXPECT_EQ(h.Marks(), (std::vector<int>{1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Titles, EngineConversionTitleTest,
                         ::testing::Values(TitleCase{"pathsAndControl", QString::fromUtf8("../逃出/a/b\x01"
                                                                                          "c")},
                                           TitleCase{"chinese300Bytes", QString(100, QChar(0x89C6))}),
                         [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST_F(EngineConversionTest, aTitleThatNamesAnExistingFileGetsTheNextFreeName)
{
    clipAddress = QStringLiteral("http://vod.brtn.cn/flv/clip.flv");
    title = QStringLiteral("同名");
    const QByteArray usersOwn = "the user's own file";
    ASSERT_TRUE(WriteWholeFile(InFolder(title + QStringLiteral(".flv")), usersOwn));
    MakeClip(QSize(320, 240));
    Start();
    DeliverClip();
    ASSERT_TRUE(AwaitConversionEnd()) << Rows();

    EXPECT_EQ(ReadWholeFile(InFolder(title + QStringLiteral(".flv"))), usersOwn);
    EXPECT_EQ(ProbeVideoSize(InFolder(title + QStringLiteral(" (2).flv"))), QSize(320, 160));
    EXPECT_EQ(Files(folder), (QStringList{title + QStringLiteral(" (2).flv"), title + QStringLiteral(".flv")}));
    EXPECT_EQ(h.Rows().last(), title + kDoneSuffix);
    EXPECT_EQ(h.Marks(), (std::vector<int>{1, 0}));
}

// Another folder chosen, and a pause and a start, while the converter runs:
// the clip is finished in the folder its download went to, and only the next
// entry's download goes to the new one.
TEST_F(EngineConversionTest, theConversionWorksInTheFolderItsDownloadWentTo)
{
    MakeClip(QSize(320, 240));
    Start();
    DeliverClip();
    // Its end is heard only when the loop runs again: the conversion is under way.
    ASSERT_EQ(h.Rows().last(), kDownloadingRow);
    const QString other = h.ChooseSaveFolder(h.Path(QStringLiteral("other")));
    h.Click();
    h.Click();
    ASSERT_TRUE(AwaitConversionEnd()) << Rows();

    EXPECT_EQ(ProbeVideoSize(InFolder(title + QStringLiteral(".flv"))), QSize(320, 190));
    EXPECT_EQ(Files(folder), QStringList{title + QStringLiteral(".flv")});
    EXPECT_TRUE(Files(other).isEmpty());
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kPausedRow, kStartedRow, kWaitRow,
                                     title + kDoneSuffix}));
    EXPECT_EQ(h.fakeHttp.requests.size(), 1) << "the start asked for no other entry";
    h.manualTimers.advance(2000);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    EXPECT_EQ(h.fakeDownloader.starts[1].targetFile, WorkFilePath(other, kDownloadFile));
}

// A converter that runs a while: a heartbeat row every 2 s of the clock
// while it runs, none when it ends after them.
TEST_F(EngineConversionTest, aRunningConverterShowsAHeartbeatEveryTwoSeconds)
{
    MakeClip(QSize(320, 240));
    // The stand-in waits at a gate the test opens, then runs the real ffmpeg.
    const QString gate = scratch.filePath(QStringLiteral("gate"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    ASSERT_TRUE(WriteExecutable(bin + QStringLiteral("/ffmpeg"),
                                "#!/bin/sh\nread go < '" + QFile::encodeName(gate) + "'\nexec /usr/bin/ffmpeg \"$@\"\n"));
    const ScopedPath path(ScopedPath::WithFirst(bin));
    Start();
    DeliverClip();
    // The writer's end opens once the stand-in waits at the gate.
    int gateWriter = -1;
    ASSERT_TRUE(pump.Until(
        [&] {
            gateWriter = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return gateWriter >= 0;
        },
        kWaitMs));

    h.manualTimers.advance(5999);
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kWaitRow, kWaitRow}));
    h.manualTimers.advance(1);
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kWaitRow, kWaitRow, kWaitRow}));

    ASSERT_EQ(::write(gateWriter, "go\n", 3), 3);
    ::close(gateWriter);
    ASSERT_TRUE(AwaitConversionEnd()) << Rows();
    EXPECT_EQ(h.Rows(),
              (QStringList{kStartedRow, kDownloadingRow, kWaitRow, kWaitRow, kWaitRow, title + kDoneSuffix}));
    EXPECT_EQ(ProbeVideoSize(InFolder(title + QStringLiteral(".flv"))), QSize(320, 190));
}

// How the PATH of a case is made up.
enum class ConverterOnPath {
    Real,          // the system's ffmpeg and ffprobe
    StandIn,       // a script named ffmpeg first, the system's ffprobe behind it
    None,          // neither ffmpeg nor ffprobe
    WithoutProbe,  // the real ffmpeg, but no ffprobe
    OnlyProbe,     // the real ffprobe, but no ffmpeg
};

struct ConverterCase {
    const char* name;
    ConverterOnPath path;
    const char* standIn;  // the stand-in's script, for StandIn
    // The rows of one conversion, after the download's rows.
    QStringList conversionRows;
    bool good;
    bool giveUpAtOnce;  // another download of the clip cannot help
    // Writes a little, then nothing more, and never ends by itself: the
    // test moves the clock past the no-progress limit.
    bool stallsPastTheLimit;
};

const QString kTitle = QStringLiteral("一号");

QString FailedRow(const QString& why)
{
    return kTitle + QStringLiteral(" 视频转换失败（") + why + QStringLiteral("）！");
}

// A stand-in gets the converter's arguments: -i DOWNLOAD ... OUTPUT.
const ConverterCase kCases[] = {
    {"good", ConverterOnPath::Real, nullptr, {kWaitRow, kTitle + kDoneSuffix}, true, false, false},
    {"partialOutputThenFailure", ConverterOnPath::StandIn,
     "#!/bin/sh\n/usr/bin/ffmpeg -nostdin -v error -t 1 \"$@\"\nexit 1\n",
     {kWaitRow, FailedRow(QStringLiteral("转换文件时长为0.9秒，应为3.9秒"))}, false, false, false},
    {"writesNothing", ConverterOnPath::StandIn, "#!/bin/sh\nexit 1\n",
     {kWaitRow, FailedRow(QStringLiteral("没有生成转换文件"))}, false, false, false},
    {"writesANonVideo", ConverterOnPath::StandIn,
     "#!/bin/sh\nfor out; do :; done\nprintf 'not a video at all' > \"$out\"\n",
     {kWaitRow, FailedRow(QStringLiteral("转换文件不是视频"))}, false, false, false},
    {"leavesThePictureUncut", ConverterOnPath::StandIn, "#!/bin/sh\nfor out; do :; done\ncp \"$2\" \"$out\"\n",
     {kWaitRow, FailedRow(QStringLiteral("转换文件画面高度为240，应为190"))}, false, false, false},
    {"runsPastTheNoProgressLimit", ConverterOnPath::StandIn,
     "#!/bin/sh\nfor out; do :; done\nprintf 'FLV' > \"$out\"\nexec sleep 600\n",
     {kWaitRow, kWaitRow, QStringLiteral("视频转换超过1秒没有进展，已终止转换程序！"),
      FailedRow(QStringLiteral("转换文件不是视频"))},
     false, false, true},
};

struct OutcomeCase {
    ConverterCase converter;
    bool running;
};

void PrintTo(const OutcomeCase& c, std::ostream* out)
{
    *out << c.converter.name << (c.running ? ", running" : ", paused");
}

// What the engine makes of each way a real converter can end, running and
// paused: the rows, the files left, the marks and what comes next.
class EngineConversionOutcomeTest : public EngineConversionTest, public ::testing::WithParamInterface<OutcomeCase> {
protected:
    // The PATH the case's converter lives on.
    QString CasePath(const ConverterCase& converter)
    {
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // What the script runner itself needs.
        QFile::link(QStringLiteral("/bin/sh"), bin + QStringLiteral("/sh"));
        QFile::link(QStringLiteral("/usr/bin/tr"), bin + QStringLiteral("/tr"));
        switch (converter.path) {
        case ConverterOnPath::Real:
            return qEnvironmentVariable("PATH");
        case ConverterOnPath::StandIn:
            EXPECT_TRUE(WriteExecutable(bin + QStringLiteral("/ffmpeg"), converter.standIn));
            return ScopedPath::WithFirst(bin);
        case ConverterOnPath::None:
            return bin;
        case ConverterOnPath::WithoutProbe:
            QFile::link(QStringLiteral("/usr/bin/ffmpeg"), bin + QStringLiteral("/ffmpeg"));
            return bin;
        case ConverterOnPath::OnlyProbe:
            QFile::link(QStringLiteral("/usr/bin/ffprobe"), bin + QStringLiteral("/ffprobe"));
            return bin;
        }
        return {};
    }

    // The stand-in has written its little; two heartbeats later the limit has
    // passed without growth.
    void DriveConverterPastTheLimit()
    {
        ASSERT_TRUE(pump.Until([&] { return FileSize(InFolder(kConvertedFile)) == 3; }, kWaitMs)) << Rows();
        h.manualTimers.advance(2000);
        h.manualTimers.advance(2000);
    }

    void Convert(const ConverterCase& converter)
    {
        DeliverClip();
        if (converter.stallsPastTheLimit)
            DriveConverterPastTheLimit();
        ASSERT_TRUE(AwaitConversionEnd()) << Rows();
    }
};

TEST_P(EngineConversionOutcomeTest, rowsFilesMarksAndTheNextStep)
{
    const ConverterCase& converter = GetParam().converter;
    const bool running = GetParam().running;
    MakeClip(QSize(320, 240), 4);
    const ScopedPath path(CasePath(converter));
    if (converter.stallsPastTheLimit)
        h.settings.conversionNoProgressLimitMs = 1000;
    Start();
    if (!running)
        h.Click();  // paused while the clip was still arriving

    Convert(converter);

    QStringList expected{kStartedRow, kDownloadingRow};
    if (!running)
        expected << kPausedRow;
    expected << converter.conversionRows;
    QStringList expectedFiles;
    int expectedStarts = 1;
    if (converter.good) {
        expectedFiles << kTitle + QStringLiteral(".flv");
    } else {
        if (running && !converter.giveUpAtOnce) {
            // The same clip once more; its download was kept until then.
            ASSERT_EQ(h.fakeDownloader.starts.size(), 2) << Rows();
            EXPECT_EQ(h.fakeDownloader.starts[1].sourceAddress, kOtherClip);
            EXPECT_EQ(h.fakeHttp.requests.size(), 1) << "the clip address is not asked for again";
            EXPECT_TRUE(FileExists(Download()));
            EXPECT_EQ(h.manualTimers.nextDueInMs(), 1000) << "only the monitor of the new transfer";
            EXPECT_EQ(h.manualTimers.armedCount(), 1);
            Convert(converter);
            expected << kDownloadingRow << converter.conversionRows;
            expectedStarts = 2;
        }
        expected << kTitle + QStringLiteral(" 视频转换失败，已跳过该视频！") << SkippedRow(kPage1, kTitle);
    }

    EXPECT_EQ(h.Rows(), expected);
    EXPECT_EQ(Files(folder), expectedFiles) << "no work file is left";
    EXPECT_EQ(h.Marks(), (std::vector<int>{converter.good ? 1 : 0, 0}))
        << "the mark means the finished file is in place";
    EXPECT_EQ(h.fakeDownloader.starts.size(), expectedStarts);
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
    EXPECT_TRUE(interpreters.running().isEmpty());
    // Either way the entry is over and the next is taken in 2 s (a paused
    // engine's wait ends with nothing taken).
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 2000);
    EXPECT_EQ(h.manualTimers.armedCount(), 1);
    h.manualTimers.advance(2000);
    EXPECT_EQ(h.fakeHttp.requests.size(), running ? 2 : 1);
}

std::vector<OutcomeCase> AllCases()
{
    std::vector<OutcomeCase> cases;
    for (const ConverterCase& converter : kCases) {
        cases.push_back({converter, true});
        cases.push_back({converter, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Converters, EngineConversionOutcomeTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             return std::string(info.param.converter.name) +
                                    (info.param.running ? "_running" : "_paused");
                         });

// Without the ffmpeg package on the PATH nothing could be finished: the
// start click pauses before any request, and the queue and store stay as
// they were.
TEST(EngineMissingProgramTest, aStartWithoutTheFfmpegPackageOnThePathPausesBeforeAnyRequest)
{
    const struct {
        const char* name;
        const char* keep;  // the one program of the two left on the PATH, if any
        QString row;
    } rows[] = {
        {"noFfmpeg", "ffprobe", QStringLiteral("找不到视频转换程序ffmpeg（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！")},
        {"noFfprobe", "ffmpeg", QStringLiteral("找不到视频检查程序ffprobe（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConversionRig rig;
        rig.h.settings.programFound = nullptr;  // the real PATH, as the program looks
        QTemporaryDir bin;
        QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(row.keep), bin.filePath(QLatin1String(row.keep)));
        const ScopedPath path(bin.path());
        rig.h.Click();
        rig.h.manualTimers.settle();

        EXPECT_EQ(rig.h.Rows(), QStringList{row.row});
        EXPECT_FALSE(rig.h.engine.running());
        EXPECT_TRUE(rig.h.fakeHttp.requests.isEmpty());
        EXPECT_TRUE(rig.h.fakeDownloader.starts.isEmpty());
        EXPECT_EQ(rig.h.QueueAddresses(), (QStringList{kPage1, kPage2}));
        EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0}));
    }
}

// A program of the ffmpeg package gone from the PATH since the start: no
// clip can be finished until it is back, so the engine pauses with a row
// naming it, and the entry waits at the head with nothing marked.
TEST(EngineMissingProgramTest, aProgramGoneFromThePathMidBatchPausesWithTheEntryKept)
{
    const struct {
        const char* name;
        const char* keep;  // the one program of the two left on the PATH, if any
        QString row;
    } rows[] = {
        {"noFfprobe", "ffmpeg", QStringLiteral("找不到视频检查程序ffprobe（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！")},
        {"noFfmpeg", "ffprobe", QStringLiteral("找不到视频转换程序ffmpeg（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！")},
        {"neither", nullptr, QStringLiteral("找不到视频检查程序ffprobe（请安装ffmpeg软件包，例如 sudo apt install ffmpeg），已暂停下载！")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConversionRig rig;
        rig.h.settings.programFound = nullptr;  // the real PATH, as the program looks
        rig.MakeClip(QSize(320, 240));
        rig.Start();
        QTemporaryDir bin;
        QFile::link(QStringLiteral("/bin/sh"), bin.filePath(QStringLiteral("sh")));
        if (row.keep != nullptr)
            QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(row.keep),
                        bin.filePath(QLatin1String(row.keep)));
        const ScopedPath path(bin.path());
        rig.DeliverClip();
        ASSERT_TRUE(rig.pump.Until([&] { return !rig.h.engine.running(); }, kWaitMs)) << rig.Rows();

        EXPECT_EQ(rig.h.Rows(), (QStringList{kStartedRow, kDownloadingRow, row.row}));
        EXPECT_EQ(rig.h.QueueAddresses(), (QStringList{kPage1, kPage2})) << "the entry waits at the head";
        EXPECT_EQ(rig.h.Marks(), (std::vector<int>{0, 0}));
        EXPECT_EQ(rig.h.engine.phase(), Phase::Idle);
        EXPECT_FALSE(FileExists(rig.h.Path(QStringLiteral("manage.bat")))) << "no script was written";
    }
}

}  // namespace
}  // namespace quenda
