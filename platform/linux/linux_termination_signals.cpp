#include "platform/termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quenda {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler may only do what is safe inside a signal: one write to a pipe
// whose other end the event loop watches.
volatile sig_atomic_t g_wakeFd = -1;

void OnSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    if (g_wakeFd >= 0) {
        // A full pipe already holds a wake-up; losing this one changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(g_wakeFd, &byte, 1);
    }
    errno = savedErrno;
}

class LinuxTerminationSignals final : public TerminationSignals {
public:
    explicit LinuxTerminationSignals(std::function<void()> onRequest) : onRequest_(std::move(onRequest))
    {
        if (::pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_ = {-1, -1};
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { Deliver(); });
        g_wakeFd = fds_[1];

        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], nullptr, &previous_[i]);
            // A signal the program was started with ignored (nohup ignores
            // the hang-up) stays ignored: whoever started it asked for that.
            if (previous_[i].sa_handler == SIG_IGN)
                continue;
            ::sigaction(kSignals[i], &action, nullptr);
        }
    }

    ~LinuxTerminationSignals() override
    {
        if (fds_[0] < 0)
            return;
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        g_wakeFd = -1;
        notifier_.reset();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    LinuxTerminationSignals(const LinuxTerminationSignals&) = delete;
    LinuxTerminationSignals& operator=(const LinuxTerminationSignals&) = delete;

private:
    void Deliver()
    {
        char buffer[64];
        while (::read(fds_[0], buffer, sizeof buffer) > 0) {
        }
        // A second request while the first is being carried out adds nothing.
        if (delivering_)
            return;
        delivering_ = true;
        onRequest_();
        delivering_ = false;
    }

    std::function<void()> onRequest_;
    std::array<int, 2> fds_{-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kSignals.size()> previous_{};
    bool delivering_ = false;
};

}  // namespace

std::unique_ptr<TerminationSignals> WatchTerminationSignals(std::function<void()> onRequest)
{
    return std::make_unique<LinuxTerminationSignals>(std::move(onRequest));
}

}  // namespace quenda
