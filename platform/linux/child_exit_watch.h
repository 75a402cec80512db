#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace quenda {

// Tells once, in the event loop, that a child process of ours has ended, and
// reaps it unless something else already has. The child is watched through a
// pidfd; where the system gives none, it is looked at every 100 ms.
class ChildExitWatch {
public:
    enum class Means {
        PidfdWhereAvailable,
        Polling,  // what a system without pidfds gets; tests ask for it
    };

    ChildExitWatch(qint64 pid, std::function<void()> onEnded,
                   Means means = Means::PidfdWhereAvailable);
    // Stops watching: `onEnded` no longer runs.
    ~ChildExitWatch();
    ChildExitWatch(const ChildExitWatch&) = delete;
    ChildExitWatch& operator=(const ChildExitWatch&) = delete;

private:
    void check();
    bool reaped();

    qint64 pid_;
    int pidfd_ = -1;
    std::function<void()> onEnded_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> poll_;
};

}  // namespace quenda
