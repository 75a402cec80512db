/*
 * Builds the engine without a window for tests. Each seam left null in Options falls back to the
 * harness's own fake. The harness makes its workspace the current folder for its life and restores
 * the earlier folder when it is destroyed. LoadQueue writes max.edb through the store functions
 * and loads it into the queue, and Marks reads the same file back by path. The destructor closes
 * the engine before the store, then checks that the engine's count of unlisted moves is zero.
 */
#include "tests/support/engine_harness.h"

#include <gtest/gtest.h>

#include "tests/support/parse_replies.h"

namespace quenda::testing {

namespace {

// Returns the folder that was current before the switch, which the destructor hands back to
// setCurrent.
QString EnterFolder(const QString& folder)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    return previous;
}

// Uses the test's own double when one was passed, else the harness member; either must outlive the
// engine that keeps the reference.
template <typename T>
T& Or(T* chosen, T& fallback)
{
    return chosen != nullptr ? *chosen : fallback;
}

}  // namespace

// Members initialise in declaration order, so timers, root_ and previousFolder_ are set, and the
// folder already switched, before the engine is built; an empty workspace means the temporary
// folder.
EngineHarness::EngineHarness(Options options)
    : timers(Or<Timers>(options.timers, manualTimers)),
      root_(options.workspace.isEmpty() ? dir.path() : options.workspace),
      previousFolder_(EnterFolder(root_)),
      engine(EngineSeams{view, queue, Or<HttpClient>(options.http, fakeHttp),
                         Or<Downloader>(options.downloader, fakeDownloader),
                         Or<InterpreterProcesses>(options.interpreters, fakeInterpreters),
                         Or<VideoProbe>(options.probe, fakeProbe),
                         Or<ProgramRunner>(options.programs, fakePrograms), timers},
             settings, fragments)
{
    // The machine's PATH is no business of the engine's tests.
    settings.programFound = [](const QString&) { return true; };
}

EngineHarness::~EngineHarness()
{
    // Closed before the store and before the folder is restored, so the engine's last writes still
    // reach max.edb in the workspace.
    engine.close();
    EXPECT_EQ(engine.unlistedMoves(), 0) << "the engine made a move its table does not list";
    store.close();
    QDir::setCurrent(previousFolder_);
}

void EngineHarness::LoadQueue(const QStringList& addresses)
{
    QString error;
    // On failure, ASSERT in a void helper returns only from this helper; the calling test goes on
    // unless it checks for a fatal failure.
    ASSERT_TRUE(CreateQueueStore(Path(QStringLiteral("max.edb")), &error)) << error.toStdString();
    ASSERT_TRUE(AppendQueueRecords(Path(QStringLiteral("max.edb")), addresses, &error))
        << error.toStdString();
    ASSERT_EQ(queue.load(Path(QStringLiteral("max.edb"))), VideoQueue::LoadResult::Loaded);
}

void EngineHarness::AnswerEveryPageWith(const QString& clipAddress, const QString& title)
{
    // The request body is ignored, so every page request gets the same reply.
    fakeHttp.answer = [clipAddress, title](const QByteArray&) { return ParseReply(clipAddress, title); };
}

QString EngineHarness::ChooseSaveFolder(const QString& folder)
{
    // An empty folder picks "video" under the workspace; mkpath is needed because the view only
    // keeps the path.
    view.folder = folder.isEmpty() ? Path(QStringLiteral("video")) : folder;
    QDir().mkpath(view.folder);
    return view.folder;
}

QStringList EngineHarness::QueueAddresses() const
{
    QStringList addresses;
    for (const QueueEntry& entry : queue.entries())
        addresses << entry.address;
    return addresses;
}

std::vector<int> EngineHarness::Marks() const
{
    std::vector<int> marks;
    QList<QueueRecord> records;
    QString error;
    // A read failure is only an expectation failure here, and the marks come back empty.
    EXPECT_TRUE(ReadQueueRecords(root_ + QStringLiteral("/max.edb"), &records, &error)) << error.toStdString();
    for (const QueueRecord& record : records)
        marks.push_back(record.marked ? 1 : 0);
    return marks;
}

}  // namespace quenda::testing
