/*
 * Runs the crop job end to end over a real save folder and checks what it leaves behind: the
 * cropped clip's height and file name, the log rows, the written crop script and the interpreter
 * registry. Each test first places the download under its work name with PutDownload. It then
 * calls SelectCropProfile, which takes the strip from the clip address, or RunCropJob with an
 * explicit CropProfile, and inspects the folders afterwards. Members start in declaration order,
 * so the scratch directory exists before the runner that keeps its registry there, and the runner
 * exists before the harness that is given its address.
 */
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "postproc/work_files.h"
#include "platform/file_system.h"
#include "platform/interval_timer.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "postproc/crop_job.h"
#include "postproc/crop_profile.h"
#include "postproc/crop_script.h"
#include "tests/support/crop_tools.h"
#include "tests/support/engine_harness.h"

namespace quenda {
namespace {

using testing::EngineHarness;
using testing::MakeTestClip;
using testing::ProbeVideoSize;

// Logged while the converter runs, possibly several times; every row before the last one must
// equal it.
const QString kWaitRow = QString::fromUtf8("正在优化视频结构和解析修改FLV头文件并去除图标！");
// Appended to the title to form the last row of a finished job.
const QString kDoneSuffix = QString::fromUtf8(" 视频文件修改合成完毕！开始下一阶段！");
// Default address for Item; SelectCropProfile gives it an 80-row strip, as in the first height
// case.
const QString kBrtnClip = QStringLiteral("http://vod.brtn.cn/flv/clip.flv");

// The crop job over the real interpreter runner and, unless a test puts a
// stand-in first on PATH, the real ffmpeg.
class CropJobTest : public ::testing::Test {
protected:
    // Runs before each test body; the two fragments are what BuildCropScript works from, and the
    // height test compares manage.bat with that script.
    CropJobTest()
    {
        folder = harness.ChooseSaveFolder();
        QDir().mkpath(folder);
        harness.fragments = {QString::fromUtf8("# 裁剪开始"),
                             QString::fromUtf8("taskkill /im cmd.exe /f \r\n# 裁剪结束\r\n")};
    }

    // The folder is copied into the item here, so a later ChooseSaveFolder cannot redirect this
    // clip, which the last test relies on.
    DownloadItem Item(const QString& title, const QString& address = kBrtnClip) const
    {
        // As completion hands it over: its row has already left the list.
        return DownloadItem{address, title, folder, true, 0, {}};
    }

    QString InFolder(const QString& name) const { return folder + QLatin1Char('/') + name; }

    // A failed ASSERT here only leaves this helper, because gtest's fatal assertions return from
    // the current function; the test body goes on.
    void PutDownload(QSize size)
    {
        ASSERT_EQ(MakeTestClip(InFolder(kDownloadFile), size), QString());
    }

    // Sorted by code point, as Sorted() sorts the expected names.
    QStringList FilesIn(const QString& dir) const
    {
        return Sorted(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System));
    }
    static QStringList Sorted(QStringList names)
    {
        names.sort();
        return names;
    }

    // Every .flv below the harness folder, relative to it.
    QStringList AllClips() const
    {
        QStringList clips;
        // Walks subdirectories and includes hidden files, so a result that escaped into another
        // folder, or one whose name starts with a dot, is still found.
        QDirIterator it(harness.dir.path(), {QStringLiteral("*.flv")},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            clips << QDir(harness.dir.path()).relativeFilePath(it.next());
        return clips;
    }

    QTemporaryDir scratch;
    LinuxInterpreterProcesses interpreters{scratch.filePath(QStringLiteral("registry"))};
    EngineHarness harness{EngineHarness::Options{.interpreters = &interpreters}};
    QString folder;
};

struct HeightCase {
    const char* name;
    QSize clip;
    const char* clipAddress;
    int stripHeight;
    int expectedHeight;
};

class CropJobHeightTest : public CropJobTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(CropJobHeightTest, theClipIsCroppedAndNamedAfterItsTitle)
{
    const HeightCase& row = GetParam();
    PutDownload(row.clip);
    const QString title = QString::fromUtf8("测试标题");

    // The strip comes from the address: 320x240 with 80 rows gives 160, and 241 with 50 gives 191,
    // rounded down to 190.
    const CropOutcome outcome =
        SelectCropProfile(harness.engine, Item(title, QString::fromUtf8(row.clipAddress)));

    const QString result = InFolder(title + QStringLiteral(".flv"));
    EXPECT_EQ(outcome.kind, CropOutcome::Kind::Finished);
    EXPECT_EQ(outcome.finishedFile, result);
    EXPECT_EQ(ProbeVideoSize(result), QSize(row.clip.width(), row.expectedHeight));
    EXPECT_EQ(FilesIn(folder), Sorted({kDownloadFile, title + QStringLiteral(".flv")}))
        << "the converter's output is gone; the download is left to the caller";
    // An interval of 0 means the job itself scheduled no next step.
    EXPECT_EQ(harness.window.loopTimer->intervalMs(), 0) << "what comes next is the caller's";

    const QStringList rows = harness.LogMessages();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.last(), title + kDoneSuffix);
    for (qsizetype i = 0; i + 1 < rows.size(); ++i)
        EXPECT_EQ(rows[i], kWaitRow) << "row " << i;

    // The script on disk must match what BuildCropScript yields for this case's strip height.
    EXPECT_EQ(ReadWholeFile(harness.Path(QStringLiteral("manage.bat"))),
              BuildCropScript(harness.fragments, folder, row.stripHeight));
    EXPECT_TRUE(interpreters.running().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Strips, CropJobHeightTest,
    ::testing::Values(
        HeightCase{"brtn240By80", QSize(320, 240), "http://vod.brtn.cn/flv/clip.flv", 80, 160},
        // The flv encoder rounds an odd height down to an even one.
        HeightCase{"other241By50", QSize(320, 241), "http://cdn.example.com/clip.flv", 50, 190},
        HeightCase{"v1241By100", QSize(320, 241), "http://f.v1.cn/flv/clip.flv", 100, 140}),
    [](const ::testing::TestParamInfo<HeightCase>& info) { return std::string(info.param.name); });

struct TitleCase {
    const char* name;
    QString title;
};

class CropJobTitleTest : public CropJobTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(CropJobTitleTest, aHostileTitleGivesASafeNameInsideTheSaveFolder)
{
    PutDownload(QSize(320, 240));

    // The strip is fixed at 80, so the title alone decides the outcome.
    const CropOutcome outcome = RunCropJob(harness.engine, CropProfile{80}, Item(GetParam().title));

    QStringList clips = AllClips();
    // The download lives under video/ in the harness folder; dropping it leaves only the file the
    // job produced, wherever it landed.
    clips.removeAll(QStringLiteral("video/") + kDownloadFile);
    ASSERT_EQ(clips.size(), 1) << clips.join(QLatin1Char(' ')).toStdString();
    const QString result = harness.dir.filePath(clips[0]);
    EXPECT_EQ(outcome.kind, CropOutcome::Kind::Finished);
    EXPECT_EQ(outcome.finishedFile, result);
    EXPECT_EQ(QFileInfo(result).absolutePath(), folder);
    const QString name = QFileInfo(result).fileName();
    // Caps the name at 255 UTF-8 bytes and rules out a dot prefix, both work file names and any
    // control character.
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".flv")));
    EXPECT_FALSE(name.startsWith(QLatin1Char('.')));
    EXPECT_NE(name, kDownloadFile);
    EXPECT_NE(name, kConvertedFile);
    for (const QChar c : name)
        EXPECT_GE(c.unicode(), 0x20);
    EXPECT_EQ(ProbeVideoSize(result), QSize(320, 160));
}

INSTANTIATE_TEST_SUITE_P(
    Titles, CropJobTitleTest,
    ::testing::Values(TitleCase{"pathsAndControl", QString::fromUtf8("../逃出/a/b\x01" "c")},
                      TitleCase{"chinese300Bytes", QString(100, QChar(0x89C6))}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST_F(CropJobTest, aTitleThatNamesAnExistingFileGetsTheNextFreeName)
{
    PutDownload(QSize(320, 240));
    const QString title = QString::fromUtf8("同名");
    const QByteArray oldBytes = "the user's own file";
    // The existing file must survive byte for byte, so the job takes the " (2)" name instead.
    ASSERT_TRUE(WriteWholeFile(InFolder(title + QStringLiteral(".flv")), oldBytes));

    const CropOutcome outcome = RunCropJob(harness.engine, CropProfile{80}, Item(title));

    EXPECT_EQ(ReadWholeFile(InFolder(title + QStringLiteral(".flv"))), oldBytes);
    EXPECT_EQ(outcome.kind, CropOutcome::Kind::Finished);
    EXPECT_EQ(outcome.finishedFile, InFolder(title + QStringLiteral(" (2).flv")));
    EXPECT_EQ(ProbeVideoSize(InFolder(title + QStringLiteral(" (2).flv"))), QSize(320, 160));
    EXPECT_FALSE(FileExists(InFolder(kConvertedFile)));
}

TEST_F(CropJobTest, aNewEntryResolvedDuringTheJobDoesNotRenameThisClip)
{
    PutDownload(QSize(320, 240));
    const QString other = harness.dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    const QString title = QString::fromUtf8("本条标题");
    bool changed = false;
    // What a start click that resolves the next entry does meanwhile.
    QTimer::singleShot(300, &harness.window, [&] {
        harness.engine.state.clipTitle = QString::fromUtf8("别的标题");
        harness.engine.state.clipAddress = QStringLiteral("http://f.v1.cn/other.flv");
        harness.ChooseSaveFolder(other);
        changed = true;
    });

    SelectCropProfile(harness.engine, Item(title));

    ASSERT_TRUE(changed);
    EXPECT_EQ(ProbeVideoSize(InFolder(title + QStringLiteral(".flv"))), QSize(320, 160));
    // Nothing may land in the newly chosen folder; the clip keeps the title and folder of its own
    // item.
    EXPECT_TRUE(FilesIn(other).isEmpty());
    EXPECT_EQ(FilesIn(folder), Sorted({kDownloadFile, title + QStringLiteral(".flv")}));
    EXPECT_EQ(harness.LogMessages().last(), title + kDoneSuffix);
}

}  // namespace
}  // namespace quenda
