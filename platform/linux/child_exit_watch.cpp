#include "platform/linux/child_exit_watch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace quenda {

namespace {

constexpr int kPollMs = 100;

// glibc 2.36 declares pidfd_open without C linkage for C++, so the call goes
// to the kernel directly.
int OpenPidfd(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

}  // namespace

ChildExitWatch::ChildExitWatch(qint64 pid, std::function<void()> onEnded, Means means)
    : pid_(pid), onEnded_(std::move(onEnded))
{
    // A pidfd is close-on-exec from the start: the converters never hold it.
    if (means == Means::PidfdWhereAvailable)
        pidfd_ = OpenPidfd(pid_);
    if (pidfd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { check(); });
        return;
    }
    poll_ = std::make_unique<QTimer>();
    QObject::connect(poll_.get(), &QTimer::timeout, poll_.get(), [this] { check(); });
    poll_->start(kPollMs);
}

ChildExitWatch::~ChildExitWatch()
{
    // The notifier lets go of the descriptor before it is closed.
    notifier_.reset();
    poll_.reset();
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

bool ChildExitWatch::reaped()
{
    siginfo_t info{};
    int result = -1;
    if (pidfd_ >= 0) {
        // By the pidfd, so that a reused id can never be reaped by mistake.
        result = ::waitid(idtype_t(P_PIDFD), id_t(pidfd_), &info, WEXITED | WNOHANG);
        if (result == 0)
            return info.si_pid != 0;
        if (errno != EINVAL)
            return errno == ECHILD;  // already reaped elsewhere
    }
    int status = 0;
    const pid_t reapedPid = ::waitpid(pid_t(pid_), &status, WNOHANG);
    if (reapedPid > 0)
        return true;
    return reapedPid < 0 && errno == ECHILD;
}

void ChildExitWatch::check()
{
    if (!onEnded_ || !reaped())
        return;
    if (notifier_)
        notifier_->setEnabled(false);
    if (poll_)
        poll_->stop();
    // `onEnded` may destroy this watch: nothing of it is touched after.
    const std::function<void()> onEnded = std::move(onEnded_);
    onEnded_ = nullptr;
    onEnded();
}

}  // namespace quenda
