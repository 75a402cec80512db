/*
 * Drives the main window's queue list while the engine works through the queue. WindowOverEngine
 * builds an engine harness, a MainWindow, a StatusList and a QueueList. It makes the QueueList
 * observe the harness's queue, so that rows and the group caption follow the queue, and it hooks
 * removal on the list widget to RemoveSelectedEntries. Tests paste addresses through
 * AddressLinesIntake, select rows by their shown text, and press Delete or trigger the context
 * action. They then compare the shown rows, the caption, the status messages, the queue's
 * addresses and the records read back from max.edb. One test runs two windows over one workspace
 * to check what a later start finds.
 */
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/address_box_intake.h"
#include "app/main_window.h"
#include "app/queue_list.h"
#include "app/queue_removal.h"
#include "app/status_list.h"
#include "engine/parse_request.h"
#include "platform/file_system.h"
#include "postproc/work_files.h"
#include "queue/percent_encoding.h"
#include "tests/support/app_doubles.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// The queue as the user works it in the window while the engine works
// through it: the caption, the list's text, what is stored, what is removed,
// and what a later start finds.
namespace quenda {
namespace {

using testing::EngineHarness;

// A reply that names no address a download could take: the entry is skipped.
HttpReply NoUsableClip()
{
    return testing::ParseReply(QStringLiteral("http://a|b"), QStringLiteral("无"));
}

// The window's lists over the engine's queue.
class WindowOverEngine {
public:
    // Members are built in declaration order, so the window's widgets exist before status and
    // queueList bind to them. The observer is set only in the body, once every member is built.
    explicit WindowOverEngine(const QString& workspace = QString())
        : h(EngineHarness::Options{.workspace = workspace})
    {
        h.queue.setObserver(&queueList);
        // The lambda captures this and asks for entryInHand() each time it runs, so every removal
        // checks the entry the engine holds at that moment, not the one it held at install time.
        InstallQueueRemoval(*window.queueRows, [this] {
            RemoveSelectedEntries(*window.queueRows, h.queue, h.engine.entryInHand(), status);
        });
    }
    // The queue is unhooked before queueList is destroyed, so it never keeps a pointer to a dead
    // observer.
    ~WindowOverEngine() { h.queue.setObserver(nullptr); }

    // The caption is the group box title, which QueueList keeps up to date.
    QString caption() const { return window.queueGroup->title(); }
    // Reads column 1 of every top-level row; every test compares the rows by that column's text.
    QStringList shown() const
    {
        QStringList rows;
        for (int i = 0; i < window.queueRows->topLevelItemCount(); ++i)
            rows << window.queueRows->topLevelItem(i)->text(1);
        return rows;
    }
    QStringList statusRows() const
    {
        QStringList rows;
        for (int i = 0; i < status.rowCount(); ++i)
            rows << status.message(i);
        return rows;
    }
    // Reads max.edb on its own, apart from the in-memory queue, so a test sees what actually
    // reached the file.
    QStringList storedAddresses() const
    {
        QList<QueueRecord> records;
        QString error;
        EXPECT_TRUE(ReadQueueRecords(h.Path(QStringLiteral("max.edb")), &records, &error)) << error.toStdString();
        QStringList addresses;
        for (const QueueRecord& record : records)
            addresses << record.address;
        return addresses;
    }
    // Goes through the same intake as the address box; any message box it would show is recorded
    // in messages.
    void paste(const QStringList& lines) { AddressLinesIntake(lines, h.queue, messages, status); }
    // Selects these rows of the list, by the text they show.
    void select(const QStringList& rows)
    {
        // Rows are selected by matching text, so the order of the list passed in does not matter;
        // selection always follows the list's own row order.
        window.queueRows->clearSelection();
        for (int i = 0; i < window.queueRows->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = window.queueRows->topLevelItem(i);
            row->setSelected(rows.contains(row->text(1)));
        }
    }
    void pressDelete()
    {
        // Both events go straight to the list widget, so no focus or shown window is needed for
        // the Delete handling to run.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(window.queueRows, &press);
        QApplication::sendEvent(window.queueRows, &release);
    }

    EngineHarness h;
    MainWindow window;
    testing::FixedClock clock;
    // Relies on window and clock being declared above, so both exist when this is built.
    StatusList status{*window.statusRows, clock};
    QueueList queueList{*window.queueRows, *window.queueGroup};
    testing::RecordingMessageBoxes messages;
};

QString Caption(int rows)
{
    // Builds the expected caption with the row count put in place of %1; Caption(3) is the caption
    // for three rows.
    return QStringLiteral("视频地址（剩余%1个）").arg(rows);
}

TEST(QueueWindowTest, TheCaptionCountsTheRowsAfterLoadAddSkipDropAndRemoval)
{
    // Walks the count through every change: 3 loaded, 4 after the paste, 3 once "skipped" gets no
    // usable clip, 2 once "converted" is downloaded and leaves the list, and 0 after both
    // remaining rows are deleted.
    WindowOverEngine w;
    w.h.ChooseSaveFolder();
    w.h.LoadQueue({QStringLiteral("http://s/skipped"), QStringLiteral("http://s/converted"),
                   QStringLiteral("http://s/kept")});
    EXPECT_EQ(w.caption(), Caption(3)) << "load";

    w.paste({QStringLiteral("http://s/added")});
    EXPECT_EQ(w.caption(), Caption(4)) << "add";

    // Only requests whose text contains "skipped" get the reply with no usable clip; every other
    // page names a clip.
    w.h.fakeHttp.answer = [](const QByteArray& request) {
        return request.contains("skipped") ? NoUsableClip()
                                           : testing::ParseReply(QStringLiteral("http://clips/1.flv"),
                                                                 QStringLiteral("标题"));
    };
    // The converter runs until the test is over.
    w.h.fakeInterpreters.exitAfterMs = -1;
    w.h.fakeProbe.facts = [](const QString&) { return testing::Video(240, 3.9); };
    w.h.Start();
    // While "converted" is downloading its row is still shown; only the skipped entry has gone.
    EXPECT_EQ(w.shown(), (QStringList{QStringLiteral("http://s/converted"), QStringLiteral("http://s/kept"),
                                      QStringLiteral("http://s/added")}));
    EXPECT_EQ(w.caption(), Caption(3)) << "skip";

    // The download is in place: its conversion starts and its row goes.
    ASSERT_TRUE(WriteWholeFile(WorkFilePath(w.h.view.folder, kDownloadFile), "the clip"));
    w.h.fakeDownloader.finish();
    // Runs the pending timers so the engine moves on to Converting.
    w.h.manualTimers.settle();
    ASSERT_EQ(w.h.engine.phase(), Phase::Converting);
    EXPECT_EQ(w.shown(), (QStringList{QStringLiteral("http://s/kept"), QStringLiteral("http://s/added")}));
    EXPECT_EQ(w.caption(), Caption(2)) << "drop";

    // The entry in hand is now "converted", which is no longer listed, so both selected rows can
    // be removed.
    w.select({QStringLiteral("http://s/kept"), QStringLiteral("http://s/added")});
    w.pressDelete();
    EXPECT_EQ(w.shown(), QStringList());
    EXPECT_EQ(w.caption(), Caption(0)) << "removal";
}

TEST(QueueWindowTest, PastedAddressesAreShownDecodedStoredEncodedAndCountedInOneRow)
{
    WindowOverEngine w;
    w.h.LoadQueue({QStringLiteral("http://stored/1")});
    const QString chinese = QStringLiteral("http://v.例子.test/视频/1.html?标题=好");
    const QString plain = QStringLiteral("http://v.test/2.html");

    // The stored address typed again is already queued.
    w.paste({chinese, QStringLiteral("http://stored/1"), QStringLiteral(" http://v.test/2 .html")});

    // A single status row carries both counts: two added and one already in the list. No message
    // box is shown.
    EXPECT_EQ(w.statusRows(), QStringList{QStringLiteral("已添加2个视频地址，1个已在列表中，未重复添加")});
    EXPECT_TRUE(w.messages.shown.isEmpty());
    EXPECT_EQ(w.shown(), (QStringList{QStringLiteral("http://stored/1"), chinese, plain}));
    EXPECT_EQ(w.caption(), Caption(3));
    const QStringList encoded = {QStringLiteral("http://stored/1"), PercentEncodeUtf8(chinese),
                                 PercentEncodeUtf8(plain)};
    EXPECT_EQ(w.h.QueueAddresses(), encoded);
    EXPECT_EQ(w.storedAddresses(), encoded);

    // Pasted again: nothing new.
    w.paste({plain, chinese});
    // The duplicates are found even though they are pasted in decoded form and the queue holds
    // encoded text; the file gains nothing.
    EXPECT_EQ(w.statusRows().last(), QStringLiteral("已添加0个视频地址，2个已在列表中，未重复添加"));
    EXPECT_EQ(w.storedAddresses(), encoded);
}

TEST(QueueWindowTest, AddressesAddedInTheWindowComeBackAtTheNextStartAndAreSentAndMarkedAsStored)
{
    QTemporaryDir workspace;
    const QString typed = QStringLiteral("http://v.test/中文 1.html");
    // The typed address has a space that the intake drops, so it is listed without it at the next
    // start.
    const QString shownTyped = QStringLiteral("http://v.test/中文1.html");
    {
        // The inner scope destroys the first window and its harness before the second one is built
        // over the same workspace.
        WindowOverEngine first(workspace.path());
        first.h.LoadQueue({QStringLiteral("http://stored/1")});
        first.paste({typed, QStringLiteral("http://v.test/2.html"), QStringLiteral("http://v.test/3.html")});
        first.select({QStringLiteral("http://v.test/3.html")});
        first.pressDelete();
        EXPECT_EQ(first.statusRows().last(), QStringLiteral("已删除视频地址：http://v.test/3.html"));
        // Closed half-way: the program's end closes the store.
        first.h.queue.close();
    }

    // The record removed in the first run ("3.html") does not come back; the other two pasted
    // entries load after the stored one.
    WindowOverEngine next(workspace.path());
    ASSERT_EQ(next.h.queue.load(QStringLiteral("max.edb")), VideoQueue::LoadResult::Loaded);
    EXPECT_EQ(next.shown(), (QStringList{QStringLiteral("http://stored/1"), shownTyped,
                                         QStringLiteral("http://v.test/2.html")}));
    EXPECT_EQ(next.caption(), Caption(3));

    // The stored entry is skipped; the typed one is asked for in its
    // encoded form and runs to its end.
    const QByteArray typedRequest = ParseRequestAddress(next.h.settings.parseHost, PercentEncodeUtf8(shownTyped));
    // Only the exact request for the encoded typed address gets a usable clip; the stored entry
    // gets the reply with no usable clip and is skipped.
    next.h.fakeHttp.answer = [typedRequest](const QByteArray& request) {
        return request == typedRequest
                   ? testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("标题1"))
                   : NoUsableClip();
    };
    const QString folder = next.h.ChooseSaveFolder();
    // The fake converter writes the converted work file whenever it runs, and the probe answers
    // differently for that file than for the others.
    next.h.fakeInterpreters.onRun = [&](const QString&) {
        WriteWholeFile(WorkFilePath(folder, kConvertedFile), "converted");
    };
    next.h.fakeProbe.facts = [](const QString& path) {
        return path.endsWith(kConvertedFile) ? testing::Video(190, 3.9) : testing::Video(240, 3.9);
    };
    next.h.Start();
    // At this point only two pages have been asked for: the skipped stored entry and then the
    // typed one, which is now in hand.
    ASSERT_EQ(next.h.fakeHttp.requests,
              (QList<QByteArray>{ParseRequestAddress(next.h.settings.parseHost, QStringLiteral("http://stored/1")),
                                 typedRequest}));
    ASSERT_TRUE(WriteWholeFile(WorkFilePath(folder, kDownloadFile), "the clip"));
    next.h.fakeDownloader.finish();
    next.h.manualTimers.settle();

    // On failure, the harness's rows are printed to show where the run stopped.
    ASSERT_TRUE(FileExists(WorkFilePath(folder, QStringLiteral("标题1.flv")))) << next.h.Rows().join(u'\n').toStdString();
    // Only the second record is marked, so the mark lands on the record of the entry that ran and
    // not on the first record.
    EXPECT_EQ(next.h.Marks(), (std::vector<int>{0, 1, 0})) << "the typed entry's own record is marked";
}

TEST(QueueWindowTest, RemovalTakesTheSelectedEntriesOutOfListAndStoreButNotTheOneInHand)
{
    WindowOverEngine w;
    w.h.LoadQueue({QStringLiteral("http://s/1"), QStringLiteral("http://s/2"), QStringLiteral("http://s/3"),
                   QStringLiteral("http://s/4")});
    w.h.ChooseSaveFolder();
    w.h.AnswerEveryPageWith(QStringLiteral("http://clips/1.flv"), QStringLiteral("标题"));
    w.h.Start();
    ASSERT_EQ(w.h.engine.phase(), Phase::Downloading);

    // In list order, whatever order they were picked in.
    w.select({QStringLiteral("http://s/3"), QStringLiteral("http://s/1"), QStringLiteral("http://s/4")});
    // Three selected rows give three status rows, in list order: "s/1" is refused because it is in
    // hand, then "s/3" and "s/4" are removed.
    w.pressDelete();

    // Takes only the last three status rows, since the start has already added rows of its own.
    EXPECT_EQ(w.statusRows().mid(w.statusRows().size() - 3),
              (QStringList{QStringLiteral("正在处理的视频地址不能删除：http://s/1"),
                           QStringLiteral("已删除视频地址：http://s/3"), QStringLiteral("已删除视频地址：http://s/4")}));
    EXPECT_EQ(w.shown(), (QStringList{QStringLiteral("http://s/1"), QStringLiteral("http://s/2")}));
    EXPECT_EQ(w.storedAddresses(), (QStringList{QStringLiteral("http://s/1"), QStringLiteral("http://s/2")}));

    // Paused, the download runs on: the entry is still in hand.
    w.h.Click();
    ASSERT_FALSE(w.h.engine.running());
    w.select({QStringLiteral("http://s/1")});
    w.pressDelete();
    EXPECT_EQ(w.statusRows().last(), QStringLiteral("正在处理的视频地址不能删除：http://s/1"));
    EXPECT_EQ(w.shown(), (QStringList{QStringLiteral("http://s/1"), QStringLiteral("http://s/2")}));
}

TEST(QueueWindowTest, TheContextMenuActionRemovesLikeTheKeyAndNothingSelectedRemovesNothing)
{
    WindowOverEngine w;
    w.h.LoadQueue({QStringLiteral("http://s/1"), QStringLiteral("http://s/2")});
    // The list widget carries exactly one action and shows it as its context menu, so triggering
    // it does what the menu would.
    const QList<QAction*> actions = w.window.queueRows->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("删除选中的视频地址"));
    EXPECT_EQ(w.window.queueRows->contextMenuPolicy(), Qt::ActionsContextMenu);

    // With nothing selected, the action removes nothing and writes no status row.
    w.window.queueRows->clearSelection();
    actions[0]->trigger();
    EXPECT_EQ(w.shown().size(), 2);
    EXPECT_TRUE(w.statusRows().isEmpty());

    // The engine is idle: the head may go too.
    w.select({QStringLiteral("http://s/1")});
    // The engine was never started, so no entry is in hand and the head row can be removed from
    // the list and from the file.
    actions[0]->trigger();
    EXPECT_EQ(w.shown(), QStringList{QStringLiteral("http://s/2")});
    EXPECT_EQ(w.storedAddresses(), QStringList{QStringLiteral("http://s/2")});
    EXPECT_EQ(w.statusRows(), QStringList{QStringLiteral("已删除视频地址：http://s/1")});
}

TEST(QueueWindowTest, AnEntryWhoseRecordTheStoreKeepsStaysListedWithARowSayingWhy)
{
    WindowOverEngine w;
    w.h.LoadQueue({QStringLiteral("http://s/1")});
    // A second connection adds a trigger that aborts every DELETE on videos, while the harness's
    // queue has the file loaded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(w.h.Path(QStringLiteral("max.edb")).toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER keep BEFORE DELETE ON videos BEGIN SELECT RAISE(ABORT, 'kept'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    w.select({QStringLiteral("http://s/1")});
    w.pressDelete();

    // The failed delete leaves the row listed and adds exactly one status row, made of a fixed
    // prefix naming max.edb and the address, with SQLite's message inside it.
    EXPECT_EQ(w.shown(), QStringList{QStringLiteral("http://s/1")});
    ASSERT_EQ(w.statusRows().size(), 1);
    EXPECT_TRUE(w.statusRows()[0].startsWith(QStringLiteral("无法从max.edb删除视频地址：http://s/1（")));
    EXPECT_TRUE(w.statusRows()[0].contains(QStringLiteral("kept")));
}

}  // namespace
}  // namespace quenda
