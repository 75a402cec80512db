/*
 * Checks BuildCropScript and QuoteForInterpreter three ways: the exact bytes of scripts for
 * several strip heights, how /bin/sh reads each quoted path, and a full run through
 * LinuxInterpreterProcesses with an ffmpeg on PATH that records its arguments. The run fixture
 * moves the current folder into a temporary one, so any command that escaped quoting would leave a
 * marker file there for the test to find.
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "postproc/batch_fragments.h"
#include "postproc/crop_script.h"
#include "tests/support/crop_tools.h"
#include "tests/support/event_pump.h"

namespace quenda {
namespace {

using testing::ScopedPath;
using testing::WriteExecutable;

// One row of the byte test: name becomes the instance's suffix, stripHeight goes to
// BuildCropScript, and converterLine is the exact line expected for it.
struct ScriptCase {
    const char* name;
    int stripHeight;
    const char* converterLine;
};

class CropScriptBytesTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(CropScriptBytesTest, headConverterLineTaskkillAndTailByteForByte)
{
    const ScriptCase& row = GetParam();
    // The head has no line end of its own and gains CRLF in the script; the tail already ends in
    // CRLF and is copied unchanged.
    const BatchFragments fragments{QString::fromUtf8("# 裁剪开始"),
                                   QString::fromUtf8("taskkill /im cmd.exe /f \r\n# 裁剪结束\r\n")};

    const QByteArray script =
        BuildCropScript(fragments, QStringLiteral("/home/u/video"), row.stripHeight);

    // With strip 80 the filter is crop=iw:ih-80:0:80: full width, height less 80, starting at x 0
    // and y 80, so the top 80 rows go. The double space before -vf is part of the expected bytes.
    const QByteArray expected = QByteArray("# 裁剪开始") + "\r\n" + row.converterLine + "\r\n" +
                                "taskkill /im cmd.exe /f \r\n" + "# 裁剪结束\r\n";
    EXPECT_EQ(script, expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachStrip, CropScriptBytesTest,
    ::testing::Values(
        ScriptCase{"strip80", 80,
                   "ffmpeg -i '/home/u/video/原视频.flv' -strict -2  -vf crop=iw:ih-80:0:80 "
                   "'/home/u/video/转视频.flv'"},
        ScriptCase{"strip100", 100,
                   "ffmpeg -i '/home/u/video/原视频.flv' -strict -2  -vf crop=iw:ih-100:0:100 "
                   "'/home/u/video/转视频.flv'"},
        ScriptCase{"strip50", 50,
                   "ffmpeg -i '/home/u/video/原视频.flv' -strict -2  -vf crop=iw:ih-50:0:50 "
                   "'/home/u/video/转视频.flv'"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST(CropScriptTest, emptyFragmentsGiveAnEmptyFirstLine)
{
    // An empty head still yields its CRLF, so the converter line stays second.
    const BatchFragments fragments{QString(), QStringLiteral("taskkill /im cmd.exe /f \r\n")};

    const QByteArray script = BuildCropScript(fragments, QStringLiteral("/home/u/video"), 80);

    EXPECT_EQ(script, QByteArray("\r\n"
                                 "ffmpeg -i '/home/u/video/原视频.flv' -strict -2  -vf crop=iw:ih-80:0:80 "
                                 "'/home/u/video/转视频.flv'\r\n"
                                 "taskkill /im cmd.exe /f \r\n"));
}

// What sh makes of the quoted form must be the path itself, one argument,
// with nothing expanded or run.
TEST(CropScriptTest, quotedPathsReachTheInterpreterUnchanged)
{
    const QStringList paths = {
        QStringLiteral("/home/u/my video"),
        QStringLiteral("/home/u/it's"),
        QStringLiteral("/home/u/''"),
        QStringLiteral("/home/u/$HOME"),
        QStringLiteral("/home/u/a;b"),
        QStringLiteral("/home/u/`echo x`"),
        QStringLiteral("/home/u/$(echo x)"),
        QStringLiteral("/home/u/a\\b\"c"),
        QStringLiteral("/home/u/*"),
        QString::fromUtf8("/home/u/视频 文件夹"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QProcess sh;
        // printf repeats its format once per argument, and the trailing x marks where the quoted
        // path ended: a split path would print /home/u/my|video|x| rather than /home/u/my
        // video|x|.
        sh.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("printf '%s|' ") + QuoteForInterpreter(path) + QStringLiteral(" x")});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(sh.readAllStandardOutput(), path.toUtf8() + "|x|");
    }
}


// The script as the program runs it: the real interpreter runner, with a
// stand-in "ffmpeg" that records its arguments.
class CropScriptRunTest : public ::testing::Test {
protected:
    // The body runs after root exists, so the current folder can move into it; the destructor body
    // restores it before root is removed.
    CropScriptRunTest() : previousFolder_(QDir::currentPath())
    {
        QDir::setCurrent(root.path());
    }
    ~CropScriptRunTest() override { QDir::setCurrent(previousFolder_); }

    QString Path(const QString& name) const { return root.filePath(name); }

    QTemporaryDir root;
    // Given a path inside root, so anything written at that path goes away with the temporary
    // folder.
    LinuxInterpreterProcesses interpreters{root.filePath(QStringLiteral("registry"))};

private:
    QString previousFolder_;
};

TEST_F(CropScriptRunTest, aHostileFolderNameGivesTheConverterSevenIntactArgumentsAndRunsNothing)
{
    const QString bin = Path(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Writes each argument followed by a NUL, truncating the file once per run; no argument can
    // contain NUL, so quotes, spaces and semicolons survive the split.
    ASSERT_TRUE(WriteExecutable(bin + QStringLiteral("/ffmpeg"),
                                "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > '" +
                                    Path(QStringLiteral("arguments")).toUtf8() + "'\n"));
    // Puts bin ahead of the rest of PATH for this scope, so the script's ffmpeg is the recorder.
    const ScopedPath path(ScopedPath::WithFirst(bin));

    // Each piece would create a marker in the current folder if the name
    // ever reached the interpreter unquoted.
    const QString folder =
        Path(QStringLiteral("a b'c$d;e`f;touch pwned1;`touch pwned2`;$(touch pwned3)'"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The tail ends with ': > file', a no-op that creates tail-ran and so shows the script went on
    // past the taskkill line.
    const BatchFragments fragments{
        QString::fromUtf8("# 裁剪开始"),
        QStringLiteral("taskkill /im cmd.exe /f \r\n: > '") + Path(QStringLiteral("tail-ran")) +
            QStringLiteral("'\r\n")};
    const QString script = Path(QStringLiteral("manage.bat"));
    ASSERT_TRUE(WriteWholeFile(script, BuildCropScript(fragments, folder, 80)));

    bool ended = false;
    // runHidden must return a positive value; the callback then sets ended, and events are pumped
    // for up to 20 s until it does.
    ASSERT_GT(interpreters.runHidden(script, [&ended] { ended = true; }), 0);
    ASSERT_TRUE(testing::RunEventsUntil([&ended] { return ended; }, 20000));

    // Seven NUL-terminated arguments split into eight pieces, the last one empty; $@ leaves out
    // the program name.
    const QList<QByteArray> arguments = ReadWholeFile(Path(QStringLiteral("arguments"))).split('\0');
    const QList<QByteArray> expected = {"-i",
                                        (folder + QString::fromUtf8("/原视频.flv")).toUtf8(),
                                        "-strict",
                                        "-2",
                                        "-vf",
                                        "crop=iw:ih-80:0:80",
                                        (folder + QString::fromUtf8("/转视频.flv")).toUtf8(),
                                        ""};  // after the last terminator
    EXPECT_EQ(arguments, expected);
    EXPECT_TRUE(FileExists(Path(QStringLiteral("tail-ran")))) << "the script ran past the taskkill line";
    for (const char* marker : {"pwned1", "pwned2", "pwned3"}) {
        SCOPED_TRACE(marker);
        EXPECT_FALSE(FileExists(Path(QString::fromLatin1(marker))));
    }
}

}  // namespace
}  // namespace quenda
