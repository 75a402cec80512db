/*
 * Terminates each interpreter id that the tracker lists as running, one by one.
 */
#include "postproc/kill_command_interpreters.h"

#include "platform/interpreter_processes.h"

namespace quenda {

void KillCommandInterpreters(InterpreterProcesses& interpreters)
{
    for (const qint64 id : interpreters.running())
        interpreters.terminate(id);
}

}  // namespace quenda
