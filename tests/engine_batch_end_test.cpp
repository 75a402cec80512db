#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "engine/batch_tally.h"
#include "platform/file_system.h"
#include "postproc/work_files.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// The end of a batch: a row that says what was done and where, the list of
// skipped entries in the workspace, and the same summary on the desktop.
namespace quenda {
namespace {

using namespace quenda::testing;

const QString kNotFoundRow = QStringLiteral("下载失败（HTTP 404），已跳过该视频！");

// Pages "http://page/N": each resolves to clip N titled "标题N", except the
// ones the test makes the service refuse; the doubles convert and check.
class BatchRig {
public:
    explicit BatchRig(const QStringList& pages)
    {
        h.LoadQueue(pages);
        folder = h.ChooseSaveFolder();
        h.fakeHttp.answer = [this](const QByteArray& address) {
            const QString n = QString::fromLatin1(address.mid(address.indexOf("page/") + 5, 1));
            if (refused.contains(n))
                return HttpReply{QByteArrayLiteral("<html></html>"), QByteArrayLiteral("text/html")};
            return ParseReply(QStringLiteral("http://clips/%1.flv").arg(n), QStringLiteral("标题") + n);
        };
        h.fakeInterpreters.onRun = [this](const QString&) {
            WriteWholeFile(WorkFilePath(folder, kConvertedFile), "converted");
        };
        h.fakeProbe.facts = [](const QString& path) {
            return path.endsWith(kConvertedFile) ? Video(190, 3.9) : Video(240, 3.9);
        };
    }

    // The clip in hand arrives, is converted and named; the next entry is
    // taken after the wait.
    void Deliver()
    {
        Finish();
        h.manualTimers.advance(2000);
    }
    void Finish()
    {
        WriteWholeFile(WorkFilePath(folder, kDownloadFile), "clip");
        h.fakeDownloader.finish();
        h.manualTimers.settle();
    }
    void Refuse404()
    {
        h.fakeDownloader.fail(DownloadFailure::HttpStatus, 404);
        h.manualTimers.settle();
    }
    QString SkipList() const { return h.Path(kSkipListFile); }
    QStringList SkipListLines() const
    {
        return QString::fromUtf8(ReadWholeFile(SkipList())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    EngineHarness h;
    QString folder;
    QStringList refused;
};

QString SkipNote(const QString& skipList)
{
    return QStringLiteral("（跳过的视频在max.edb中没有完成标记，下次启动时会再次下载；清单见“") + skipList +
           QStringLiteral("”）");
}

void ExpectSkipLine(const QString& line, const QString& title, const QString& page, const QString& cause)
{
    SCOPED_TRACE(line.toStdString());
    const QStringList fields = line.split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(fields[0]).hasMatch());
    EXPECT_EQ(fields[1], title);
    EXPECT_EQ(fields[2], page);
    EXPECT_EQ(fields[3], cause);
}

TEST(EngineBatchEndTest, theLastEntrySummarisesTheBatchListsTheSkipsAndTellsTheDesktop)
{
    BatchRig rig({QStringLiteral("http://page/1"), QStringLiteral("http://page/2"), QStringLiteral("http://page/3"),
                  QStringLiteral("http://page/4")});
    rig.refused = {QStringLiteral("3")};
    rig.h.Start();
    rig.Deliver();    // 1 finished
    rig.Refuse404();  // 2 skipped with its title, 3 refused by the service at once
    rig.Deliver();    // 4 finished, and the queue is empty

    const QString summary = QStringLiteral("本批完成2个视频，跳过2个，文件保存在") + rig.folder + SkipNote(rig.SkipList());
    const QStringList rows = rig.h.Rows();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.mid(rows.size() - 2), (QStringList{summary, kPausedRow}));
    EXPECT_EQ(rows.count(summary), 1);
    EXPECT_EQ(rig.h.view.told, QStringList{kQueueEmptyMessage});
    ASSERT_EQ(rig.h.view.notes.size(), 1);
    EXPECT_EQ(rig.h.view.notes[0].title, QStringLiteral("本批下载完成"));
    EXPECT_EQ(rig.h.view.notes[0].text, summary);

    const QStringList lines = rig.SkipListLines();
    ASSERT_EQ(lines.size(), 2) << rig.SkipListLines().join(QLatin1Char('\n')).toStdString();
    ExpectSkipLine(lines[0], QStringLiteral("标题2"), QStringLiteral("http://page/2"), kNotFoundRow);
    ExpectSkipLine(lines[1], QString(), QStringLiteral("http://page/3"), kRefusedRow);
    EXPECT_EQ(rig.h.Marks(), (std::vector<int>{1, 0, 0, 1}));
}

// The list is the user's: a later batch adds to it. Each batch counts only
// its own entries, and one without skips says nothing of a list.
TEST(EngineBatchEndTest, eachBatchCountsItsOwnEntriesAndTheListGrows)
{
    BatchRig rig({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
    WriteWholeFile(rig.SkipList(), "2020-01-01 00:00:00\t旧\thttp://old/1\t旧的原因\n");
    rig.h.Start();
    rig.Refuse404();
    rig.Deliver();
    ASSERT_EQ(rig.h.Rows().count(kPausedRow), 1);

    rig.h.queue.appendTyped(QStringLiteral("http://page/3"));
    rig.h.Start();
    rig.Deliver();

    const QString first = QStringLiteral("本批完成1个视频，跳过1个，文件保存在") + rig.folder + SkipNote(rig.SkipList());
    const QString second = QStringLiteral("本批完成1个视频，跳过0个，文件保存在") + rig.folder;
    const QStringList rows = rig.h.Rows();
    EXPECT_EQ(rows.filter(QStringLiteral("本批完成")), (QStringList{first, second}));
    EXPECT_EQ(rows.last(), kPausedRow);
    EXPECT_EQ(rig.h.view.notes.size(), 2);
    const QStringList lines = rig.SkipListLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("2020-01-01 00:00:00\t旧\thttp://old/1\t旧的原因"));
    ExpectSkipLine(lines[1], QStringLiteral("标题1"), QStringLiteral("http://page/1"), kNotFoundRow);
}

// Started on an empty queue, or after a batch already summarised, there is
// nothing to sum up: the pause and its box as they always were.
TEST(EngineBatchEndTest, aStartWithNothingToDoAddsNoSummary)
{
    BatchRig rig({QStringLiteral("http://page/1")});
    rig.h.Start();
    rig.Deliver();
    rig.h.Start();

    EXPECT_EQ(rig.h.Rows().filter(QStringLiteral("本批完成")).size(), 1);
    EXPECT_EQ(rig.h.Rows().mid(rig.h.Rows().size() - 2), (QStringList{kStartedRow, kPausedRow}));
    EXPECT_EQ(rig.h.view.notes.size(), 1);
}

// Where the clips went is every folder one of them was finished in.
TEST(EngineBatchEndTest, clipsFinishedInTwoFoldersNameBoth)
{
    BatchRig rig({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
    const QString first = rig.folder;
    rig.h.Start();
    rig.Finish();
    // Chosen while the next entry is due: its clip goes there.
    rig.folder = rig.h.ChooseSaveFolder(rig.h.Path(QStringLiteral("later")));
    rig.h.manualTimers.advance(2000);
    rig.Deliver();

    EXPECT_TRUE(rig.h.Rows().contains(QStringLiteral("本批完成2个视频，跳过0个，文件保存在") + first +
                                      QStringLiteral("、") + rig.folder));
}

// A list that cannot be written is said so in a row; the batch goes on.
TEST(EngineBatchEndTest, aSkipListThatCannotBeWrittenIsReported)
{
    BatchRig rig({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
    // A folder in the file's place.
    QDir().mkpath(rig.SkipList());
    rig.h.Start();
    rig.Refuse404();

    const QStringList rows = rig.h.Rows();
    const qsizetype named = rows.indexOf(SkippedRow(QStringLiteral("http://page/1"), QStringLiteral("标题1")));
    ASSERT_GE(named, 0);
    ASSERT_GT(rows.size(), named + 1);
    EXPECT_TRUE(rows[named + 1].startsWith(QStringLiteral("无法把跳过的视频记入“") + rig.SkipList() + QStringLiteral("”（")))
        << rows[named + 1].toStdString();
    EXPECT_EQ(rows.last(), kDownloadingRow) << "the next entry is taken";
}

}  // namespace
}  // namespace quenda
