#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace quenda {

// The command interpreters that run this program's converter scripts. Only
// interpreters started by this running program, or left behind by a run that
// has ended, are ever listed or ended; those of another running copy of the
// program and the user's own shells are never touched.
class InterpreterProcesses {
public:
    virtual ~InterpreterProcesses() = default;
    // Runs the script hidden in a process group of its own, input from the
    // null device and output discarded, without waiting. `onExit` runs in the
    // event loop once the interpreter has ended, however it ended (never
    // inside runHidden). Returns its process id, or 0 when it could not be
    // started; `onExit` then never runs.
    virtual qint64 runHidden(const QString& scriptFile, std::function<void()> onExit) = 0;
    // The ids of such interpreters that still run, oldest first: this run's
    // own and the leftovers of runs that have ended.
    virtual QList<qint64> running() = 0;
    // Ends the interpreter with its whole process group; failures are ignored,
    // and so is an id that another running copy of the program owns. The
    // exit of one of this run's own is still reported to its `onExit`.
    virtual void terminate(qint64 id) = 0;
};

// Ends every interpreter that running() lists.
void TerminateAll(InterpreterProcesses& interpreters);

// The system's interpreters, remembered where a later run can find them.
std::unique_ptr<InterpreterProcesses> MakeSystemInterpreterProcesses();

}  // namespace quenda
