#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "tests/support/event_pump.h"
#include "tests/support/unwritable_folder.h"

// The claim on a save folder that keeps two copies of the program out of
// each other's work files.
namespace quenda {
namespace {

using Outcome = FolderLock::Outcome;

class FolderLockTest : public ::testing::Test {
protected:
    QString Folder(const QString& name)
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        return folder;
    }
    QString LockFile(const QString& folder) const { return QDir(folder).filePath(kFolderLockFile); }

    QTemporaryDir dir;
};

// Each holder opens the file for itself, so two in one process conflict as
// two programs do.
TEST_F(FolderLockTest, aSecondHolderIsRefusedUntilTheFirstLetsGo)
{
    const QString folder = Folder(QStringLiteral("视频"));
    FolderLock first;
    FolderLock second;
    ASSERT_EQ(first.take(folder), Outcome::Taken);
    EXPECT_TRUE(FileExists(LockFile(folder)));

    EXPECT_EQ(second.take(folder), Outcome::HeldElsewhere);
    EXPECT_FALSE(second.held());
    // The same path written another way is the same folder.
    EXPECT_EQ(second.take(folder + QStringLiteral("/./")), Outcome::HeldElsewhere);

    first.release();
    EXPECT_FALSE(FileExists(LockFile(folder))) << "no lock file is left for a folder nobody holds";
    EXPECT_EQ(second.take(folder), Outcome::Taken);
    EXPECT_EQ(first.take(folder), Outcome::HeldElsewhere);
}

TEST_F(FolderLockTest, takingAgainKeepsTheClaimAndAnotherFolderMovesIt)
{
    const QString one = Folder(QStringLiteral("one"));
    const QString two = Folder(QStringLiteral("two"));
    FolderLock lock;
    FolderLock other;
    ASSERT_EQ(lock.take(one), Outcome::Taken);
    ASSERT_EQ(lock.take(one), Outcome::Taken);
    EXPECT_TRUE(lock.holds(one));
    EXPECT_EQ(other.take(one), Outcome::HeldElsewhere);

    ASSERT_EQ(lock.take(two), Outcome::Taken);
    EXPECT_TRUE(lock.holds(two));
    EXPECT_FALSE(lock.holds(one));
    EXPECT_EQ(other.take(one), Outcome::Taken) << "the first folder was let go";
    EXPECT_EQ(other.take(two), Outcome::HeldElsewhere);
}

TEST_F(FolderLockTest, aFolderWhereNoFileCanBeMadeFailsWithItsCause)
{
    const QString folder = Folder(QStringLiteral("locked"));
    const testing::NoNewFilesIn refused(folder);
    if (!refused.made())
        GTEST_SKIP() << "this filesystem cannot refuse the superuser a new file";
    FolderLock lock;
    int error = 0;
    EXPECT_EQ(lock.take(folder, &error), Outcome::Failed);
    EXPECT_TRUE(error == EACCES || error == EPERM) << error;
    EXPECT_FALSE(lock.held());

    int missing = 0;
    EXPECT_EQ(lock.take(dir.filePath(QStringLiteral("gone")), &missing), Outcome::Failed);
    EXPECT_EQ(missing, ENOENT);
}

// Another program holds the folder through the same kind of lock, then dies
// without letting go: the kernel drops its claim, and its lock file, left
// behind, claims nothing.
TEST_F(FolderLockTest, aHolderThatDiesLeavesNoClaim)
{
    const QString folder = Folder(QStringLiteral("shared"));
    QProcess holder;
    // No fork: the one process that holds the lock is the one that dies.
    holder.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), LockFile(folder),
                                           QStringLiteral("-c"), QStringLiteral("echo held; exec sleep 600")});
    QByteArray said;
    ASSERT_TRUE(testing::RunEventsUntil(
        [&] {
            said += holder.readAllStandardOutput();
            return said.contains("held");
        },
        20000))
        << holder.errorString().toStdString();

    FolderLock lock;
    EXPECT_EQ(lock.take(folder), Outcome::HeldElsewhere);

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(20000));
    ASSERT_TRUE(FileExists(LockFile(folder)));
    EXPECT_EQ(lock.take(folder), Outcome::Taken);
}

}  // namespace
}  // namespace quenda
