#include "platform/folder_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenda {

namespace {

QString LockPath(const QString& folder)
{
    return QDir(folder).filePath(kFolderLockFile);
}

// The file under the path is still the one the descriptor locked: a holder
// that let go meanwhile removed it, and a lock on the removed file claims
// nothing.
bool StillInPlace(int fd, const QByteArray& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

FolderLock::Outcome FolderLock::take(const QString& folder, int* error)
{
    const QString cleaned = QDir::cleanPath(folder);
    if (held() && folder_ == cleaned)
        return Outcome::Taken;
    release();
    const QByteArray path = QFile::encodeName(LockPath(cleaned));
    // A few rounds cover holders that come and go while this one looks.
    for (int round = 0; round < 5; ++round) {
        // flock locks open file descriptions, so two opens conflict even in
        // one process; a read-only open can lock a file another user made.
        const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (error != nullptr)
                *error = errno;
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int cause = errno;
            ::close(fd);
            if (cause == EWOULDBLOCK)
                return Outcome::HeldElsewhere;
            if (error != nullptr)
                *error = cause;
            return Outcome::Failed;
        }
        if (StillInPlace(fd, path)) {
            fd_ = fd;
            folder_ = cleaned;
            return Outcome::Taken;
        }
        ::close(fd);
    }
    return Outcome::HeldElsewhere;
}

void FolderLock::release()
{
    if (!held())
        return;
    // Removed while still locked, so that no one locks the old file in
    // between; a folder that refuses the removal keeps an unlocked file.
    ::unlink(QFile::encodeName(LockPath(folder_)).constData());
    ::close(fd_);
    fd_ = -1;
    folder_.clear();
}

bool FolderLock::holds(const QString& folder) const
{
    return held() && folder_ == QDir::cleanPath(folder);
}

}  // namespace quenda
