#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/clip_resolution.h"
#include "postproc/work_files.h"
#include "download/downloader.h"
#include "platform/file_system.h"
#include "platform/interval_timer.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "postproc/kill_command_interpreters.h"
#include "tests/support/crop_tools.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// What the engine makes of each way a converter can end: the rows it logs,
// the files it leaves in the save folder, the marks in the store and what it
// does next, while running and while paused. Stand-in converters on the PATH
// play the faults a real ffmpeg will not produce on demand.
namespace quenda {
namespace {

using testing::CollapseWaitRows;
using testing::EngineHarness;
using testing::MakeTestClip;
using testing::ScopedPath;
using testing::WriteExecutable;

const QString kTitle = QStringLiteral("一号");
const QString kDownloading = QStringLiteral("正在建立下载！");
const QString kWait = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");
const QString kFinishedRow = kTitle + QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！");
const QString kGivenUp = kTitle + QStringLiteral(" 视频转换失败，已跳过该视频！");
const QString kMissingConverter = QStringLiteral("找不到视频转换程序ffmpeg，无法转换视频！");
const QString kPage1 = QStringLiteral("http://www.page.test/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/2.html");

QString FailedRow(const QString& why)
{
    return kTitle + QStringLiteral(" 视频转换失败（") + why + QStringLiteral("）！");
}

// How the PATH of a case is made up.
enum class ConverterOnPath {
    Real,          // the system's ffmpeg and ffprobe
    StandIn,       // a script named ffmpeg first, the system's ffprobe behind it
    None,          // neither ffmpeg nor ffprobe
    WithoutProbe,  // the real ffmpeg, but no ffprobe
};

struct ConverterCase {
    const char* name;
    ConverterOnPath path;
    const char* standIn;  // the stand-in's script, for StandIn
    qint64 noProgressLimitMs;
    // The rows of one conversion, after the download's own row; empty for a
    // converter that ends well.
    QStringList failedConversionRows;
    bool giveUpAtOnce;  // another download of the clip cannot help
};

constexpr qint64 kDefaultLimitMs = 5 * 60 * 1000;

// A stand-in gets the converter's arguments: -i DOWNLOAD ... OUTPUT.
const ConverterCase kCases[] = {
    {"good", ConverterOnPath::Real, nullptr, kDefaultLimitMs, {}, false},
    {"partialOutputThenFailure", ConverterOnPath::StandIn,
     "#!/bin/sh\n/usr/bin/ffmpeg -nostdin -v error -t 1 \"$@\"\nexit 1\n", kDefaultLimitMs,
     {kWait, FailedRow(QStringLiteral("转换文件时长为0.9秒，应为3.9秒"))}, false},
    {"writesNothing", ConverterOnPath::StandIn, "#!/bin/sh\nexit 1\n", kDefaultLimitMs,
     {kWait, FailedRow(QStringLiteral("没有生成转换文件"))}, false},
    {"writesANonVideo", ConverterOnPath::StandIn,
     "#!/bin/sh\nfor out; do :; done\nprintf 'not a video at all' > \"$out\"\n", kDefaultLimitMs,
     {kWait, FailedRow(QStringLiteral("转换文件不是视频"))}, false},
    {"leavesThePictureUncut", ConverterOnPath::StandIn,
     "#!/bin/sh\nfor out; do :; done\ncp \"$2\" \"$out\"\n", kDefaultLimitMs,
     {kWait, FailedRow(QStringLiteral("转换文件画面高度为240，应为190"))}, false},
    {"runsPastTheNoProgressLimit", ConverterOnPath::StandIn,
     "#!/bin/sh\nfor out; do :; done\nprintf 'FLV' > \"$out\"\nexec sleep 600\n", 1000,
     {kWait, QStringLiteral("视频转换超过1秒没有进展，已终止转换程序！"), kWait,
      FailedRow(QStringLiteral("转换文件不是视频"))},
     false},
    {"probeMissing", ConverterOnPath::WithoutProbe, nullptr, kDefaultLimitMs,
     {kWait, FailedRow(QStringLiteral("找不到视频检查程序ffprobe，无法确认转换结果"))}, false},
    {"missingFromThePath", ConverterOnPath::None, nullptr, kDefaultLimitMs, {kMissingConverter}, true},
};

struct OutcomeCase {
    ConverterCase converter;
    bool running;
};

class ConversionOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {
protected:
    void SetUp() override
    {
        folder = h.ChooseSaveFolder();
        QDir().mkpath(folder);
        h.fragments = {QStringLiteral("# 裁剪开始"),
                       QStringLiteral("taskkill /im cmd.exe /f \r\n# 裁剪结束\r\n")};
        h.LoadQueue({kPage1, kPage2});
        h.scriptedHttp.answer = [](const QByteArray& address) {
            return address.contains("1.html")
                       ? testing::ParseReply(QStringLiteral("http://cdn.example.com/1.flv"), kTitle)
                       : testing::ParseReply(QStringLiteral("http://cdn.example.com/2.flv"),
                                             QStringLiteral("二号"));
        };
        ASSERT_EQ(MakeTestClip(scratch.filePath(QStringLiteral("clip.flv")), QSize(320, 240), 4),
                  QString());
        h.engine.state.running = true;
        h.window.startButton->setText(QStringLiteral("暂   停"));
        ResolveNextItem(h.engine);
        ASSERT_EQ(h.fakeDownload.starts.size(), 1);
    }

    void TearDown() override { KillCommandInterpreters(interpreters); }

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
        }
        return {};
    }

    // The download component's part: the clip lands in "原视频.flv" and the
    // transfer reports its size and its end.
    void DeliverClip()
    {
        const QString download = WorkFilePath(folder, kDownloadFile);
        QFile::remove(download);
        ASSERT_TRUE(QFile::copy(scratch.filePath(QStringLiteral("clip.flv")), download));
        h.fakeDownload.notify(DownloadEvent::SizeKnown, QFileInfo(download).size());
        h.fakeDownload.notify(DownloadEvent::Finished);
    }

    int Mark(int record)
    {
        SqliteRecordDatabase reader;
        if (!reader.open(h.Path(QStringLiteral("max.edb"))))
            return -1;
        reader.goTo(record);
        return reader.readField(3).toInt();
    }

    QTemporaryDir scratch;
    LinuxInterpreterProcesses interpreters{scratch.filePath(QStringLiteral("registry"))};
    EngineHarness h{EngineHarness::Options{.interpreters = &interpreters}};
    QString folder;
};

TEST_P(ConversionOutcomeTest, rowsFilesMarksAndTheNextStep)
{
    const ConverterCase& converter = GetParam().converter;
    const bool running = GetParam().running;
    const ScopedPath path(CasePath(converter));
    h.engine.conversionNoProgressLimitMs = converter.noProgressLimitMs;
    if (!running) {
        // Paused while the clip was still arriving.
        h.engine.state.running = false;
        h.window.startButton->setText(QStringLiteral("配置完成开始下载修改"));
    }

    DeliverClip();

    QStringList expectedRows{kDownloading};
    QStringList expectedFiles;
    int expectedStarts = 1;
    const bool good = converter.failedConversionRows.isEmpty();
    if (good) {
        expectedRows << kWait << kFinishedRow;
        expectedFiles << kTitle + QStringLiteral(".flv");
    } else {
        expectedRows << converter.failedConversionRows;
        if (running && !converter.giveUpAtOnce) {
            // The same clip once more; its download was kept until then.
            ASSERT_EQ(h.fakeDownload.starts.size(), 2)
                << CollapseWaitRows(h.LogMessages()).join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(h.fakeDownload.starts[1].sourceAddress,
                      QStringLiteral("http://cdn.example.com/1.flv"));
            EXPECT_TRUE(FileExists(WorkFilePath(folder, kDownloadFile)));
            EXPECT_FALSE(h.window.loopTimer->isActive()) << "the entry is not over yet";
            DeliverClip();
            expectedRows << kDownloading << converter.failedConversionRows;
            expectedStarts = 2;
        }
        expectedRows << kGivenUp << QStringLiteral("已跳过的视频：") + kTitle + QLatin1Char(' ') + kPage1;
    }

    EXPECT_EQ(CollapseWaitRows(h.LogMessages()), expectedRows);
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(files, expectedFiles) << "no work file is left";
    EXPECT_EQ(Mark(1), good ? 1 : 0) << "the mark means the finished file is in place";
    EXPECT_EQ(Mark(2), 0);
    EXPECT_EQ(h.fakeDownload.starts.size(), expectedStarts);
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
    // Either way the entry is over and the loop timer takes the next one
    // (a paused engine's tick does nothing).
    EXPECT_EQ(h.window.loopTimer->intervalMs(), 2000);
    EXPECT_FALSE(h.window.progressTimer->isActive());
    EXPECT_TRUE(interpreters.running().isEmpty());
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

INSTANTIATE_TEST_SUITE_P(Converters, ConversionOutcomeTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             return std::string(info.param.converter.name) +
                                    (info.param.running ? "_running" : "_paused");
                         });

}  // namespace
}  // namespace quenda
