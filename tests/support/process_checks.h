#pragma once

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <vector>

#include "platform/linux/proc_table.h"

// What the tests of the process runners check: that a process is gone, and
// that an answer came later, once, on the event loop's thread.
namespace quenda::testing {

// Whether the process still runs (a zombie has ended).
inline bool ProcessAlive(qint64 pid)
{
    const auto stat = proc::ReadStat(pid);
    return stat && stat->state != 'Z';
}

// The answers one run or probe gave, and whether each came on the loop's thread.
template <typename Value>
struct RecordedAnswers {
    std::function<void(const Value&)> done()
    {
        return [this](const Value& value) {
            onEventThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            replies.push_back(value);
        };
    }
    std::vector<Value> replies;
    std::vector<bool> onEventThread;
};

}  // namespace quenda::testing
