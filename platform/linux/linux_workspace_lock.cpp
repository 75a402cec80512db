#include "platform/workspace_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quenda {

namespace {

QString SystemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// flock rather than fcntl locks: a flock lock belongs to the open file, so a
// second open in the same process is refused too, and closing some other
// descriptor of the file does not drop it.
class LinuxWorkspaceLock final : public WorkspaceLock {
public:
    explicit LinuxWorkspaceLock(const QString& folder)
    {
        const QString file = QDir(folder).filePath(WorkspaceLockFileName());
        // Opened, never truncated or written: a second copy leaves the file
        // exactly as the first one has it.
        fd_ = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd_ < 0) {
            state_ = State::Unavailable;
            error_ = QStringLiteral("cannot open %1: %2").arg(file, SystemMessage(errno));
            return;
        }
        int result;
        do {
            result = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            state_ = State::Held;
            return;
        }
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            state_ = State::HeldElsewhere;
        } else {
            state_ = State::Unavailable;
            error_ = QStringLiteral("cannot lock %1: %2").arg(file, SystemMessage(error));
        }
    }

    ~LinuxWorkspaceLock() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    LinuxWorkspaceLock(const LinuxWorkspaceLock&) = delete;
    LinuxWorkspaceLock& operator=(const LinuxWorkspaceLock&) = delete;

    State state() const override { return state_; }
    QString error() const override { return error_; }

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
    QString error_;
};

}  // namespace

std::unique_ptr<WorkspaceLock> WorkspaceLock::Take(const QString& folder)
{
    return std::make_unique<LinuxWorkspaceLock>(folder);
}

}  // namespace quenda
