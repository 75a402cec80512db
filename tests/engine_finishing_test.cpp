/*
 * Drives the engine through an EngineHarness of doubles, from a completed download to the finished
 * file. It checks the rows the engine shows, the files left in the save folder, the queue marks
 * and the timer that takes the next entry. FinishingRig loads a two-entry queue whose page answers
 * give a clip address and a title. It also sets a converter double that writes the converted work
 * file and a probe double that reports facts per path. Each test calls Start, then DeliverClip,
 * then reads the harness. The parameterized test crosses every conversion outcome with a running
 * and a paused engine.
 */
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "postproc/batch_fragments.h"
#include "postproc/crop_script.h"
#include "postproc/work_files.h"
#include "tests/support/crop_tools.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// From a completed download to the finished file: the conversion, its
// check, the name, the mark, and what follows each way a conversion can end.
// The converter and ffprobe are doubles here; engine_conversion_test runs
// the real ones.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kTitle = QStringLiteral("一号");
const QString kPage1 = QStringLiteral("http://www.page.test/1.html");
const QString kPage2 = QStringLiteral("http://www.page.test/2.html");
const QString kClip1 = QStringLiteral("http://cdn.example.com/1.flv");
// Rows are compared as whole strings, so these constants must match the engine's text exactly,
// spaces and punctuation included.
const QString kFinishedRow = kTitle + QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！");
const QString kGivenUp = kTitle + QStringLiteral(" 视频转换失败，已跳过该视频！");
const QString kSkipped = QStringLiteral("已跳过的视频：") + kTitle + QLatin1Char(' ') + kPage1;

// The middle of the row is the failure reason; the outcome table passes one per way a conversion
// check can fail.
QString FailedRow(const QString& why)
{
    return kTitle + QStringLiteral(" 视频转换失败（") + why + QStringLiteral("）！");
}

QString Completed(qint64 amountKb)
{
    // The progress text after a finished transfer: DeliverClip reports 5 * 1024 * 1024 bytes,
    // which shows as 5120 KB, with eleven spaces between the fields.
    const QString gap(11, QLatin1Char(' '));
    return QStringLiteral("下载速度：0KB") + gap + QStringLiteral("已经下载：") + QString::number(amountKb) +
           QStringLiteral("KB") + gap + QStringLiteral("进度：100%");
}

// A run of heartbeat rows counts as one: how many a conversion shows is the
// converter's business.
QStringList Collapsed(const QStringList& rows)
{
    QStringList collapsed;
    for (const QString& row : rows) {
        // A wait row is dropped only when the row kept just before it is also a wait row: {wait,
        // wait, wait, finished} becomes {wait, finished}, while {wait, failed, wait} keeps both
        // waits.
        if (row != kWaitRow || collapsed.isEmpty() || collapsed.last() != kWaitRow)
            collapsed << row;
    }
    return collapsed;
}

// One queue of two entries whose first clip the test delivers and the
// doubles convert and probe.
class FinishingRig {
public:
    FinishingRig()
    {
        h.LoadQueue({kPage1, kPage2});
        folder = h.ChooseSaveFolder();
        // The answer matches on "1.html", so kPage1 yields kClip1 with kTitle, and any other page
        // yields the second clip and title.
        h.fakeHttp.answer = [](const QByteArray& address) {
            return address.contains("1.html") ? testing::ParseReply(kClip1, kTitle)
                                              : testing::ParseReply(QStringLiteral("http://cdn.example.com/2.flv"),
                                                                    QStringLiteral("二号"));
        };
        // The converter cuts a 240-row, 3.9 s clip down by 50 rows, unless a
        // test says otherwise.
        output = Video(190, 3.9);
        // The converter double writes the bytes "converted" into the converted work file unless a
        // test clears writeOutput, which stands for a converter that produced nothing.
        h.fakeInterpreters.onRun = [this](const QString&) {
            if (writeOutput)
                WriteWholeFile(Converted(), "converted");
        };
        // Only the converted file gets the output facts. Any other path, such as the download,
        // gets the 240-row 3.9 s input, so a test can vary just the conversion's result by
        // changing output.
        h.fakeProbe.facts = [this](const QString& path) {
            return path.endsWith(kConvertedFile) ? output : Video(240, 3.9);
        };
    }

    void Start()
    {
        h.Click();
        // Settling runs what the click scheduled, so the first page is requested and its download
        // started before the test goes on.
        h.manualTimers.settle();
    }
    // The component's part: the clip lands in the work file, the transfer
    // reports its size and its end.
    void DeliverClip()
    {
        WriteWholeFile(Download(), "the clip");
        // 5 * 1024 * 1024 bytes is the size behind the 5120 KB of the finished progress text.
        h.fakeDownloader.sizeKnown(5 * 1024 * 1024);
        h.fakeDownloader.finish();
        // Unless a test sets a later exitAfterMs, the conversion has run and been checked by the
        // time this returns.
        h.manualTimers.settle();
    }
    QString Download() const { return WorkFilePath(folder, kDownloadFile); }
    QString Converted() const { return WorkFilePath(folder, kConvertedFile); }
    QStringList Files() const
    {
        // Hidden and System entries are listed too, so a leftover work file counts whatever its
        // attributes.
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // The running engine's claim on the folder is no file of the clip's.
        files.removeAll(kFolderLockFile);
        files.sort();
        return files;
    }

    EngineHarness h;
    QString folder;
    // The facts the probe double reports for the converted file; tests replace them to fake a bad
    // conversion.
    VideoFacts output;
    // When false, the converter double runs but leaves no converted file.
    bool writeOutput = true;
};

// Mixing the rig into the fixture lets the tests reach h, folder and the rig's helpers directly.
class EngineFinishingTest : public ::testing::Test, public FinishingRig {};

TEST_F(EngineFinishingTest, aGoodClipIsNamedAfterItsTitleMarkedAndTheNextTakenTwoSecondsLater)
{
    Start();
    DeliverClip();

    EXPECT_EQ(h.view.progress, Completed(5120));
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kWaitRow, kFinishedRow}));
    EXPECT_EQ(Files(), QStringList{kTitle + QStringLiteral(".flv")});
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kTitle + QStringLiteral(".flv"))), QByteArray("converted"));
    EXPECT_EQ(h.Marks(), (std::vector<int>{1, 0}));
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
    // The download is probed before the converted file, one probe each.
    EXPECT_EQ(h.fakeProbe.probed, (QStringList{Download(), Converted()}));
    // The next entry comes exactly 2000 ms later: at 1999 ms only the first page has been
    // requested, and at 2000 ms the second one is.
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 2000);
    h.manualTimers.advance(1999);
    EXPECT_EQ(h.fakeHttp.requests.size(), 1);
    h.manualTimers.advance(1);
    EXPECT_EQ(h.fakeHttp.requests.size(), 2);
}

// How a conversion can end, while running and while paused: the rows, the
// files left, the marks, and what comes next.
struct OutcomeCase {
    const char* name;
    // Runs before Start, so it can change the rig's doubles and settings before the engine sees
    // them.
    std::function<void(FinishingRig&)> arrange;
    // The rows of one conversion after the download's row.
    QStringList conversionRows;
    // True when the finished file must be in place and the entry marked.
    bool good;
    bool giveUpAtOnce;  // another download of the clip cannot help
};

struct OutcomeRow {
    // Pairs one conversion outcome with whether the engine was still running, rather than paused,
    // when the clip arrived.
    OutcomeCase converter;
    bool running;
};

class EngineConversionOutcomeTest : public EngineFinishingTest,
                                    public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(EngineConversionOutcomeTest, rowsFilesMarksAndTheNextStep)
{
    const OutcomeCase& c = GetParam().converter;
    const bool running = GetParam().running;
    c.arrange(*this);
    Start();
    if (!running)
        h.Click();  // paused while the clip was still arriving

    DeliverClip();
    if (c.name == std::string("pastTheNoProgressLimit"))
        h.manualTimers.advance(4000);

    QStringList expected{kStartedRow, kDownloadingRow};
    if (!running)
        expected << QStringLiteral("暂停！");
    expected << c.conversionRows;
    QStringList expectedFiles;
    int expectedStarts = 1;
    if (c.good) {
        expectedFiles << kTitle + QStringLiteral(".flv");
    } else {
        if (running && !c.giveUpAtOnce) {
            // The same clip once more; its download was kept until then.
            ASSERT_EQ(h.fakeDownloader.starts.size(), 2) << Collapsed(h.Rows()).join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(h.fakeDownloader.starts[1].sourceAddress, kClip1);
            EXPECT_EQ(h.fakeHttp.requests.size(), 1) << "the clip address is not asked for again";
            EXPECT_EQ(h.manualTimers.nextDueInMs(), 1000) << "only the monitor of the new transfer";
            DeliverClip();
            if (c.name == std::string("pastTheNoProgressLimit"))
                h.manualTimers.advance(4000);
            expected << kDownloadingRow << c.conversionRows;
            expectedStarts = 2;
        }
        // A failed entry ends with the given-up row and the skipped row naming its title and page.
        // A paused engine does not repeat the download, so these rows follow the first failure
        // directly.
        expected << kGivenUp << kSkipped;
    }
    EXPECT_EQ(Collapsed(h.Rows()), expected);
    EXPECT_EQ(Files(), expectedFiles) << "no work file is left";
    // Only the first record can be marked; the second entry has not been started.
    EXPECT_EQ(h.Marks(), (std::vector<int>{c.good ? 1 : 0, 0})) << "the mark means the finished file is in place";
    EXPECT_EQ(h.fakeDownloader.starts.size(), expectedStarts);
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
    // Either way the entry is over and the next is taken in 2 s (a paused
    // engine's wait ends with nothing taken).
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 2000);
    // Only that 2 s wait is armed: no transfer monitor or heartbeat timer of the finished entry is
    // left.
    EXPECT_EQ(h.manualTimers.armedCount(), 1);
    h.manualTimers.advance(2000);
    // A running engine requests page 2 when the wait ends; a paused one requests nothing, so the
    // count stays at 1.
    EXPECT_EQ(h.fakeHttp.requests.size(), running ? 2 : 1);
}

// The expected failures follow the rig's numbers. An uncut picture keeps 240 rows against the
// expected 190, which is 240 minus the 50-row strip. A clip cut short lasts 0.9 s against the
// input's 3.9 s. Every case passes giveUpAtOnce as false, so a running engine always downloads the
// clip once more.
const OutcomeCase kOutcomes[] = {
    {"good", [](FinishingRig&) {}, {kWaitRow, kFinishedRow}, true, false},
    {"writesNothing", [](FinishingRig& t) { t.writeOutput = false; },
     {kWaitRow, FailedRow(QStringLiteral("没有生成转换文件"))}, false, false},
    {"writesANonVideo", [](FinishingRig& t) { t.output = VideoFacts{}; },
     {kWaitRow, FailedRow(QStringLiteral("转换文件不是视频"))}, false, false},
    {"leavesThePictureUncut", [](FinishingRig& t) { t.output = Video(240, 3.9); },
     {kWaitRow, FailedRow(QStringLiteral("转换文件画面高度为240，应为190"))}, false, false},
    {"stopsShort", [](FinishingRig& t) { t.output = Video(190, 0.9); },
     {kWaitRow, FailedRow(QStringLiteral("转换文件时长为0.9秒，应为3.9秒"))}, false, false},
    {"probeMissing",
     [](FinishingRig& t) {
         t.output = VideoFacts{};
         // The probe reports that it could not run at all, rather than that the file is no video.
         t.output.probeFound = false;
     },
     {kWaitRow, FailedRow(QStringLiteral("找不到视频检查程序ffprobe，无法确认转换结果"))}, false, false},
    // The converter writes a little and then nothing more, and never ends by itself.
    {"pastTheNoProgressLimit",
     [](FinishingRig& t) {
         // A negative exitAfterMs keeps the converter double running until the engine ends it.
         t.h.fakeInterpreters.exitAfterMs = -1;
         // The limit is set to 1000 ms, which is why the termination row speaks of 1 second.
         t.h.settings.conversionNoProgressLimitMs = 1000;
         // What the ended converter left probes as no video, so the not-a-video failure row
         // follows the termination row.
         t.output = VideoFacts{};
     },
     {kWaitRow, QStringLiteral("视频转换超过1秒没有进展，已终止转换程序！"), FailedRow(QStringLiteral("转换文件不是视频"))},
     false, false},
};

// Each of the 7 outcomes appears twice, running and then paused, giving 14 instances named like
// stopsShort_paused.
std::vector<OutcomeRow> AllOutcomes()
{
    std::vector<OutcomeRow> rows;
    for (const OutcomeCase& c : kOutcomes) {
        rows.push_back({c, true});
        rows.push_back({c, false});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Converters, EngineConversionOutcomeTest, ::testing::ValuesIn(AllOutcomes()),
                         [](const ::testing::TestParamInfo<OutcomeRow>& info) {
                             return std::string(info.param.converter.name) +
                                    (info.param.running ? "_running" : "_paused");
                         });

TEST_F(EngineFinishingTest, aLongConversionShowsAHeartbeatEveryTwoSeconds)
{
    // The conversion lasts 7 s of manual time, so it outlives the settle in DeliverClip and only
    // the advance below ends it.
    h.fakeInterpreters.exitAfterMs = 7000;
    Start();
    DeliverClip();
    h.manualTimers.advance(7000);
    // At 2, 4 and 6 s; the exit at 7 s adds none.
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow, kWaitRow, kWaitRow, kWaitRow, kFinishedRow}));
}

TEST_F(EngineFinishingTest, theScriptCropsTheStripOfTheClipsSite)
{
    const struct {
        const char* clipAddress;
        int strip;
    } rows[] = {
        {"http://vod.brtn.cn/flv/clip.flv", 80},
        {"http://f.v1.cn/flv/clip.flv", 100},
        {"http://www.zol.com.cn/clip.flv", 80},
        {"http://cdn.example.com/clip.flv", 50},
    };
    // The two fragments BuildCropScript joins around the crop command; each harness below gets a
    // copy.
    h.fragments = {QStringLiteral("# 裁剪开始"), QStringLiteral("taskkill /im cmd.exe /f \r\n# 裁剪结束\r\n")};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.clipAddress);
        // A fresh harness per row, so each clip address gets its own queue, folder and script.
        EngineHarness g;
        g.LoadQueue({kPage1});
        const QString saveFolder = g.ChooseSaveFolder();
        g.fragments = h.fragments;
        const QString clip = QString::fromLatin1(row.clipAddress);
        g.fakeHttp.answer = [clip](const QByteArray&) { return testing::ParseReply(clip, kTitle); };
        g.Click();
        g.manualTimers.settle();
        WriteWholeFile(WorkFilePath(saveFolder, kDownloadFile), "clip");
        g.fakeProbe.facts = [](const QString&) { return Video(240, 3.9); };
        g.fakeDownloader.finish();
        g.manualTimers.settle();  // the download is probed before the script is written
        // The strip depends on the host of the clip address: 80, 100 and 80 rows for the first
        // three hosts, and 50 for the example host, the same strip the rig's 190-row output
        // assumes.
        EXPECT_EQ(ReadWholeFile(g.Path(QStringLiteral("manage.bat"))),
                  BuildCropScript(g.fragments, saveFolder, row.strip));
        // The interpreter double ran exactly this script, once.
        EXPECT_EQ(g.fakeInterpreters.scripts, QStringList{g.Path(QStringLiteral("manage.bat"))});
    }
}

TEST_F(EngineFinishingTest, aTitleThatNamesAnExistingFileGetsTheNextFreeName)
{
    const QByteArray usersOwn = "the user's own file";
    WriteWholeFile(WorkFilePath(folder, kTitle + QStringLiteral(".flv")), usersOwn);
    Start();
    DeliverClip();
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kTitle + QStringLiteral(".flv"))), usersOwn);
    // The title's name is taken, so the finished file gets " (2)" before the extension, and the
    // user's file keeps its bytes.
    EXPECT_EQ(ReadWholeFile(WorkFilePath(folder, kTitle + QStringLiteral(" (2).flv"))), QByteArray("converted"));
    EXPECT_EQ(h.Marks(), (std::vector<int>{1, 0}));
}

TEST_F(EngineFinishingTest, anotherFolderChosenDuringTheConversionDoesNotMoveThisClip)
{
    // A 3 s conversion keeps the conversion running while the folder changes under it.
    h.fakeInterpreters.exitAfterMs = 3000;
    Start();
    DeliverClip();
    const QString other = h.Path(QStringLiteral("other"));
    h.ChooseSaveFolder(other);
    h.manualTimers.advance(3000);
    // The finished file lands in the folder the clip was downloaded into.
    EXPECT_EQ(Files(), QStringList{kTitle + QStringLiteral(".flv")});
    EXPECT_TRUE(QDir(other).entryList(QDir::Files).isEmpty());
}

TEST_F(EngineFinishingTest, aLeftoverConverterOfOursIsEndedBeforeTheScriptRuns)
{
    // The interpreter double reports one still-running process of ours with id 77, which the
    // engine must end before it runs the script.
    h.fakeInterpreters.leftovers = {77};
    Start();
    DeliverClip();
    EXPECT_EQ(h.fakeInterpreters.terminated, QList<qint64>{77});
    // Ending the leftover does not disturb the new conversion, which still finishes.
    EXPECT_EQ(h.Rows().last(), kFinishedRow);
}

TEST_F(EngineFinishingTest, anAddressStoredTwiceMarksOneMoreRecordEachTimeItFinishes)
{
    EngineHarness g;
    // The first and third records hold the same address.
    g.LoadQueue({kPage1, QStringLiteral("http://other"), kPage1});
    const QString saveFolder = g.ChooseSaveFolder();
    g.fakeHttp.answer = h.fakeHttp.answer;
    g.fakeInterpreters.onRun = [&](const QString&) {
        WriteWholeFile(WorkFilePath(saveFolder, kConvertedFile), "converted");
    };
    g.fakeProbe.facts = h.fakeProbe.facts;
    g.Click();
    g.manualTimers.settle();
    const auto finishOne = [&] {
        WriteWholeFile(WorkFilePath(saveFolder, kDownloadFile), "clip");
        g.fakeDownloader.finish();
        // Each advance covers the 2 s pause after a finished entry, so the next entry is requested
        // and its download started.
        g.manualTimers.advance(2000);
    };
    finishOne();
    EXPECT_EQ(g.Marks(), (std::vector<int>{1, 0, 0}));
    finishOne();  // http://other
    finishOne();
    // The second finish of the repeated address marks the third record, not the first one again.
    EXPECT_EQ(g.Marks(), (std::vector<int>{1, 1, 1}));
}

TEST_F(EngineFinishingTest, aRepeatedDownloadLeavesTheNewHeadEntryAlone)
{
    // Every conversion fails, so the first entry's clip is downloaded a second time.
    writeOutput = false;
    Start();
    DeliverClip();
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2) << "the clip is asked for again";
    ASSERT_EQ(h.QueueAddresses(), QStringList{kPage2});

    // The repeated download completes: page/2 now stands at the head but is
    // not the entry that finished.
    DeliverClip();

    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
    // Neither attempt leaves a finished file, so no record is marked, and page 2 keeps its place
    // although it now heads the queue.
    EXPECT_EQ(h.Marks(), (std::vector<int>{0, 0}));
    EXPECT_EQ(h.fakeInterpreters.scripts.size(), 2);
    EXPECT_EQ(h.Rows(),
              (QStringList{kStartedRow, kDownloadingRow, kWaitRow, FailedRow(QStringLiteral("没有生成转换文件")), kDownloadingRow,
                           kWaitRow, FailedRow(QStringLiteral("没有生成转换文件")), kGivenUp, kSkipped}));
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 2000) << "on to page/2";
}

TEST_F(EngineFinishingTest, aBreakOffOfARepeatedDownloadEndsThatEntryWithARow)
{
    writeOutput = false;
    Start();
    DeliverClip();
    ASSERT_EQ(h.fakeDownloader.starts.size(), 2);
    WriteWholeFile(Download(), "partial");
    h.fakeDownloader.breakOff();
    h.manualTimers.settle();
    const QStringList rows = h.Rows();
    ASSERT_GE(rows.size(), 2);
    // The three last rows are expected to be the break-off row, the skipped row and page 2's
    // downloading row, so mid takes the two before the last.
    EXPECT_EQ(rows.mid(rows.size() - 3, 2),
              (QStringList{kTitle + QStringLiteral(" 重新下载中断，已跳过该视频！"), kSkipped}));
    EXPECT_EQ(h.QueueAddresses(), QStringList{kPage2});
    EXPECT_FALSE(FileExists(Download())) << "the given-up entry leaves no download";
    EXPECT_EQ(rows.last(), kDownloadingRow) << "page/2 is asked for at once";
}

// The repeated download of a clip whose conversion failed finds its save
// folder unwritable: the engine pauses, but the entry's row left already, so
// no start could take it up again; it is given up with the row naming it.
TEST_F(EngineFinishingTest, aRepeatedDownloadIntoAnUnwritableFolderPausesAndGivesTheEntryUp)
{
    // Three ways the repeated download can find the folder unwritable: a write error reported by
    // the downloader, and a removed folder noticed either at a monitor tick or at the transfer's
    // end.
    const struct {
        const char* name;
        std::function<void(FinishingRig&)> fail;
    } rows[] = {
        {"diskFull", [](FinishingRig& t) { t.h.fakeDownloader.fail(DownloadFailure::TargetUnwritable, ENOSPC); }},
        {"folderRemovedSeenAtATick",
         [](FinishingRig& t) {
             ASSERT_TRUE(QDir(t.folder).removeRecursively());
             // A 1000 ms advance lets the transfer's monitor tick and find the folder gone.
             t.h.manualTimers.advance(1000);
         }},
        {"folderRemovedSeenAtTheEnd",
         [](FinishingRig& t) {
             ASSERT_TRUE(QDir(t.folder).removeRecursively());
             t.h.fakeDownloader.finish();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh rig per row, so each failure starts from one failed conversion and one repeated
        // download.
        FinishingRig t;
        t.writeOutput = false;
        t.Start();
        t.DeliverClip();
        ASSERT_EQ(t.h.fakeDownloader.starts.size(), 2);
        WriteWholeFile(t.Download(), "partial");

        row.fail(t);

        EXPECT_FALSE(t.h.engine.running());
        EXPECT_FALSE(t.h.view.running);
        const QStringList rowsAfter = t.h.Rows();
        ASSERT_GE(rowsAfter.size(), 2);
        // The unwritable row names the save folder; its remaining text is left open here.
        EXPECT_TRUE(rowsAfter[rowsAfter.size() - 2].startsWith(QStringLiteral("无法写入保存目录“") + t.folder))
            << rowsAfter.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(rowsAfter.last(), kSkipped);
        EXPECT_EQ(t.h.QueueAddresses(), QStringList{kPage2});
        EXPECT_FALSE(FileExists(t.Download())) << "the given-up entry leaves no download";
        EXPECT_EQ(t.h.Marks(), (std::vector<int>{0, 0}));
        // A paused engine keeps no timer, so page 2 is not taken until the next start.
        EXPECT_EQ(t.h.manualTimers.armedCount(), 0);
    }
}

}  // namespace
}  // namespace quenda
