#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace quenda {

// How a program run ended.
struct ProgramOutcome {
    bool found = true;     // false: no such program (on the PATH, or at the path given)
    bool started = false;  // false: found but it could not be started
    int exitCode = -1;     // -1 when it did not exit by itself (ended, crashed, never ran)
    bool timedOut = false;  // ended for running past its limit
    QString errorTail;     // the last few hundred bytes it wrote to stderr, for a row
};

// Runs a program with its arguments as they are (no shell sees them), without
// waiting for it.
class ProgramRunner {
public:
    using Done = std::function<void(const ProgramOutcome&)>;

    virtual ~ProgramRunner() = default;
    // `done` runs in the event loop, never inside run(). One run at a time: a
    // new run or cancel() ends the one before, whose `done` never runs. A
    // program still running after `limitMs` is killed and counts as timed out.
    virtual void run(const QString& program, const QStringList& arguments, qint64 limitMs, Done done) = 0;
    // Ends the run under way, if any; its `done` never runs.
    virtual void cancel() = 0;
};

std::unique_ptr<ProgramRunner> MakeProgramRunner();

}  // namespace quenda
