/*
 * Tests that WorkspaceLock::Take gives a workspace folder to one holder at a time. The first taker
 * gets Held, and any later taker, even in the same process, gets HeldElsewhere until the holder is
 * destroyed. A holder process killed without cleanup, or a program the holder started, does not
 * keep the lock. Taking never rewrites the lock file and never leaves other files behind. A folder
 * that does not exist yields Unavailable with an error naming it. Each test gets its own fresh
 * temporary folder from the fixture.
 */
#include "platform/workspace_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/event_pump.h"

// One running copy per workspace: who gets the lock, and that nothing but
// a live holder keeps it.
namespace quenda {
namespace {

using State = WorkspaceLock::State;

QByteArray Contents(const QString& file)
{
    QFile in(file);
    // A missing file reads as "<missing>", so a failed check shows a deleted file rather than an
    // empty one.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

class WorkspaceLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // This is the one file the lock may leave in the workspace, so the tests below look at it
    // directly.
    QString lockFile() const { return dir.filePath(WorkspaceLockFileName()); }

    QTemporaryDir dir;
};

TEST_F(WorkspaceLockTest, TheFirstTakerHoldsItUntilItGoes)
{
    auto first = WorkspaceLock::Take(dir.path());
    ASSERT_EQ(first->state(), State::Held) << first->error().toStdString();
    EXPECT_TRUE(first->error().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(lockFile()));

    // A second taker, even in the same process, finds it held.
    auto second = WorkspaceLock::Take(dir.path());
    EXPECT_EQ(second->state(), State::HeldElsewhere);
    // Another workspace is another lock.
    QTemporaryDir other;
    EXPECT_EQ(WorkspaceLock::Take(other.path())->state(), State::Held);

    // Destroying the holder is all it takes to release the lock; nothing else is called before the
    // retake.
    first.reset();
    EXPECT_EQ(WorkspaceLock::Take(dir.path())->state(), State::Held);
}

TEST_F(WorkspaceLockTest, TakingNeverChangesTheLockFile)
{
    // Left by an earlier copy, with whatever it holds.
    {
        // The lock file already exists with unrelated content before any take, as a copy that
        // ended earlier would leave it.
        QFile left(lockFile());
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write("left by an earlier copy");
    }
    auto holder = WorkspaceLock::Take(dir.path());
    ASSERT_EQ(holder->state(), State::Held);
    EXPECT_EQ(WorkspaceLock::Take(dir.path())->state(), State::HeldElsewhere);
    holder.reset();
    EXPECT_EQ(Contents(lockFile()), QByteArray("left by an earlier copy"));
    // Apart from the lock file, the folder must hold nothing, hidden entries included, after a
    // take and a release.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{WorkspaceLockFileName()});
}

TEST_F(WorkspaceLockTest, ACopyThatDiedWithoutCleaningUpBlocksNothing)
{
    // The pipe lets the child report its result, so the parent tests only once the child really
    // holds the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other copy: takes the workspace, says so, then waits to be killed.
        auto lock = WorkspaceLock::Take(dir.path());
        // The child sends 'H' only if it got Held, so a child that failed to take the lock stops
        // the parent at the check below.
        const char state = lock->state() == State::Held ? 'H' : 'x';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &state, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char state = 0;
    // This blocks until the child has written its byte, which orders the child's take before the
    // parent's.
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'H');

    EXPECT_EQ(WorkspaceLock::Take(dir.path())->state(), State::HeldElsewhere);

    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it has fully ended before the lock is taken again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WorkspaceLock::Take(dir.path())->state(), State::Held);
}

TEST_F(WorkspaceLockTest, AProgramTheHolderStartedDoesNotKeepIt)
{
    auto lock = WorkspaceLock::Take(dir.path());
    ASSERT_EQ(lock->state(), State::Held);
    // A converter that outlives the copy that started it.
    QProcess converter;
    // Started while the lock is held, this child process keeps running after the holder is
    // released.
    converter.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(converter.waitForStarted(10000));

    lock.reset();
    EXPECT_EQ(WorkspaceLock::Take(dir.path())->state(), State::Held);

    // This ends the 60-second sleeper, so the test does not leave it running.
    converter.kill();
    converter.waitForFinished(10000);
}

TEST_F(WorkspaceLockTest, AFolderWhereNoLockCanBeMadeIsUnavailableWithAReason)
{
    const QString missing = dir.filePath(QStringLiteral("no such folder"));
    auto lock = WorkspaceLock::Take(missing);
    EXPECT_EQ(lock->state(), State::Unavailable);
    EXPECT_TRUE(lock->error().contains(missing)) << lock->error().toStdString();
    // Take must not create the missing folder while it tries to make the lock.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

}  // namespace
}  // namespace quenda
