#pragma once

#include <QList>
#include <QString>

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
    // null device and output discarded, without waiting. Returns its process
    // id, or 0 when it could not be started.
    virtual qint64 runHidden(const QString& scriptFile) = 0;
    // The ids of such interpreters that still run, oldest first: this run's
    // own and the leftovers of runs that have ended.
    virtual QList<qint64> running() = 0;
    // Ends the interpreter with its whole process group; failures are ignored,
    // and so is an id that another running copy of the program owns.
    virtual void terminate(qint64 id) = 0;
};

// The system's interpreters, remembered where a later run can find them.
std::unique_ptr<InterpreterProcesses> MakeSystemInterpreterProcesses();

}  // namespace quenda
